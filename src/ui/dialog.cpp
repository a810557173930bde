// The main dialog: its start, its commands, the Unzip command that runs the
// whole extraction, the one-shot timer that decides about the meter, and
// the status line.
#include "common/common.h"
#include "dosfile/dosfile.h"
#include "extract/extract.h"
#include "image/image.h"
#include "target/target.h"
#include "ui/ui.h"

// Turns dialog messages into work: WM_INITDIALOG fills the controls, WM_COMMAND goes through one
// switch, and WM_TIMER settles how progress is shown. An Unzip command stays inside ExtractAll
// until the run is over, so g_busy, g_stopRequested and g_meterShown carry state between that run
// and the handlers. The status line and the meter are alternatives: code that shows one hides the
// other. InitDialog has to store g_hDlg first, because the status, meter and help routines reach
// the window through it.
WORD g_meterShown;
// 0 when no timer is pending.
WORD g_timerId;
BYTE g_stopRequested;

namespace {

constexpr int LONG_COMMAND_CHARS = 10; // longer commands go below the box
constexpr UINT METER_TIMER_MS = 500;

char g_runLabel[RUN_LABEL_SIZE];

// A control that the template lacks is skipped, so callers need not check for it.
void ShowControl(HWND dialog, int id, int show) {
  HWND control = GetDlgItem(dialog, id);
  if (control != nullptr) {
    ShowWindow(control, show);
  }
}

void EnableControl(HWND dialog, int id, BOOL enable) {
  HWND control = GetDlgItem(dialog, id);
  if (control != nullptr) {
    EnableWindow(control, enable);
  }
}

void CentreOnScreen(HWND hDlg) {
  RECT r;
  GetWindowRect(hDlg, &r);
  const INT16 width = static_cast<INT16>(r.right - r.left);
  const INT16 height = static_cast<INT16>(r.bottom - r.top);
  const INT16 x = static_cast<INT16>(
      static_cast<INT16>(GetSystemMetrics(SM_CXSCREEN) - width) / 2);
  const INT16 y = static_cast<INT16>(
      static_cast<INT16>(GetSystemMetrics(SM_CYSCREEN) - height) / 2);
  SetWindowPos(hDlg, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

// The first environment entry that begins with "TEMP=" (exactly, case
// and all) gives the folder, cut to what the buffer holds.
void TakeTempFolder() {
  LPCSTR entry = GetMessageText(MSG_TEMP_ENTRY);
  // The environment is a run of NUL-terminated strings closed by an empty one, so each step goes
  // past one string and its NUL.
  for (LPCSTR p = GetDOSEnvironment(); p != nullptr && *p != '\0';
       p += lstrlen(p) + 1) {
    int i = 0;
    while (i < 5 && p[i] == entry[i]) {
      ++i;
    }
    if (i == 5) {
      LPCSTR value = p + 5;
      int n = 0;
      while (n < FOLDER_MAX_TEXT && value[n] != '\0') {
        g_unzipFolder[n] = value[n];
        ++n;
      }
      g_unzipFolder[n] = '\0';
      return;
    }
  }
}

// A folder set before the dialog opened wins, then TEMP, then the Windows directory with a suffix.
// The box and g_unzipFolder hold ANSI text from here until Unzip converts the folder back to OEM.
void SetDefaultFolder(HWND hDlg) {
  if (g_unzipFolder[0] != '\0') {
    OemToAnsi(g_unzipFolder, g_unzipFolder);
  } else {
    TakeTempFolder();
    if (g_unzipFolder[0] == '\0') {
      GetWindowsDirectory(g_unzipFolder, 251);
      lstrcat(g_unzipFolder, GetMessageText(MSG_TEMP_SUFFIX));
    }
  }
  SetDlgItemText(hDlg, ID_FOLDER, g_unzipFolder);
}

void SetUpRunBox(HWND hDlg) {
  if (g_runCommand[0] == '\0') {
    ShowControl(hDlg, ID_RUN, SW_HIDE);
    return;
  }
  OemToAnsi(g_runCommand, g_runCommand);
  SendDlgItemMessage(hDlg, ID_RUN, BM_SETCHECK, 1, 0);
  wnsprintf(g_runLabel, RUN_LABEL_SIZE, "%s", GetMessageText(MSG_RUN_LABEL));
  // A command of 10 characters still joins the check box label; one of 11 goes to the separate
  // control and leaves the label with its fixed words only.
  if (lstrlen(g_runCommand) <= LONG_COMMAND_CHARS) {
    const int used = lstrlen(g_runLabel);
    wnsprintf(g_runLabel + used, RUN_LABEL_SIZE - used, "%s", g_runCommand);
  } else {
    SetDlgItemText(hDlg, ID_LONG_COMMAND, g_runCommand);
  }
  SetDlgItemText(hDlg, ID_RUN, g_runLabel);
}

void InitDialog(HWND hDlg) {
  CentreOnScreen(hDlg);
  SendDlgItemMessage(hDlg, ID_OVERWRITE, BM_SETCHECK,
                     g_overwriteSilently != 0 ? 1 : 0, 0);
  ShowControl(hDlg, ID_METER, SW_HIDE);
  g_busy = 0;

  // DosLongPathName works on OEM names while g_ownPath is kept in ANSI, so the path is converted
  // on the way in and again on the way out.
  char path[PATH_BUFFER_SIZE];
  lstrcpy(path, g_ownPath);
  AnsiToOem(path, path);
  DosLongPathName(g_ownPath, path, PATH_LONG_FORM);
  OemToAnsi(g_ownPath, g_ownPath);

  char text[TEXT_BUFFER_SIZE];
  LPCSTR name = FileNamePart(static_cast<LPCSTR>(g_ownPath));
  FormatWithFileName(text, TEXT_BUFFER_SIZE, GetMessageText(MSG_INSTRUCTION),
                     name);
  SetDlgItemText(hDlg, ID_INSTRUCTION, text);
  char captionFormat[64];
  // The doubled percent sign survives this pass as "%s", giving the title followed by " [%s]". The
  // second pass can then shorten the file name alone and keep the closing bracket.
  wnsprintf(captionFormat, sizeof captionFormat, "%s [%%s]", TEXT_TITLE);
  FormatWithFileName(text, TEXT_BUFFER_SIZE, captionFormat, name);
  SetWindowText(hDlg, text);

  SendDlgItemMessage(hDlg, ID_FOLDER, EM_LIMITTEXT, FOLDER_MAX_TEXT, 0);
  SetDefaultFolder(hDlg);
  g_hDlg = hDlg;
  SetUpRunBox(hDlg);
  if (g_autoMode != 0) {
    // Posted rather than called, so that initialisation returns before the extraction starts.
    PostMessage(hDlg, WM_COMMAND, ID_UNZIP, 0);
  }
}

} // namespace

// Message 12 formats the count as %d, a signed 16-bit value; the count is
// an unsigned 64-bit one, so it goes in as its decimal text (%s): neither
// 32,768 members nor 65,536 and more are reported wrongly.
void FormatResult(LPSTR buffer) {
  char format[64];
  const LPCSTR message = GetMessageText(MSG_FILES_UNZIPPED);
  int n = 0;
  // Each step writes at most three characters; the NUL has its place.
  bool changed = false;
  for (int i = 0; message[i] != '\0' && n < static_cast<int>(sizeof format) - 3;
       ++i) {
    if (!changed && message[i] == '%' && message[i + 1] == 'd') {
      format[n++] = '%';
      format[n++] = 's';
      changed = true;
      ++i;
    } else {
      format[n++] = message[i];
    }
  }
  format[n] = '\0';
  char digits[21];
  int k = sizeof digits - 1;
  digits[k] = '\0';
  std::uint64_t count = g_filesUnzipped;
  do {
    digits[--k] = static_cast<char>('0' + count % 10);
    count /= 10;
  } while (count != 0);
  wnsprintf(buffer, TEXT_BUFFER_SIZE, format, digits + k);
}

namespace {

void StartMeterDecision(HWND hDlg) {
  HWND meter = GetDlgItem(hDlg, ID_METER);
  if (meter == nullptr) {
    return;
  }
  SendMessage(meter, METER_SETPOS, 0, 0);
  SendMessage(meter, METER_SETTOTAL, 100, 0);
  g_timerId = static_cast<WORD>(SetTimer(hDlg, 0, METER_TIMER_MS, nullptr));
  // Without a timer no tick will ever decide, so the meter is shown at once.
  if (g_timerId == 0) {
    ShowControl(hDlg, ID_STATUS, SW_HIDE);
    ShowWindow(meter, SW_SHOW);
    g_meterShown = 1;
  }
}

void Unzip(HWND hDlg) {
  SendMessage(hDlg, DM_SETDEFID, ID_CLOSE, 0);
  SendDlgItemMessage(hDlg, ID_UNZIP, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
  SendDlgItemMessage(hDlg, ID_CLOSE, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  EnableControl(hDlg, ID_UNZIP, FALSE);

  g_overwriteSilently = static_cast<BYTE>(
      SendDlgItemMessage(hDlg, ID_OVERWRITE, BM_GETCHECK, 0, 0) != 0 ? 1 : 0);
  GetDlgItemText(hDlg, ID_FOLDER, g_unzipFolder, FOLDER_MAX_TEXT + 1);
  AnsiToOem(g_unzipFolder, g_unzipFolder);
  if (g_unzipFolder[0] == '\0') {
    MessageBox(hDlg, GetMessageText(MSG_NO_FOLDER), TEXT_TITLE, MB_ICONHAND);
    EnableControl(hDlg, ID_UNZIP, TRUE);
    return;
  }

  SetDlgItemText(hDlg, ID_STATUS, "");
  g_meterShown = 0;
  StartMeterDecision(hDlg);
  g_bytesWritten = 0;
  g_progressMark = 0;
  g_filesUnzipped = 0;
  g_membersSkipped = 0;
  g_stopRequested = 0;

  const WORD result = ExtractAll();
  // The last run decides what the process returns: Cancel at a question
  // unwinds with 1, an abort or a failure with 2.
  if (result != 0) {
    g_exitCode = result == 1 ? EXIT_NOT_ALL : EXIT_STOPPED;
  } else {
    g_exitCode = g_membersSkipped != 0 ? EXIT_NOT_ALL : EXIT_ALL_UNZIPPED;
  }

  SendDlgItemMessage(hDlg, ID_METER, METER_SETPOS, 100, 0);
  InvalidateRect(hDlg, nullptr, FALSE);
  if (GetDlgItem(hDlg, ID_METER) != nullptr && g_meterShown == 1) {
    ShowControl(hDlg, ID_METER, SW_HIDE);
    ShowControl(hDlg, ID_STATUS, SW_SHOW);
  }
  InvalidateRect(hDlg, nullptr, FALSE);
  SetDlgItemText(hDlg, ID_STATUS, "");

  if (result != 0) {
    SetDlgItemText(hDlg, ID_STATUS, GetMessageText(MSG_UNZIP_ABORTED));
    EndDialog(hDlg, 1);
  } else {
    char text[TEXT_BUFFER_SIZE];
    FormatResult(text);
    SetDlgItemText(hDlg, ID_STATUS, text);
    if (g_autoMode == 0) {
      MessageBox(g_hDlg, text, TEXT_TITLE, MB_OK);
    }
    if (SendDlgItemMessage(hDlg, ID_RUN, BM_GETCHECK, 0, 0) != 0) {
      if (DosSelectDrive(g_unzipFolder) != 0) {
        MessageBox(hDlg, GetMessageText(MSG_FOLDER_CHANGE_ERROR), TEXT_TITLE,
                   MB_OK);
        g_exitCode = EXIT_STOPPED;
      } else {
        if (g_runCommand[0] != '\0') {
          // Named again, so that a link planted in the folder is not run.
          SetExtractFolder(g_unzipFolder);
          if (RunCommand(g_runCommand) == 0) {
            g_exitCode = EXIT_STOPPED;
          }
          SetExtractFolder(nullptr);
        }
        EndDialog(hDlg, 1);
      }
    }
    if (g_autoMode != 0) {
      PostMessage(hDlg, WM_COMMAND, ID_CLOSE, 0);
    }
  }
  EnableControl(hDlg, ID_UNZIP, TRUE);
}

void MeterTick(HWND hDlg) {
  // While a box or another popup of the dialog is up, the decision waits
  // for a later tick.
  if (GetLastActivePopup(hDlg) != hDlg) {
    return;
  }
  if (g_timerId != 0) {
    KillTimer(hDlg, g_timerId);
  }
  g_timerId = 0;
  HWND meter = GetDlgItem(hDlg, ID_METER);
  if (meter == nullptr || g_busy == 0 ||
      !(g_bytesWritten < HeaderTotalSize() / 3)) {
    return;
  }
  ShowControl(hDlg, ID_STATUS, SW_HIDE);
  g_meterShown = 1;
  ShowWindow(meter, SW_SHOW);
  InvalidateRect(meter, nullptr, FALSE);
}

BOOL Command(HWND hDlg, WPARAM id) {
  switch (id) {
  case ID_UNZIP:
    Unzip(hDlg);
    return FALSE;
  case ID_CLOSE:
    // Every way of closing ends in this command. While a run is on, ending
    // the dialog would pull it from under the walk: the pump asks whether
    // to abort instead.
    if (g_busy != 0) {
      g_stopRequested = 1;
      return TRUE;
    }
    EndDialog(hDlg, 1);
    return TRUE;
  case ID_HELP:
    ShowHelp();
    return FALSE;
  case ID_ABOUT:
    MessageBox(hDlg, GetMessageText(MSG_ABOUT), TEXT_TITLE, MB_OK);
    return FALSE;
  case ID_RUN_TARVIK:
    if (LaunchArchiveUtility() != 0) {
      // After a failed launch the dialog stays open; LaunchArchiveUtility has already told the
      // user why.
      EndDialog(hDlg, 1);
    }
    return FALSE;
  default:
    return FALSE;
  }
}

} // namespace

// Formats once with an empty name to measure the fixed words, then cuts the name to the room left.
// The format must take exactly one string. With size 40 and 25 fixed characters, room is 14, so a
// 20-character name keeps 11 and gains "...".
void FormatWithFileName(LPSTR buffer, int size, LPCSTR format, LPCSTR name) {
  const int fixed = wnsprintf(buffer, size, format, "");
  const int room = size - 1 - fixed;
  const int length = lstrlen(name);
  if (length <= room) {
    wnsprintf(buffer, size, format, name);
    return;
  }
  // The four extra bytes hold the dots and the NUL after the longest kept part, PATH_BUFFER_SIZE -
  // 1 characters.
  char shortened[PATH_BUFFER_SIZE + 4];
  int keep = room - 3;
  if (keep < 0) {
    keep = 0;
  }
  if (keep > PATH_BUFFER_SIZE - 1) {
    keep = PATH_BUFFER_SIZE - 1;
  }
  CopyBytes(shortened, name, static_cast<DWORD>(keep));
  // With room for fewer than three characters, keep is 0 and the name is left out altogether.
  lstrcpy(shortened + keep, room >= 3 ? "..." : "");
  wnsprintf(buffer, size, format, shortened);
}

BOOL MainDlgProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam) {
  (void)lParam;
  switch (message) {
  case WM_INITDIALOG:
    InitDialog(hDlg);
    return TRUE;
  case WM_COMMAND:
    return Command(hDlg, wParam);
  case WM_TIMER:
    MeterTick(hDlg);
    return TRUE;
  default:
    return FALSE;
  }
}

// The buffer must hold STATUS_BUFFER_SIZE bytes. The name comes from g_displayName, the ANSI copy,
// since the text goes to a control.
void FormatUnzippingText(LPSTR buffer) {
  FormatWithFileName(buffer, STATUS_BUFFER_SIZE, GetMessageText(MSG_UNZIPPING),
                     FileNamePart(static_cast<LPCSTR>(g_displayName)));
}

void SetStatusUnzipping() {
  char text[STATUS_BUFFER_SIZE];
  FormatUnzippingText(text);
  // While the meter is shown the status line is hidden, so the text is built but not set.
  if (g_meterShown == 0) {
    SetDlgItemText(g_hDlg, ID_STATUS, text);
    HWND status = GetDlgItem(g_hDlg, ID_STATUS);
    if (status != nullptr) {
      InvalidateRect(status, nullptr, FALSE);
    }
  }
}

// With 0 the call does nothing unless the meter is shown; a non-zero argument asks for a repaint
// even while it is hidden, without moving its position.
void RefreshMeter(WORD invalidateHidden) {
  if (g_meterShown != 0) {
    SendDlgItemMessage(g_hDlg, ID_METER, METER_SETPOS, MeterPercentage(), 0);
  }
  if (g_meterShown != 0 || invalidateHidden != 0) {
    InvalidateRect(GetDlgItem(g_hDlg, ID_METER), nullptr, FALSE);
  }
}

// Takes the name from g_ownPath, so the help text shows what the program file is called now, even
// after a rename.
void ShowHelp() {
  char text[HELP_BUFFER_SIZE];
  FormatWithFileName(text, HELP_BUFFER_SIZE, GetMessageText(MSG_HELP),
                     FileNamePart(static_cast<LPCSTR>(g_ownPath)));
  MessageBox(g_hDlg, text, TEXT_TITLE, MB_OK);
}
