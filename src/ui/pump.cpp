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

bool IsModifierKey(WPARAM vk) {
  return vk == VK_MENU || vk == VK_SHIFT || vk == VK_CONTROL;
}

WORD AskAbort() {
  g_stopRequested = 0;
  return MessageBox(g_hDlg, GetMessageText(MSG_ABORT_QUESTION), TEXT_TITLE,
                    MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES
             ? 1
             : 0;
}

} // namespace

WORD PumpBusyMessages() {
  MSG msg;
  while (g_stopRequested == 0 && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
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
        return AskAbort();
      }
      break;
    // System keys are what a key becomes when no control has the focus,
    // and with Alt they close the dialog (Alt+F4) or open its menu, whose
    // Close would end the dialog under the running walk: a system key asks
    // as any other key does. A modifier alone waits for the key it goes
    // with, and the rest of a system key is dropped, so that no menu mode
    // starts.
    case WM_SYSKEYDOWN:
      if (AimedAtDialog(msg.hwnd)) {
        if (IsModifierKey(msg.wParam)) {
          break;
        }
        return AskAbort();
      }
      TranslateMessage(&msg);
      DispatchMessage(&msg);
      break;
    case WM_SYSKEYUP:
    case WM_SYSCHAR:
      if (!AimedAtDialog(msg.hwnd)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
      }
      break;
    default:
      TranslateMessage(&msg);
      DispatchMessage(&msg);
      break;
    }
  }
  // A close of the dialog (its close box, its menu, Alt+F4 handled by the
  // platform, a close from outside) was held back while it was dispatched.
  if (g_stopRequested != 0) {
    return AskAbort();
  }
  return 0;
}

void SetStandardCursor(LPCSTR cursor) {
  SetCursor(LoadCursor(nullptr, cursor));
}
