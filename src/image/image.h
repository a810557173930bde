// The self-extractor's image: the header record, the integrity checks, the
// message table and the configuration block.
#pragma once

#include "common/common.h"
#include "image/stub_header.h"
#include "platform/platform.h"

// The record itself. volatile: its fields are patched in the file after
// linking, so the compiler must read them from memory every time.
extern volatile StubHeader g_stubHeader;

void OpenOwnFile();
void VerifyImageCrc(DWORD length, DWORD expectedCrc,
                    const volatile StubHeader *header);
void CheckEndRecord();
// The record's total uncompressed size and end-record offset: its 64-bit
// fields when OPT_ZIP64 marks them, else the 32-bit ones.
std::uint64_t HeaderTotalSize();
std::uint64_t HeaderEndRecordOffset();

// ---- Message table ------------------------------------------------------
constexpr int MESSAGE_COUNT = 35;
constexpr WORD MESSAGE_TABLE_SIZE = 3184;
constexpr int TEMPLATE_ENTRY = 34;
constexpr WORD TEMPLATE_SIZE = 344;

extern HLOCAL g_messages;
void UnpackMessageTable(); // GetMessageText (common.h) reads the table

// ---- Configuration block ------------------------------------------------
constexpr WORD CONFIG_AREA_SIZE = 1000;
constexpr WORD STARTUP_MESSAGE_SIZE = 514;
constexpr int RUN_COMMAND_SIZE = 100;

extern char g_unzipFolder[262];
extern char g_runCommand[RUN_COMMAND_SIZE];
extern HLOCAL g_startupMessage;
void LoadConfigBlock();
