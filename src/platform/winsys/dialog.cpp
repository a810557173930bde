// Dialogs from Windows 3.x in-memory templates, the dialog manager's
// keyboard handling, modal loops and message boxes.
#include "platform/winsys/font.h"
#include "platform/winsys/winsys.h"

#include "platform/kernel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace winsys {

namespace {

// Dialog base units of an 8-point sans-serif face: 6 pixels per average
// character, 13 per line; a dialog unit is a quarter and an eighth of them.
// With the real faces in use they come from the face the template names
// the size of, as Windows computes them (font.h).
// Zero until a dialog sets them: the 8-point units.
int g_baseX;
int g_baseY;
// Height in pixels added when a template has a caption bar; kFrame is added on both sides in width
// and height.
constexpr int kCaption = 18;
constexpr int kFrame = 4;

// Starts from 6 by 13 so that a template without a font, or a size with no real face, still gets
// usable units. Points become pixels at 96 per inch, rounded: 8 points give (768 + 36) / 72 = 11.
void SetBaseUnits(int points) {
  g_baseX = 6;
  g_baseY = 13;
  if (RealFontInUse() && points > 0) {
    if (const FontFace *f = RealFace((points * 96 + 36) / 72)) {
      g_baseX = f->avgWidth;
      g_baseY = f->height;
    }
  }
}

// As Windows maps dialog units (MulDiv): rounded to the nearest pixel,
// halves away from zero.
int MulDivRound(int value, int num, int den) {
  const int p = value * num;
  // Integer division drops the fraction towards zero, so a negative product is negated, rounded
  // and negated back. With 6 over 4, a value of 5 gives 32 / 4 = 8 and -5 gives -8.
  return p >= 0 ? (p + den / 2) / den : -((-p + den / 2) / den);
}
int UnitsX(int du) {
  return MulDivRound(du, g_baseX != 0 ? g_baseX : 6, 4);
}
int UnitsY(int du) {
  return MulDivRound(du, g_baseY != 0 ? g_baseY : 13, 8);
}

// Reads the template's packed little-endian fields.
struct Reader {
  const BYTE *p;
  BYTE Byte() { return *p++; }
  WORD Word() {
    // Built byte by byte, so the field may lie at an odd address and the host's byte order does
    // not matter.
    const WORD v = static_cast<WORD>(p[0] | (p[1] << 8));
    p += 2;
    return v;
  }
  DWORD Dword() {
    // The low word is read in a statement of its own because the operands of | have no fixed order
    // of evaluation, and both reads move p.
    const DWORD lo = Word();
    return lo | (static_cast<DWORD>(Word()) << 16);
  }
  // A NUL-ended string of the template, read in place: the template stays
  // locked while its windows are made, and they copy their texts.
  const char *String() {
    const char *s = reinterpret_cast<const char *>(p);
    p += std::strlen(s) + 1;
    return s;
  }
};

// Picks out the mouse and key messages that RunModalLoop may drop or hand to DialogKey. Paint,
// timer and command messages fall outside these ranges and still reach windows that are disabled.
bool IsInput(UINT m) {
  return (m >= WM_NCMOUSEMOVE && m <= 0x00A9) ||
         (m >= WM_KEYDOWN && m <= 0x0108) || (m >= WM_MOUSEMOVE && m <= 0x0209);
}

// Looks at the control's own flags and not at its parent's, so it also works while the dialog is
// still hidden.
bool TabStop(Window *c) {
  return c->visible && c->enabled && (c->style & WS_TABSTOP) != 0;
}

void FocusControl(Window *c) {
  SetFocusWindow(c);
  if (IsEditClass(c)) {
    // Moving into an edit field selects its whole text, as the dialog
    // manager does.
    c->selStart = 0;
    c->selEnd = c->text.size();
  }
}

Window *FirstTabStop(Window *dialog) {
  for (Window *c : dialog->children) {
    if (TabStop(c)) {
      return c;
    }
  }
  return nullptr;
}

// The first single ampersand decides, and a doubled one is literal text. In "R&&D &Go" the pair is
// skipped and G is the letter. Case is folded for A to Z alone.
bool HasMnemonic(const std::string &text, char ch) {
  const auto lower = [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  };
  // Stopping one short of the end keeps text[i + 1] in range and ignores a trailing ampersand.
  // Written as i + 1 < size, it also holds for an empty text, where size - 1 would wrap.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '&') {
      if (text[i + 1] == '&') {
        ++i;
        continue;
      }
      return lower(text[i + 1]) == lower(ch);
    }
  }
  return false;
}

