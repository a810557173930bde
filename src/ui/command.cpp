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

// WinExec's failure values, and what each tells the user.
constexpr UINT EXEC_FILE_NOT_FOUND = 2;
constexpr UINT EXEC_PATH_NOT_FOUND = 3;
constexpr UINT EXEC_ACCESS_DENIED = 5;
constexpr UINT EXEC_BAD_FORMAT = 11;
constexpr UINT EXEC_TOO_LONG = 0xFFFF; // ours: the line did not fit

LPCSTR RunErrorReason(UINT failure) {
  switch (failure) {
  case EXEC_FILE_NOT_FOUND:
    return "The program is not there.";
  case EXEC_PATH_NOT_FOUND:
    return "Its folder is not there.";
  case EXEC_ACCESS_DENIED:
    return "The file is not executable.";
  case EXEC_BAD_FORMAT:
    return "The file is not a program.";
  case EXEC_TOO_LONG:
    return "It is too long.";
  default:
    return "The system refused it.";
  }
}

// Message 5 names the command; the line after it says why it failed.
void ShowRunError(LPCSTR command, UINT failure) {
  char text[TEXT_BUFFER_SIZE + 80];
  const int used =
      wnsprintf(text, TEXT_BUFFER_SIZE, GetMessageText(MSG_RUN_ERROR), command);
  wnsprintf(text + used, static_cast<int>(sizeof text) - used, "\n\n%s",
            RunErrorReason(failure));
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

WORD ParseCheckSwitch(LPCSTR commandLine) {
  // The whole line is the one switch word; anything else is left to the
  // AUTO switch and the dialog, as before.
  while (*commandLine == ' ' || *commandLine == '\t') {
    ++commandLine;
  }
  char word[16];
  int n = 0;
  for (; commandLine[n] != '\0' && commandLine[n] != ' ' &&
         commandLine[n] != '\t';
       ++n) {
    if (n == 15) {
      return CHECK_NONE;
    }
    word[n] = commandLine[n];
  }
  word[n] = '\0';
  for (LPCSTR rest = commandLine + n; *rest != '\0'; ++rest) {
    if (*rest != ' ' && *rest != '\t') {
      return CHECK_NONE;
    }
  }
  static const char *const names[] = {"/LIST", "-l", "--list",
                                      "/TEST", "-t", "--test"};
  for (int i = 0; i < 6; ++i) {
    if (lstrcmpi(word, names[i]) == 0) {
      return i < 3 ? CHECK_LIST : CHECK_TEST;
    }
  }
  return CHECK_NONE;
}

WORD RunCommand(LPCSTR command) {
  const UINT result = WinExec(command, SW_SHOWNORMAL);
  if (result > WINEXEC_FAILURE_LIMIT) {
    return 1;
  }
  ShowRunError(command, result);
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
    ShowRunError(buffer, EXEC_TOO_LONG);
    return 0;
  }
  lstrcpy(cut + 1, shortPath);
  return RunCommand(buffer);
}
