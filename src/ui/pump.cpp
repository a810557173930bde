// The message pump that runs after every output write: it keeps the dialog
// painted and the meter timer alive, shows the hourglass, and turns input
// aimed at the dialog into the abort question.
#include "image/image.h"
#include "ui/ui.h"

namespace {

constexpr LPARAM KEY_TRANSITION_BIT = static_cast<LPARAM>(0x80000000u);

bool AimedAtDialog(HWND hwnd) {
  return hwnd == g_hDlg || GetParent(hwnd) == g_hDlg;
}

} // namespace

WORD PumpBusyMessages() {
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    switch (msg.message) {
    case WM_NCMOUSEMOVE:
    case WM_MOUSEMOVE:
      SetStandardCursor(IDC_WAIT);
      break;
    case WM_CHAR:
      // A character whose key is still going down is dropped; typing
      // during a run produces nothing.
      if ((msg.lParam & KEY_TRANSITION_BIT) == 0) {
        break;
      }
      [[fallthrough]];
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (AimedAtDialog(msg.hwnd)) {
        return MessageBox(g_hDlg, GetMessageText(MSG_ABORT_QUESTION),
                          TEXT_TITLE,
                          MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES
                   ? 1
                   : 0;
      }
      break;
    default:
      TranslateMessage(&msg);
      DispatchMessage(&msg);
      break;
    }
  }
  return 0;
}

void SetStandardCursor(LPCSTR cursor) {
  SetCursor(LoadCursor(nullptr, cursor));
}