// The first visible, enabled child whose text carries the letter wins. True means the letter was
// used up, even if no focus moved.
bool Mnemonic(Window *dialog, char ch) {
  auto &kids = dialog->children;
  for (std::size_t i = 0; i < kids.size(); ++i) {
    Window *c = kids[i];
    if (!c->visible || !c->enabled || !HasMnemonic(c->text, ch)) {
      continue;
    }
    if (IsStaticClass(c)) {
      // A label's letter moves to the control that follows it.
      for (std::size_t j = i + 1; j < kids.size(); ++j) {
        if (TabStop(kids[j])) {
          FocusControl(kids[j]);
          return true;
        }
      }
      // A label with no tab stop after it still uses up the letter, so later controls with the
      // same letter are not tried.
      return true;
    }
    if (IsButtonClass(c)) {
      FocusControl(c);
      PressButton(c);
      return true;
    }
    FocusControl(c);
    return true;
  }
  return false;
}

// Asks the control itself through WM_GETDLGCODE; one matching bit of code is enough. Without a
// focus the answer is no, which leaves the key to the dialog manager.
bool FocusWants(Window *focus, WORD code) {
  if (focus == nullptr) {
    return false;
  }
  return (static_cast<WORD>(CallProc(focus, WM_GETDLGCODE, 0, 0)) & code) != 0;
}

void MoveFocus(Window *dialog, bool back) {
  std::vector<Window *> stops;
  for (Window *c : dialog->children) {
    if (TabStop(c)) {
      stops.push_back(c);
    }
  }
  if (stops.empty()) {
    return;
  }
  Window *focus = FocusWindow();
  auto it = std::find(stops.begin(), stops.end(), focus);
  std::size_t i = 0;
  if (it != stops.end()) {
    const std::size_t at = static_cast<std::size_t>(it - stops.begin());
    // Wraps at both ends. With three stops, going back from 0 gives (0 + 3 - 1) % 3 = 2, and
    // forward from 2 gives 0. Adding the size before subtracting keeps the unsigned index from
    // wrapping.
    i = back ? (at + stops.size() - 1) % stops.size() : (at + 1) % stops.size();
  } else if (back) {
    // When the focus is on no tab stop, Shift+Tab enters at the last one and plain Tab at the
    // first.
    i = stops.size() - 1;
  }
  FocusControl(stops[i]);
}

BOOL BoxDlgProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  (void)lParam;
  Window *w = FromHandle(hwnd);
  if (message != WM_COMMAND || w->box == nullptr) {
    return FALSE;
  }
  const auto &b = w->box->buttons;
  const int id = wParam;
  // An id that is not among the box's buttons does not end it, so Esc leaves a Yes/No box open.
  // The command still counts as handled.
  if (std::find(b.begin(), b.end(), id) != b.end()) {
    EndDialog(hwnd, id);
  } else if (id == IDCANCEL && b.size() == 1 && b[0] == IDOK) {
    EndDialog(hwnd, IDOK); // Esc closes a plain message
  }
  return TRUE;
}

} // namespace

// Finds another control of the same dialog to take over the focus: the default button if it can
// have it, else the next tab stop after this one, wrapping round. Null means there is no other
// candidate or the parent is no dialog.
Window *FocusHeir(Window *control) {
  Window *dialog = control->parent;
  if (dialog == nullptr || !dialog->isDialog) {
    return nullptr;
  }
  if (Window *def = FindChild(dialog, static_cast<int>(dialog->defId));
      def != nullptr && def != control && IsButtonClass(def) && TabStop(def)) {
    return def;
  }
  auto &kids = dialog->children;
  const auto at = std::find(kids.begin(), kids.end(), control);
  const std::size_t n = kids.size();
  const std::size_t from = at == kids.end() ? 0 : (at - kids.begin());
  // With four children and the control at 2, this tries 3, 0, 1 and then 2, the control itself,
  // which is skipped.
  for (std::size_t k = 1; k <= n; ++k) {
    Window *c = kids[(from + k) % n];
    if (c != control && TabStop(c)) {
      return c;
    }
  }
  return nullptr;
}

