// The ZIP CRC-32 (reflected polynomial 0xEDB88320) on the register g_crc.
#pragma once

#include "platform/types.h"

extern w16::DWORD g_crc;
extern w16::DWORD g_crcTable[256];

void BuildCrcTable();
// Runs the register g_crc over n bytes; the caller sets 0xFFFFFFFF first and
// complements at the end.
void Crc32Update(const void *data, w16::DWORD n);
// Tests: folds in registers of at most bits (0: the tables alone; 128, 256
// or 512 as far as the processor has them, the widest it has at start);
// returns the width now in use.
int Crc32UseFolding(int bits);
