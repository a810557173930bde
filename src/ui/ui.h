// The main dialog, the progress meter, the busy message pump, the command
// line and the launching of programs.
#pragma once

#include "platform/platform.h"

// Dialog item ids.
constexpr int ID_UNZIP = 1;
constexpr int ID_CLOSE = 2;
constexpr int ID_INSTRUCTION = 101;
constexpr int ID_OVERWRITE = 102;
constexpr int ID_LONG_COMMAND = 103;
constexpr int ID_HELP = 104;
constexpr int ID_FOLDER_LABEL = 105;
constexpr int ID_FOLDER = 106;
constexpr int ID_STATUS = 109;
constexpr int ID_RUN = 111;
constexpr int ID_ABOUT = 112;
constexpr int ID_RUN_TARVIK = 113;
constexpr int ID_METER = 201;

// Meter messages.
constexpr UINT METER_SETTOTAL = WM_USER + 0;
constexpr UINT METER_GETTOTAL = WM_USER + 1;
constexpr UINT METER_SETPOS = WM_USER + 2;
constexpr UINT METER_GETPOS = WM_USER + 3;

extern HWND g_hDlg;
extern WORD g_meterShown;
extern WORD g_timerId;
extern BYTE g_autoMode;

BOOL MainDlgProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);
void SetStatusUnzipping();
void FormatUnzippingText(LPSTR buffer);
void ShowHelp();

ATOM RegisterMeterClass(HINSTANCE instance);
LRESULT MeterWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
HFONT SelectMeterFont(HDC dc, HFONT font, WORD make);

WORD PumpBusyMessages();
void SetStandardCursor(LPCSTR cursor);

void ParseCommandLine(LPSTR commandLine);
WORD RunCommand(LPCSTR command);
WORD LaunchArchiveUtility();
