// The archive walk and member extraction.
#pragma once

#include "bytes/io.h"
#include "common/common.h"
#include "platform/platform.h"

constexpr WORD LOCAL_FLAG_DESCRIPTOR = 0x0008;
constexpr WORD METHOD_STORED = 0;
constexpr WORD METHOD_DEFLATED = 8;
extern BYTE g_busy;
// 32 bits: an archive may hold more than 65,535 members.
extern DWORD g_filesUnzipped;

WORD ExtractAll();
void WalkArchive();
void ProcessLocalEntry();
void SkipCentralEntry();
void ReadEndRecord();
void ReadMemberName(WORD n);

void ExtractMember();
void CreateOutputFile();
void SetOutputFileTime();

// The meter position: bytes written as a percentage of the archive's total
// uncompressed size, rounded down (100 when the total is 0: nothing to
// unzip is all done).
WORD MeterPercentage();
// Moves the archive file forward by n bytes, also when n does not fit a
// signed seek offset; the walk never goes backwards.
void SkipArchiveBytes(DWORD n);
