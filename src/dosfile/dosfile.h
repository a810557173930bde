// The file service layer: every file and folder operation of the program,
// over the platform's DOS services, long-name form first.
#pragma once

#include "platform/platform.h"

// Error codes in POSIX numbering, kept in lastErrno.
constexpr WORD ERR_ENOENT = 2;
constexpr WORD ERR_EBADF = 9;
constexpr WORD ERR_EACCES = 13;
constexpr WORD ERR_EINVAL = 22;
constexpr WORD ERR_EMFILE = 24;
constexpr WORD ERR_ENOSPC = 28;

// Open flags.
constexpr WORD OPEN_READ = 0x0000;
constexpr WORD OPEN_WRITE = 0x0001;
constexpr WORD OPEN_READWRITE = 0x0002;
constexpr WORD OPEN_ACCESS_MASK = 0x0003;
constexpr WORD OPEN_APPEND = 0x0008;
constexpr WORD OPEN_CREATE = 0x0100;
constexpr WORD OPEN_TRUNCATE = 0x0200;
constexpr WORD OPEN_EXCLUSIVE = 0x0400;
constexpr WORD OPEN_TEXT = 0x4000;
constexpr WORD OPEN_RAW = 0x8000;

constexpr WORD SEEK_FROM_START = 0;
constexpr WORD SEEK_FROM_CURRENT = 1;
constexpr WORD SEEK_FROM_END = 2;

constexpr WORD PATH_SHORT_FORM = 1;
constexpr WORD PATH_LONG_FORM = 2;

extern WORD lastDosError;
extern WORD lastErrno;
extern LFNFINDDATA FindData;

HFILE DosOpen(LPCSTR path, WORD flags, WORD permission = 0);
int DosRead(HFILE handle, void* buffer, WORD count);
int DosWrite(HFILE handle, const void* buffer, WORD count);
LONG DosSeek(HFILE handle, LONG offset, WORD origin);
int DosClose(HFILE handle);
void DosSetFileTime(HFILE handle, WORD date, WORD time);
int DosChangeDir(LPCSTR path);
int DosSelectDrive(LPCSTR path);
int DosMakeDir(LPCSTR path);
int DosFindFile(LPCSTR path, WORD attributes, void* record);
LPSTR DosLongPathName(LPSTR destination, LPCSTR source, WORD form);
int DosPathCall(LPCSTR path, WORD function);
int MapDosError();

void* CopyBytes(void* destination, const void* source, DWORD n);
void* FillBytes(void* destination, int value, DWORD n);
int CompareBytes(const void* a, const void* b, DWORD n);
