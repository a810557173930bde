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
void InitExtractor();
void AllocIoBuffers();
void ReleaseResources();
void Setup3dControls(WORD enable, HINSTANCE instance);
