// The two questions before a member is written: is the target a loaded
// module, and may an existing file be replaced.
#include "common/common.h"
#include "common/progress.h"
#include "dosfile/dosfile.h"
#include "image/image.h"
#include "target/target.h"

namespace {
constexpr WORD FIND_FILES = 0x02;

// Room for the question's own words and a full target path, so that the
// path is always shown whole.
constexpr int IN_USE_TEXT_SIZE = 300 + PATH_BUFFER_SIZE;
constexpr int OVERWRITE_TEXT_SIZE = 120 + PATH_BUFFER_SIZE;
} // namespace

WORD CheckFileInUse(LPCSTR path) {
  if (!g_isWin31 && !g_isWin95) {
    return 0;
  }
  char moduleName[PATH_BUFFER_SIZE];
  moduleName[0] = '\0';
  HMODULE module = GetModuleHandle(path);
  if (module != nullptr) {
    GetModuleFileName(module, moduleName, PATH_MAX_TEXT);
  }
  if (lstrcmpi(moduleName, path) != 0) {
    return 0;
  }
  return AskFileInUse(path);
}

WORD AskFileInUse(LPCSTR path) {
  char text[IN_USE_TEXT_SIZE];
  wnsprintf(text, sizeof text, GetMessageText(MSG_IN_USE), path);
  if (MessageBox(g_hDlg, text, TEXT_TITLE, MB_OKCANCEL) == IDCANCEL) {
    Throw(&g_abortFrame, 1);
  }
  return 1;
}

namespace {
bool s_searched;
WORD s_searchResult;
} // namespace

WORD SearchTarget() {
  if (!s_searched) {
    s_searched = true;
    s_searchResult = DosFindFile(g_memberName, FIND_FILES, &FindData) == 0
                         ? 0
                         : lastDosError;
  }
  return s_searchResult;
}

void ForgetTargetSearch() {
  s_searched = false;
}

WORD ConfirmOverwrite() {
  g_overwriteAsked = 0;
  if (g_overwriteSilently) {
    return 1;
  }
  if (SearchTarget() != 0) {
    return 1;
  }
  RefreshMeter(0);
  OemToAnsi(g_memberName, g_displayName);
  char text[OVERWRITE_TEXT_SIZE];
  wnsprintf(text, sizeof text, GetMessageText(MSG_OVERWRITE), g_displayName);
  const int answer = MessageBox(g_hDlg, text, TEXT_TITLE, MB_YESNOCANCEL);
  if (answer == IDCANCEL) {
    Throw(&g_abortFrame, 1);
  }
  g_overwriteAsked = answer == IDYES ? 1 : 0;
  return g_overwriteAsked;
}