// True means the key is used up and RunModalLoop must not dispatch it. A WM_KEYDOWN that gets
// false goes on to TranslateMessage, and the character made from it comes back here as WM_CHAR.
bool DialogKey(Window *dialog, const MSG &msg) {
  Window *focus = FocusWindow();
  // A focus in another top-level window counts as none, so that its wishes and its button id do
  // not steer this dialog.
  if (focus != nullptr && TopLevelOf(focus) != dialog) {
    focus = nullptr;
  }
  switch (msg.message) {
  case WM_KEYDOWN:
    switch (msg.wParam) {
    case VK_TAB:
      if (FocusWants(focus, DLGC_WANTTAB | DLGC_WANTALLKEYS)) {
        return false;
      }
      MoveFocus(dialog, KeyState(VK_SHIFT) < 0);
      return true;
    case VK_RETURN: {
      int id = dialog->defId != 0 ? dialog->defId : IDOK;
      // A focused push button takes Return ahead of the default button. The low four bits of the
      // style hold the button kind, and check boxes and radio buttons lie above BS_DEFPUSHBUTTON.
      if (focus != nullptr && IsButtonClass(focus) &&
          (focus->style & 0x0F) <= BS_DEFPUSHBUTTON) {
        id = focus->id;
      }
      Window *button = FindChild(dialog, id);
      // A disabled button swallows Return without a command. If no child has the id the command is
      // still sent, so a dialog without an OK button can react to IDOK.
      if (button == nullptr || button->enabled) {
        SendMessage(dialog, WM_COMMAND, static_cast<WPARAM>(id), 0);
      }
      return true;
    }
    case VK_ESCAPE:
      SendMessage(dialog, WM_COMMAND, IDCANCEL, 0);
      return true;
    default:
      return false;
    }
  case WM_CHAR: {
    const char ch = static_cast<char>(msg.wParam & 0xFF);
    // A plain letter typed into a control that wants characters must stay text and not press a
    // button. Space and control characters go on to the focused control.
    if (FocusWants(focus, DLGC_WANTCHARS) || ch == ' ' ||
        static_cast<unsigned char>(ch) < 32) {
      return false;
    }
    return Mnemonic(dialog, ch);
  }
  // Alt with a letter works even from an edit field, since the focus is not asked. It is used up
  // whether or not a control matches.
  case WM_SYSCHAR:
    Mnemonic(dialog, static_cast<char>(msg.wParam & 0xFF));
    return true;
  default:
    return false;
  }
}

void RunModalLoop(Window *modal) {
  // The handle is tested before ended is read, because a handler may have destroyed the window
  // during the last dispatch.
  while (FromHandle(modal) != nullptr && !modal->ended) {
    MSG m;
    if (TakeMessage(&m, true)) {
      Window *target = FromHandle(m.hwnd);
      if (target != nullptr && IsInput(m.message)) {
        Window *top = TopLevelOf(target);
        // Input to a window that a modal popup has disabled is lost.
        if (!top->enabled || !target->enabled ||
            (modal->isMessageBox && top != modal)) {
          continue;
        }
        if (top == modal && DialogKey(modal, m)) {
          continue;
        }
      }
      TranslateMessage(&m);
      DispatchMessage(&m);
      continue;
    }
    if (modal->isMessageBox) {
      CurrentPresenter()->BoxIdle(modal, *modal->box);
    } else {
      CurrentPresenter()->DialogIdle(modal);
    }
  }
}

const char *ButtonName(int id) {
  switch (id) {
  case IDOK:
    return "OK";
  case IDCANCEL:
    return "Cancel";
  case IDABORT:
    return "Abort";
  case IDRETRY:
    return "Retry";
  case IDIGNORE:
    return "Ignore";
  case IDYES:
    return "Yes";
  case IDNO:
    return "No";
  default:
    return "?";
  }
}

} // namespace winsys

