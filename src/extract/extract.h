// The archive walk and member extraction.
#pragma once

#include "bytes/io.h"
#include "common/common.h"
#include "platform/platform.h"

constexpr WORD LOCAL_FLAG_DESCRIPTOR = 0x0008;
constexpr WORD LOCAL_FLAG_UTF8 = 0x0800; // the name (and comment) in UTF-8
constexpr WORD METHOD_STORED = 0;
constexpr WORD METHOD_DEFLATED = 8;
extern BYTE g_busy;
// 64 bits: a ZIP64 archive may hold more members than 32 bits count.
extern std::uint64_t g_filesUnzipped;

WORD ExtractAll();
void WalkArchive();
void ProcessLocalEntry();
void SkipCentralEntry();
void ReadEndRecord();
void ReadMemberName(WORD n);

// Writes the member to a file of its own beside its target and, once it is
// complete and verified, renames that file over the target.
void ExtractMember();
void CreateOutputFile();
void SetOutputFileTime();
// "Can't create output file" with the target's name; unwinds.
[[noreturn]] void ReportCantCreate();
// Closes and removes the member's unfinished file, if there is one: a
// member that fails leaves what stood at its target as it was.
void DiscardOutputFile();
// Renames the member's finished file over its target. 1 when it is in
// place; 0 when the target is in use and the member is skipped.
WORD PlaceOutputFile();

// The meter position: bytes written as a percentage of the archive's total
// uncompressed size, rounded down (100 when the total is 0: nothing to
// unzip is all done).
WORD MeterPercentage();
// Moves the archive file forward by n bytes, also when n does not fit a
// signed seek offset; the walk never goes backwards.
void SkipArchiveBytes(std::uint64_t n);
