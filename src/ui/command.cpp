// The command line's AUTO switch, starting programs, and the Run Tarvik
// button's launch of the archive utility associated with ZIP files.
#include "common/common.h"
#include "dosfile/dosfile.h"
#include "extract/extract.h"
#include "image/image.h"
#include "target/target.h"
#include "ui/ui.h"

BYTE g_autoMode;

namespace {

constexpr int SWITCH_LENGTH = 4; // "AUTO": only the first four letters count
constexpr int LAUNCH_BUFFER_SIZE = 262;
constexpr UINT WINEXEC_FAILURE_LIMIT = 31;

void ShowUtilityNotFound() {
  MessageBox(g_hDlg, GetMessageText(MSG_UTILITY_NOT_FOUND), TEXT_TITLE, MB_OK);
}

void ShowRunError(LPCSTR command) {
  char text[TEXT_BUFFER_SIZE];
  wnsprintf(text, TEXT_BUFFER_SIZE, GetMessageText(MSG_RUN_ERROR), command);
  MessageBox(g_hDlg, text, TEXT_TITLE, MB_OK);
}

} // namespace

void ParseCommandLine(LPSTR commandLine) {
  LPSTR p = commandLine;
  while (*p != '\0' && *p != '-' && *p != '/') {
    ++p;
  }
  if (*p == '\0') {
    return;
  }
  ++p;
  if (lstrlen(p) < SWITCH_LENGTH) {
    return;
  }
  for (LPSTR q = p; *q != '\0' && *q != ' '; ++q) {
    *q = static_cast<char>(*q & ~0x20);
  }
  LPCSTR word = GetMessageText(MSG_AUTO);
  for (int i = 0; i < SWITCH_LENGTH; ++i) {
    if (p[i] != word[i]) {
      return;
    }
  }
  g_autoMode = 1;
  p += SWITCH_LENGTH;
  while (*p == ' ') {
    ++p;
  }
  if (*p == '\0') {
    return;
  }
  const bool quoted = *p == '"';
  if (quoted) {
    ++p;
  }
  int n = 0;
  while (n < FOLDER_MAX_TEXT && p[n] != '\0') {
    g_unzipFolder[n] = p[n];
    ++n;
  }
  g_unzipFolder[n] = '\0';
  if (quoted) {
    for (LPSTR q = g_unzipFolder; *q != '\0'; ++q) {
      if (*q == '"') {
        *q = '\0';
        break;
      }
    }
  }
}

WORD RunCommand(LPCSTR command) {
  if (WinExec(command, SW_SHOWNORMAL) > WINEXEC_FAILURE_LIMIT) {
    return 1;
  }
  ShowRunError(command);
  return 0;
}

WORD LaunchArchiveUtility() {
  if (GetKeyState(VK_SHIFT) < 0) {
    ShowUtilityNotFound();
    return 0;
  }
  char buffer[LAUNCH_BUFFER_SIZE];
  if (GetProfileString(GetMessageText(MSG_EXTENSIONS), "zip", "", buffer,
                       LAUNCH_BUFFER_SIZE - 1) <= 0 ||
      buffer[0] == '\0') {
    ShowUtilityNotFound();
    return 0;
  }
  LPSTR cut = buffer;
  while (*cut != '\0' && *cut != ' ') {
    ++cut;
  }
  *cut = '\0';
  // A bare "Tarvik" without an extension names no program file; every
  // real program (TARVIK.EXE or whatever the user associated) launches.
  if (lstrcmpi(FileNamePart(static_cast<LPCSTR>(buffer)),
               GetMessageText(MSG_UTILITY_NAME)) == 0) {
    ShowUtilityNotFound();
    return 0;
  }
  *cut = ' ';
  // The file layer speaks OEM; the command line is ANSI.
  char path[PATH_BUFFER_SIZE];
  char shortPath[PATH_BUFFER_SIZE];
  lstrcpy(path, g_ownPath);
  AnsiToOem(path, path);
  DosLongPathName(shortPath, path, PATH_SHORT_FORM);
  OemToAnsi(shortPath, shortPath);
  const int used = static_cast<int>(cut - buffer) + 1;
  if (used + lstrlen(shortPath) > LAUNCH_BUFFER_SIZE - 1) {
    // Too long for the command line: start nothing, and name what fitted.
    wnsprintf(cut + 1, LAUNCH_BUFFER_SIZE - used, "%s", shortPath);
    ShowRunError(buffer);
    return 0;
  }
  lstrcpy(cut + 1, shortPath);
  return RunCommand(buffer);
}
