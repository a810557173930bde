// The message table as the build stores it in the program: the offset word
// of every entry from the start of the unpacked table, and the one raw
// deflate block that unpacks to the texts and the template. The build's
// generator writes their definitions from src/image/messages.txt.
#pragma once

#include "image/image.h"

extern const WORD g_messageOffsets[MESSAGE_COUNT];
extern const WORD g_messageStreamSize;
extern const BYTE g_messageStream[];
