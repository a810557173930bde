// The main dialog, the progress meter, the busy message pump, the command
// line and the launching of programs.
#pragma once

#include "common/common.h"
#include "common/progress.h"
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

// Fixed buffer sizes of the formatted texts.
constexpr int TEXT_BUFFER_SIZE = 300;   // instruction, caption, results
constexpr int HELP_BUFFER_SIZE = 500;   // the Help text
constexpr int STATUS_BUFFER_SIZE = 100; // "Unzipping %s"
constexpr int RUN_LABEL_SIZE = 100;     // the run check box's label
constexpr int FOLDER_MAX_TEXT = 260;    // characters of the folder field

extern WORD g_meterShown;
extern WORD g_timerId;
extern BYTE g_autoMode;
// 1 when the dialog was told to close while a run was on: the busy pump
// asks the abort question instead.
extern BYTE g_stopRequested;

BOOL MainDlgProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);
void FormatUnzippingText(LPSTR buffer);
// Message 12 with the count of files unzipped, into TEXT_BUFFER_SIZE bytes.
void FormatResult(LPSTR buffer);
void ShowHelp();
// Formats a text with one %s that takes a file name into a buffer of the
// given size. A name too long for the buffer is shortened and ends in
// "...", so that the whole text fits.
void FormatWithFileName(LPSTR buffer, int size, LPCSTR format, LPCSTR name);

ATOM RegisterMeterClass(HINSTANCE instance);
LRESULT MeterWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
HFONT SelectMeterFont(HDC dc, HFONT font, WORD make);

void ParseCommandLine(LPSTR commandLine);
// The check switches, each the whole command line in any case: /LIST, -l
// or --list, and /TEST, -t or --test. CHECK_NONE for any other line.
WORD ParseCheckSwitch(LPCSTR commandLine);
WORD RunCommand(LPCSTR command);
WORD LaunchArchiveUtility();
