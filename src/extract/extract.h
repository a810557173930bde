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

// Members the last walk passed over without writing them: a name that
// leads out of the folder, a file in use, an overwrite answered No.
extern DWORD g_membersSkipped;

// A check run walks the archive as an Unzip would but writes nothing: it
// lists the members with their sizes, or decodes each one and checks its
// CRC. Its result is the process exit code.
constexpr WORD CHECK_NONE = 0;
constexpr WORD CHECK_LIST = 1;
constexpr WORD CHECK_TEST = 2;
BYTE CheckAll(WORD mode);

WORD ExtractAll();
void WalkArchive();
void ProcessLocalEntry();
void SkipCentralEntry();
void ReadEndRecord();
void ReadMemberName(WORD n);

// Writes the member to a file of its own beside its target and, once it is
// complete and verified, renames that file over the target.
void ExtractMember();
// A check run's decode of the current member into nothing: 1 when its CRC
// matches, 0 when it does not or its method is unknown.
WORD TestMember();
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
