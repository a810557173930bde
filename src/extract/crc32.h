// The ZIP CRC-32 (reflected polynomial 0xEDB88320) on the register g_crc.
#pragma once

#include "platform/types.h"

extern w16::DWORD g_crc;
extern w16::DWORD g_crcTable[256];

void BuildCrcTable();
// Runs the register g_crc over n bytes; the caller sets 0xFFFFFFFF first and
// complements at the end.
void Crc32Update(const void *data, w16::DWORD n);
// Tests: turns the folding update on or off (it is on where the processor
// has it); returns whether it is now in use.
bool Crc32UseFolding(bool on);
