// Start-up, initialisation and shutdown.
#pragma once

#include "platform/platform.h"

extern CATCHBUF g_abortFrame;
extern LPSTR g_msgBuf;
constexpr WORD MSG_BUF_SIZE = 500;
extern char g_ownPath[262];
extern WORD g_isWin31;
extern WORD g_isWin95;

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
