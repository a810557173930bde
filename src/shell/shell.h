// Start-up, initialisation and shutdown.
#pragma once

#include "platform/platform.h"

extern CATCHBUF g_abortFrame;
extern LPSTR g_msgBuf;
constexpr WORD MSG_BUF_SIZE = 500;
extern char g_ownPath[262];
extern WORD g_isWin31;
extern WORD g_isWin95;
extern HINSTANCE g_ctl3dLibrary;
extern WORD g_ctl3dRegistered;

WORD RunExtractor(HINSTANCE instance, HINSTANCE previous, LPSTR commandTail,
                  int show);
void InitExtractor();
void AllocIoBuffers();
void ReleaseResources();
void Setup3dControls(WORD enable, HINSTANCE instance);
