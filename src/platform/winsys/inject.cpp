// Input as the hardware brings it: clicks, keys and characters posted to
// the queue the way a mouse and a keyboard would deliver them.
#include "platform/winsys/winsys.h"

namespace winsys {

namespace {
void PostInput(Window *w, UINT m, WPARAM wp, LPARAM lp) {
  Post(MSG{w, m, wp, lp, Now(), {0, 0}});
}
Window *ClickTarget(Window *w) {
  // A disabled or hidden control lets the click through to its dialog.
  while (w->parent != nullptr && (!w->enabled || !w->visible)) {
    w = w->parent;
  }
  return w;
}
} // namespace

void InjectClick(Window *w) {
  Window *t = ClickTarget(w);
  PostInput(t, WM_LBUTTONDOWN, 1, MAKELONG(2, 2));
  PostInput(t, WM_LBUTTONUP, 0, MAKELONG(2, 2));
}

void InjectCaptionClick(Window *w) {
  PostInput(w, WM_NCLBUTTONDOWN, 2, 0); // on the caption
  PostInput(w, WM_NCLBUTTONUP, 2, 0);
}

void InjectSystemMenuClick(Window *w) {
  PostInput(w, WM_NCLBUTTONDOWN, 3, 0); // on the system-menu box
  PostInput(w, WM_NCLBUTTONUP, 3, 0);
}

void InjectMouseMove(Window *w) {
  PostInput(w, WM_MOUSEMOVE, 0, 0);
}

int CharVk(char c) {
  if (c >= 'a' && c <= 'z') {
    return c - 32;
  }
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ') {
    return c;
  }
  return 0xBA;
}

void InjectKey(Window *target, int vk, char ch, bool alt) {
  // Our keyboard's scan code (bits 16-23) is the character the key makes.
  const LPARAM down =
      MAKELONG(1, static_cast<BYTE>(ch)) | (alt ? (1 << 29) : 0);
  if (alt) {
    PostInput(target, WM_SYSKEYDOWN, VK_MENU, MAKELONG(1, 0) | (1 << 29));
  }
  PostInput(target, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, static_cast<WPARAM>(vk),
            down);
  PostInput(target, alt ? WM_SYSKEYUP : WM_KEYUP, static_cast<WPARAM>(vk),
            down | kKeyUpBits);
  if (alt) {
    PostInput(target, WM_KEYUP, VK_MENU, MAKELONG(1, 0) | kKeyUpBits);
  }
}

void InjectChar(Window *target, char ch, bool released) {
  PostInput(target, WM_CHAR, static_cast<BYTE>(ch),
            MAKELONG(1, 0) | (released ? kKeyUpBits : 0));
}

} // namespace winsys
