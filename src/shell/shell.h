// Start-up, initialisation and shutdown.
#pragma once

#include "common/common.h"
#include "platform/platform.h"

// The 3-D controls library, when one is in use.
extern HINSTANCE g_ctl3dLibrary;
extern WORD g_ctl3dRegistered;
extern FARPROC g_ctl3dUnregister;
// Its entry points all take the instance handle.
using CTL3DPROC = BOOL (*)(HINSTANCE);

// Sizes of the blocks taken at start-up.
constexpr WORD TEMPLATE_BLOCK_SIZE = 1024;

WORD RunExtractor(HINSTANCE instance, HINSTANCE previous, LPSTR commandTail,
                  int show);
// RunExtractor, or a check run when the command tail is one of the check
// switches (/LIST, /TEST): the members listed or tested for whoever started
// the program, no dialog. A start-up that can show its caller lines (see
// WriteOutputLine) calls this instead of RunExtractor.
WORD RunCheck(HINSTANCE instance, LPSTR commandTail);
void InitExtractor();
void AllocIoBuffers();
void ReleaseResources();
void Setup3dControls(WORD enable, HINSTANCE instance);
