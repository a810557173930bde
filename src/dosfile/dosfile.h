// The file service layer: every file and folder operation of the program,
// over the platform's DOS services, long-name form first.
#pragma once

#include "platform/platform.h"

#include <cstdint>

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

// The DOS error number and the POSIX code of the last failure (0: none).
extern WORD lastDosError;
extern WORD lastErrno;
// Where every search lands; a member's create reads its attributes.
extern LFNFINDDATA FindData;

// Every routine returns -1 on failure, with the reason in lastErrno.

// ANSI path; a handle. The permission value is ignored. OPEN_EXCLUSIVE
// with OPEN_CREATE makes a new file and fails where anything has the name.
HFILE DosOpen(LPCSTR path, WORD flags, WORD permission = 0);
// The same open on an OEM path, passed on as it is: a member's file gets
// the very bytes its folders and lookups got, since the ANSI round trip
// would turn characters ANSI lacks into look-alikes.
HFILE DosOpenOem(LPCSTR path, WORD flags, WORD permission = 0);
// The bytes read, 0 at the end of the file.
int DosRead(HFILE handle, void *buffer, WORD count);
// count; a count of 0 cuts the file at the current position. Fewer bytes
// written than asked is ENOSPC.
int DosWrite(HFILE handle, const void *buffer, WORD count);
// The new position; -1 in both halves on failure.
LONG DosSeek(HFILE handle, LONG offset, WORD origin);
// The same with 64-bit offsets (function 7142h), for archives past 4 GiB:
// the new position, or -1.
std::int64_t DosSeek64(HFILE handle, std::int64_t offset, WORD origin);
int DosClose(HFILE handle);
// Reports nothing.
void DosSetFileTime(HFILE handle, WORD date, WORD time);
// The remaining path routines take OEM paths and return 0 on success.
int DosChangeDir(LPCSTR path);
// The path's drive becomes the current drive, then DosChangeDir(path).
int DosSelectDrive(LPCSTR path);
// An existing folder counts as made.
int DosMakeDir(LPCSTR path);
// 0 when something of that name exists; attributes and record are ignored.
int DosFindFile(LPCSTR path, WORD attributes, void *record);
// The short or long form of source in destination (may be the same
// buffer); source unchanged when DOS gives no answer. Returns destination.
LPSTR DosLongPathName(LPSTR destination, LPCSTR source, WORD form);
// Gives a file this run wrote the execute bits of a Unix mode, where the
// host has such bits; 0 when it did, else -1.
int DosMarkExecutable(LPCSTR path, WORD mode);
// Removes a file (function 41h, long-name form first).
int DosDeleteFile(LPCSTR path);
// The file at from takes the name to in the same folder, replacing the
// entry there (RenameOverFile; confirmed: the user agreed to replace it).
// 0, or -1 with lastDosError set: 32 when the entry at to is in use.
int DosRenameOver(LPCSTR from, LPCSTR to, BOOL confirmed);
// Function 3Bh or 39h, long-name form first.
int DosPathCall(LPCSTR path, WORD function);
// 0 when lastDosError is 0; else -1 with lastErrno set from it.
int MapDosError();

// Far byte routines. CompareBytes gives 0 when equal (also for n = 0), else
// 1, with no ordering.
void *CopyBytes(void *destination, const void *source, DWORD n);
void *FillBytes(void *destination, int value, DWORD n);
int CompareBytes(const void *a, const void *b, DWORD n);