namespace w16 {

using winsys::FromHandle;
using winsys::Window;

// Builds the dialog hidden, lets its procedure initialise it, then loops until EndDialog and
// returns that result. It returns -1 when the template cannot be locked, the window cannot be
// made, or the window is destroyed without passing through here. Template fields must be read in
// exactly this order, as each read moves the reader.
int DialogBoxIndirect(HINSTANCE instance, HGLOBAL dialogTemplate, HWND owner,
                      DLGPROC dialogProc) {
  (void)instance;
  const BYTE *bytes = static_cast<const BYTE *>(GlobalLock(dialogTemplate));
  if (bytes == nullptr) {
    return -1;
  }
  winsys::Reader r{bytes};
  const DWORD style = r.Dword();
  const int count = r.Byte();
  // Coordinates are signed words: 0xFFF6 means -10, not 65526.
  const int x = static_cast<INT16>(r.Word());
  const int y = static_cast<INT16>(r.Word());
  const int cx = static_cast<INT16>(r.Word());
  const int cy = static_cast<INT16>(r.Word());
  r.String(); // menu: none supported
  r.String(); // class: the standard dialog class
  const char *caption = r.String();
  winsys::SetBaseUnits(0);
  // The point size and face name are in the template only with this style. Reading them without it
  // would eat the start of the first control. The units must be set before any UnitsX or UnitsY
  // call.
  if ((style & DS_SETFONT) != 0) {
    winsys::SetBaseUnits(r.Word());
    r.String(); // face: the base units are those of our one face
  }
  Window *ownerWin = FromHandle(owner);
  const int width = winsys::UnitsX(cx) + 2 * winsys::kFrame;
  const int height =
      winsys::UnitsY(cy) + 2 * winsys::kFrame +
      ((style & WS_CAPTION) == WS_CAPTION ? winsys::kCaption : 0);
  Window *dlg = winsys::CreateWindowObject(
      winsys::kDialogClass, caption, style & ~WS_VISIBLE, winsys::UnitsX(x),
      winsys::UnitsY(y), width, height, nullptr, ownerWin, 0);
  if (dlg == nullptr) {
    GlobalUnlock(dialogTemplate);
    return -1;
  }
  dlg->isDialog = true;
  dlg->dlgProc = dialogProc;
  Window *ownerTop = winsys::TopLevelOf(ownerWin);
  Window *previousPopup = nullptr;
  if (ownerTop != nullptr) {
    previousPopup = ownerTop->lastActivePopup;
    ownerTop->lastActivePopup = dlg;
    ownerTop->enabled = false;
  }
  for (int i = 0; i < count; ++i) {
    const int ix = static_cast<INT16>(r.Word());
    const int iy = static_cast<INT16>(r.Word());
    const int icx = static_cast<INT16>(r.Word());
    const int icy = static_cast<INT16>(r.Word());
    const int id = r.Word();
    const DWORD istyle = r.Dword();
    const char *cls;
    const BYTE first = *r.p;
    // A byte of 0x80 or more is a one-byte class code; anything lower starts a class name. It is
    // only peeked at, so String still sees the name's first letter.
    if (first >= 0x80) {
      r.Byte();
      cls = first == DLG_CLASS_BUTTON   ? "BUTTON"
            : first == DLG_CLASS_EDIT   ? "EDIT"
            : first == DLG_CLASS_STATIC ? "STATIC"
                                        : "";
    } else {
      cls = r.String();
    }
    const char *text = r.String();
    const int extra = r.Byte();
    // Skips the control's extra data so that the reader stands at the next control.
    r.p += extra;
    // A control of a class nobody registered is left out; the dialog runs
    // with the others.
    Window *c = winsys::CreateWindowObject(
        cls, text, istyle, winsys::UnitsX(ix), winsys::UnitsY(iy),
        winsys::UnitsX(icx), winsys::UnitsY(icy), dlg, nullptr, id);
    // The first default push button sets the id that Return sends; later ones do not replace it.
    if (c != nullptr && winsys::IsButtonClass(c) &&
        (istyle & 0x0F) == BS_DEFPUSHBUTTON && dlg->defId == 0) {
      dlg->defId = id;
    }
  }
  GlobalUnlock(dialogTemplate);

  Window *first = winsys::FirstTabStop(dlg);
  const LRESULT init = winsys::CallProc(dlg, WM_INITDIALOG, 0, 0);
  // A nonzero answer asks for the default focus; zero leaves the focus as the procedure set it.
  // The tab stop is looked up after the call because the procedure may have hidden or disabled
  // controls, and it may already have ended the dialog.
  if (init != 0 && FromHandle(dlg) != nullptr && !dlg->ended) {
    first = winsys::FirstTabStop(dlg);
    if (first != nullptr) {
      winsys::FocusControl(first);
    }
  }
  // A dialog ended during WM_INITDIALOG is never shown; the loop below then returns at once and
  // its result is still delivered.
  if (FromHandle(dlg) != nullptr && !dlg->ended && (style & WS_VISIBLE) != 0) {
    dlg->visible = true;
    winsys::Invalidate(dlg, nullptr, true);
    winsys::TranscriptDialogState(dlg);
    winsys::CurrentPresenter()->Changed(dlg);
  }
  winsys::RunModalLoop(dlg);
  int result = -1;
  if (FromHandle(dlg) != nullptr) {
    result = dlg->result;
    winsys::TranscriptNumber("[dialog] end ", result);
    winsys::DestroyWindowObject(dlg);
  }
  if (FromHandle(ownerTop) != nullptr) {
    ownerTop->enabled = true;
    ownerTop->lastActivePopup = previousPopup;
  }
  winsys::CurrentPresenter()->Changed(nullptr);
  return result;
}

// Only marks and hides the dialog. The window is destroyed after the modal loop returns, so a
// dialog procedure can call this on its own window. The first result stands; a second call changes
// nothing but still returns TRUE.
BOOL EndDialog(HWND dialog, int result) {
  Window *w = FromHandle(dialog);
  if (w == nullptr || !w->isDialog) {
    return FALSE;
  }
  if (!w->ended) {
    w->ended = true;
    w->result = result;
    w->visible = false;
  }
  return TRUE;
}

// Runs a box built from ordinary controls and returns the id of the chosen button, or 0 if the
// window could not be made or vanished first. The window points to the local info, so it must not
// outlive this call.
int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  winsys::BoxInfo info;
  info.owner = owner;
  info.text = text != nullptr ? text : "";
  info.caption = caption != nullptr ? caption : "";
  info.type = type;
  // The buttons of each box type in order, a 0 ending the shorter rows.
  static constexpr unsigned char kTypeButtons[6][3] = {
      {IDOK},
      {IDOK, IDCANCEL},
      {IDABORT, IDRETRY, IDIGNORE},
      {IDYES, IDNO, IDCANCEL},
      {IDYES, IDNO},
      {IDRETRY, IDCANCEL}};
  const UINT kind = type & MB_TYPEMASK;
  // A type beyond the table falls back to the single OK button.
  for (const unsigned char id : kTypeButtons[kind < 6 ? kind : 0]) {
    if (id != 0) {
      info.buttons.push_back(id);
    }
  }
  // The default button's index is in the bits above the low byte. It is held to the last button,
  // so asking for the third button of an OK box gives index 0.
  const std::size_t def =
      std::min<std::size_t>((type & MB_DEFMASK) >> 8, info.buttons.size() - 1);
  info.defaultButton = info.buttons[def];

