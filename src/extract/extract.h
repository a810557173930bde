// The archive walk and member extraction.
#pragma once

#include "platform/platform.h"

#pragma pack(push, 1)
// The 26 bytes of a local file header after its signature.
struct LocalHeader {
  WORD versionNeeded;
  WORD flags;
  WORD method;
  WORD time;
  WORD date;
  DWORD crc;
  DWORD compressedSize; // counts down the bytes not yet read while extracting
  DWORD uncompressedSize;
  WORD nameLength;
  WORD extraLength;
};
#pragma pack(pop)
static_assert(sizeof(LocalHeader) == 26, "the fixed part of a local header");

constexpr WORD LOCAL_FLAG_DESCRIPTOR = 0x0008;
constexpr WORD METHOD_STORED = 0;
constexpr WORD METHOD_DEFLATED = 8;
constexpr int PATH_BUFFER_SIZE = 262; // 261 characters and a NUL
constexpr int PATH_MAX_TEXT = 260;    // texts taken from the platform

extern LocalHeader g_localHeader;
extern char g_memberName[PATH_BUFFER_SIZE];
extern char g_displayName[PATH_BUFFER_SIZE];
extern BYTE g_busy;
extern HFILE g_outputFile;
extern DWORD g_bytesWritten;
extern DWORD g_progressMark;
extern WORD g_filesUnzipped;

WORD ExtractAll();
void WalkArchive();
void ProcessLocalEntry();
void SkipCentralEntry();
void ReadEndRecord();
void ReadMemberName(WORD n);
[[noreturn]] void ReportReadError();

void ExtractMember();
void CreateOutputFile();
void SetOutputFileTime();

// The meter position: bytes written as a percentage of the archive's total
// uncompressed size, rounded down (0 when the total is 0).
WORD MeterPercentage();
// Moves the archive file forward by n bytes, also when n does not fit a
// signed seek offset; the walk never goes backwards.
void SkipArchiveBytes(DWORD n);