  winsys::NoteBoxShown();
  Window *ownerWin = FromHandle(owner);
  Window *ownerTop = winsys::TopLevelOf(ownerWin);
  const int width = 300;
  const int height = 120;
  Window *box =
      winsys::CreateWindowObject(winsys::kDialogClass, info.caption.c_str(),
                                 WS_POPUP | WS_CAPTION | DS_MODALFRAME,
                                 (winsys::ScreenWidth() - width) / 2,
                                 (winsys::ScreenHeight() - height) / 2, width,
                                 height, nullptr, ownerWin, 0);
  if (box == nullptr) {
    return 0;
  }
  box->isDialog = true;
  box->isMessageBox = true;
  box->box = &info;
  box->dlgProc = winsys::BoxDlgProc;
  winsys::CreateWindowObject("STATIC", info.text.c_str(), WS_CHILD | WS_VISIBLE,
                             10, 10, width - 20, 50, box, nullptr, 0xFFFF);
  Window *defButton = nullptr;
  int bx = 10;
  for (int id : info.buttons) {
    char label[16];
    std::snprintf(label, sizeof label, "%s%s",
                  id != IDOK && id != IDCANCEL ? "&" : "",
                  winsys::ButtonName(id));
    const DWORD bstyle =
        WS_CHILD | WS_VISIBLE | WS_TABSTOP |
        (id == info.defaultButton ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    Window *b = winsys::CreateWindowObject("BUTTON", label, bstyle, bx, 70, 75,
                                           23, box, nullptr, id);
    bx += 85;
    if (id == info.defaultButton) {
      defButton = b;
    }
  }
  box->defId = info.defaultButton;
  Window *previousPopup = nullptr;
  bool ownerWasEnabled = false;
  if (ownerTop != nullptr) {
    previousPopup = ownerTop->lastActivePopup;
    ownerTop->lastActivePopup = box;
    // The owner may already be disabled by another modal window, so its state is saved and put
    // back, not simply set to enabled.
    ownerWasEnabled = ownerTop->enabled;
    ownerTop->enabled = false;
  }
  Window *oldFocus = winsys::FocusWindow();
  box->visible = true;
  winsys::FocusControl(defButton);
  winsys::CurrentPresenter()->Changed(box);

  winsys::RunModalLoop(box);

  int answer = 0;
  if (FromHandle(box) != nullptr) {
    answer = box->result;
    // Cleared before destruction, so that BoxDlgProc ignores any command arriving while the window
    // goes away.
    box->box = nullptr;
    winsys::DestroyWindowObject(box);
  }
  winsys::TranscriptBox(info, answer);
  if (FromHandle(ownerTop) != nullptr) {
    ownerTop->enabled = ownerWasEnabled;
    ownerTop->lastActivePopup = previousPopup;
  }
  // The control that had the focus may have been destroyed while the loop ran, so its handle is
  // checked first.
  if (FromHandle(oldFocus) != nullptr) {
    winsys::SetFocusWindow(oldFocus);
  }
  winsys::CurrentPresenter()->Changed(nullptr);
  return answer;
}

} // namespace w16
