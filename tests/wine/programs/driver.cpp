// The test driver: runs beside the stub in the same Wine session, finds its
// windows, reads what they show, presses their buttons and types into them.
// One command per run; what it sees goes to standard output as UTF-8 in the
// transcript form of the tests. Every wait is bounded; a command that times
// out prints "[timeout] ..." and exits with 1.
//
//   driver wait-dialog MS         the main dialog's caption and controls
//   driver dump                   the same, without waiting
//   driver box ANSWER MS          waits for a message box, prints it, and
//                                 presses the button named ANSWER (none: -)
//   driver no-box MS              exits 1 when a message box shows up in MS
//   driver click ID               presses a button of the dialog
//   driver set-text ID TEXT       replaces the text of a control
//   driver type ID TEXT           types TEXT over the whole text of a field
//   driver set-check ID 0|1       sets a check box
//   driver key VK                 presses a key in the control with focus
//   driver wait-visible ID MS     waits until a control is visible
//   driver wait-gone MS           waits until the dialog has ended
//   driver caption-point          screen point in the dialog's caption
//   driver meter                  what the screen shows of the meter: the
//                                 width of its done part and a checksum of
//                                 its pixels
//   driver item-point ID          screen point in the middle of a control
//   driver focus                  the id of the control with the focus
//                                 (0: the dialog itself or none)
//   driver env NAME               an environment entry as Windows sees it
//   driver short-path PATH        the short form of a path
//   driver profile-set SECTION KEY VALUE|-   writes (or deletes) a WIN.INI
//                                 entry
//   driver resources PATH         what the system reads of a program's
//                                 icon and version record
//   driver hold PATH MS           opens PATH shared with no one, prints
//                                 "held", and keeps it open until its
//                                 standard input ends or MS pass
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kTitle[] = L"Tarvik Self-Extractor";

std::string Utf8(const std::wstring &text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0,
                                      nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr,
                        nullptr);
  out.resize(out.size() - 1);
  return out;
}

std::wstring Wide(const char *text) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
  out.resize(out.size() - 1);
  return out;
}

// Text of a window of another process, without risking a hang.
std::wstring TextOf(HWND hwnd) {
  wchar_t buffer[2048] = {};
  DWORD_PTR result = 0;
  ::SendMessageTimeoutW(hwnd, WM_GETTEXT, 2048,
                        reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG,
                        2000, &result);
  return buffer;
}

std::wstring ClassOf(HWND hwnd) {
  wchar_t name[64] = {};
  ::GetClassNameW(hwnd, name, 64);
  return name;
}

bool StartsWith(const std::wstring &text, const std::wstring &prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

struct WindowSearch {
  bool dialog;
  HWND found;
};

// EnumWindows calls back with the system's calling convention, which a
// lambda only has on 64-bit Windows.
BOOL CALLBACK MatchWindow(HWND hwnd, LPARAM data) {
  auto *s = reinterpret_cast<WindowSearch *>(data);
  if (!::IsWindowVisible(hwnd) || ClassOf(hwnd) != L"#32770") {
    return TRUE;
  }
  const std::wstring caption = TextOf(hwnd);
  const bool isDialog = StartsWith(caption, std::wstring(kTitle) + L" [");
  const bool isBox = caption == kTitle;
  if ((s->dialog && isDialog) || (!s->dialog && isBox)) {
    s->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

// The main dialog: its caption is the title, a space and the file name in
// brackets. A message box carries the title alone.
HWND FindWindowWith(bool dialog) {
  WindowSearch search{dialog, nullptr};
  ::EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND WaitFor(bool dialog, DWORD ms) {
  const ULONGLONG end = ::GetTickCount64() + ms;
  for (;;) {
    if (HWND hwnd = FindWindowWith(dialog)) {
      return hwnd;
    }
    if (::GetTickCount64() >= end) {
      return nullptr;
    }
    ::Sleep(50);
  }
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> out;
  for (HWND child = ::GetWindow(parent, GW_CHILD); child != nullptr;
       child = ::GetWindow(child, GW_HWNDNEXT)) {
    out.push_back(child);
  }
  return out;
}

const char *Kind(HWND hwnd) {
  const std::wstring name = ClassOf(hwnd);
  if (::lstrcmpiW(name.c_str(), L"Button") == 0) {
    const LONG style = ::GetWindowLongW(hwnd, GWL_STYLE) & 0x0F;
    if (style == BS_AUTOCHECKBOX || style == BS_CHECKBOX) {
      return "checkbox";
    }
    return style == BS_DEFPUSHBUTTON ? "default-button" : "button";
  }
  if (::lstrcmpiW(name.c_str(), L"Edit") == 0) {
    return "edit";
  }
  if (::lstrcmpiW(name.c_str(), L"Static") == 0) {
    return "static";
  }
  return "custom";
}

void DumpDialog(HWND dialog) {
  std::printf("[dialog]\ncaption: %s\n", Utf8(TextOf(dialog)).c_str());
  RECT client{};
  ::GetClientRect(dialog, &client);
  RECT window{};
  ::GetWindowRect(dialog, &window);
  std::printf("window: %ld %ld %ld %ld\n", window.left, window.top,
              window.right - window.left, window.bottom - window.top);
  std::printf("client: %ld %ld\n", client.right, client.bottom);
  for (HWND child : Children(dialog)) {
    RECT r{};
    ::GetWindowRect(child, &r);
    POINT origin{r.left, r.top};
    ::ScreenToClient(dialog, &origin);
    const char *kind = Kind(child);
    std::printf("control %d %s %s %s", ::GetDlgCtrlID(child), kind,
                ::IsWindowVisible(child) ? "visible" : "hidden",
                ::IsWindowEnabled(child) ? "enabled" : "disabled");
    if (std::string(kind) == "checkbox") {
      DWORD_PTR state = 0;
      ::SendMessageTimeoutW(child, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 2000,
                            &state);
      std::printf(" %s", state == BST_CHECKED ? "checked" : "unchecked");
    }
    std::printf(" at %ld %ld %ld %ld class=%s text=%s\n", origin.x, origin.y,
                r.right - r.left, r.bottom - r.top,
                Utf8(ClassOf(child)).c_str(), Utf8(TextOf(child)).c_str());
  }
  std::printf("[end]\n");
}

// The pixels of a rectangle of a device context, as 32-bit values.
std::vector<DWORD> Pixels(HDC source, int x, int y, int w, int h) {
  HDC memory = ::CreateCompatibleDC(source);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void *bits = nullptr;
  HBITMAP bitmap =
      ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = ::SelectObject(memory, bitmap);
  ::BitBlt(memory, 0, 0, w, h, source, x, y, SRCCOPY);
  ::GdiFlush();
  const auto *p = static_cast<const DWORD *>(bits);
  std::vector<DWORD> out(p, p + static_cast<std::size_t>(w) * h);
  ::SelectObject(memory, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  return out;
}

// Which standard icon a message box shows. Icon handles do not cross
// processes, so the icon is recognised by its pixels: what the screen shows
// in the icon control against each system icon drawn on the same
// background.
const char *IconOf(HWND box) {
  for (HWND child : Children(box)) {
    if (::lstrcmpiW(ClassOf(child).c_str(), L"Static") != 0 ||
        (::GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON ||
        !::IsWindowVisible(child)) {
      continue;
    }
    DWORD_PTR icon = 0;
    ::SendMessageTimeoutW(child, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 2000,
                          &icon);
    if (icon == 0) {
      return "none";
    }
    RECT r{};
    ::GetWindowRect(child, &r);
    const int w = ::GetSystemMetrics(SM_CXICON);
    const int h = ::GetSystemMetrics(SM_CYICON);
    HDC screen = ::GetDC(nullptr);
    const std::vector<DWORD> shown = Pixels(screen, r.left, r.top, w, h);
    const struct {
      LPCSTR id;
      const char *name;
    } icons[] = {{IDI_HAND, "hand"},
                 {IDI_QUESTION, "question"},
                 {IDI_EXCLAMATION, "exclamation"},
                 {IDI_ASTERISK, "asterisk"}};
    const char *best = "other";
    std::size_t bestDiff = shown.size() / 20 + 1; // at most 5 % may differ
    for (const auto &i : icons) {
      HDC memory = ::CreateCompatibleDC(screen);
      HBITMAP bitmap = ::CreateCompatibleBitmap(screen, w, h);
      HGDIOBJ old = ::SelectObject(memory, bitmap);
      const DWORD corner = shown[0];
      HBRUSH brush = ::CreateSolidBrush(
          RGB((corner >> 16) & 0xFF, (corner >> 8) & 0xFF, corner & 0xFF));
      RECT all{0, 0, w, h};
      ::FillRect(memory, &all, brush);
      ::DeleteObject(brush);
      ::DrawIconEx(memory, 0, 0, ::LoadIconA(nullptr, i.id), w, h, 0, nullptr,
                   DI_NORMAL);
      const std::vector<DWORD> drawn = Pixels(memory, 0, 0, w, h);
      ::SelectObject(memory, old);
      ::DeleteObject(bitmap);
      ::DeleteDC(memory);
      std::size_t diff = 0;
      for (std::size_t k = 0; k < shown.size(); ++k) {
        diff += (shown[k] & 0xFFFFFF) != (drawn[k] & 0xFFFFFF) ? 1 : 0;
      }
      if (diff < bestDiff) {
        bestDiff = diff;
        best = i.name;
      }
    }
    ::ReleaseDC(nullptr, screen);
    return best;
  }
  return "none";
}

std::wstring WithoutAmpersand(const std::wstring &text) {
  std::wstring out;
  for (wchar_t c : text) {
    if (c != L'&') {
      out += c;
    }
  }
  return out;
}

int Box(const char *answer, DWORD ms) {
  HWND box = WaitFor(false, ms);
  if (box == nullptr) {
    std::printf("[timeout] no message box\n");
    return 1;
  }
  ::Sleep(200); // let it finish laying itself out
  HWND dialog = FindWindowWith(true);
  HWND owner = ::GetWindow(box, GW_OWNER);
  std::wstring text;
  struct Button {
    HWND hwnd;
    LONG x;
    std::wstring label;
    bool isDefault;
  };
  std::vector<Button> buttons;
  for (HWND child : Children(box)) {
    if (!::IsWindowVisible(child)) {
      continue;
    }
    const std::wstring cls = ClassOf(child);
    if (::lstrcmpiW(cls.c_str(), L"Button") == 0) {
      RECT r{};
      ::GetWindowRect(child, &r);
      const LONG style = ::GetWindowLongW(child, GWL_STYLE) & 0x0F;
      buttons.push_back({child, r.left, WithoutAmpersand(TextOf(child)),
                         style == BS_DEFPUSHBUTTON});
    } else if (::lstrcmpiW(cls.c_str(), L"Static") == 0 &&
               (::GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON) {
      if (!TextOf(child).empty()) {
        text = TextOf(child);
      }
    }
  }
  for (std::size_t i = 1; i < buttons.size(); ++i) {
    for (std::size_t j = i; j > 0 && buttons[j].x < buttons[j - 1].x; --j) {
      std::swap(buttons[j], buttons[j - 1]);
    }
  }
  std::printf("[box]\nowner: %s\ncaption: %s\nicon: %s\nbuttons:",
              owner != nullptr && owner == dialog ? "dialog" : "none",
              Utf8(TextOf(box)).c_str(), IconOf(box));
  HWND press = nullptr;
  const std::wstring wanted = Wide(answer);
  for (const Button &b : buttons) {
    std::printf(" %s%s", Utf8(b.label).c_str(), b.isDefault ? "*" : "");
    if (b.label == wanted) {
      press = b.hwnd;
    }
  }
  RECT window{};
  ::GetWindowRect(box, &window);
  std::printf("\nanswer: %s\nwindow: %ld %ld %ld %ld\ntext:\n%s\n[end]\n",
              answer, window.left, window.top, window.right - window.left,
              window.bottom - window.top, Utf8(text).c_str());
  std::fflush(stdout);
  if (wanted == L"-") {
    return 0;
  }
  if (press == nullptr) {
    std::printf("[error] no button %s\n", answer);
    return 1;
  }
  ::PostMessageW(press, BM_CLICK, 0, 0);
  // Returns once the box has gone, so that the next command cannot meet it.
  const ULONGLONG end = ::GetTickCount64() + 10000;
  while (::IsWindow(box) && ::IsWindowVisible(box)) {
    if (::GetTickCount64() >= end) {
      std::printf("[timeout] the box stayed open\n");
      return 1;
    }
    ::Sleep(20);
  }
  return 0;
}

HWND DialogOrFail() {
  HWND dialog = FindWindowWith(true);
  if (dialog == nullptr) {
    std::printf("[error] no dialog\n");
  }
  return dialog;
}

HWND ItemOrFail(const char *id) {
  HWND dialog = DialogOrFail();
  if (dialog == nullptr) {
    return nullptr;
  }
  HWND item = ::GetDlgItem(dialog, std::atoi(id));
  if (item == nullptr) {
    std::printf("[error] no control %s\n", id);
  }
  return item;
}

// The program's icons as Explorer counts them, the colour in the middle of
// its first icon at 32 pixels, and its version record through the
// system's version calls.
int Resources(const std::wstring &path) {
  std::printf("icons: %u\n",
              ::ExtractIconExW(path.c_str(), -1, nullptr, nullptr, 0));
  HMODULE module =
      ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module != nullptr) {
    auto icon = static_cast<HICON>(
        ::LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, 0));
    ICONINFO info{};
    if (icon != nullptr && ::GetIconInfo(icon, &info)) {
      HDC dc = ::CreateCompatibleDC(nullptr);
      HGDIOBJ old = ::SelectObject(dc, info.hbmColor);
      const COLORREF c = ::GetPixel(dc, 16, 16);
      ::SelectObject(dc, old);
      ::DeleteDC(dc);
      std::printf("icon32: %02x%02x%02x\n", GetRValue(c), GetGValue(c),
                  GetBValue(c));
      ::DeleteObject(info.hbmColor);
      ::DeleteObject(info.hbmMask);
      ::DestroyIcon(icon);
    }
    ::FreeLibrary(module);
  }
  DWORD handle = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &handle);
  std::vector<BYTE> block(size);
  if (size == 0 ||
      !::GetFileVersionInfoW(path.c_str(), 0, size, block.data())) {
    std::printf("version: none\n");
    return 0;
  }
  void *value = nullptr;
  UINT length = 0;
  if (::VerQueryValueW(block.data(), L"\\", &value, &length) &&
      length >= sizeof(VS_FIXEDFILEINFO)) {
    const auto *fixed = static_cast<const VS_FIXEDFILEINFO *>(value);
    std::printf("version: %u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS),
                LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                LOWORD(fixed->dwFileVersionLS));
  }
  for (const wchar_t *key :
       {L"CompanyName", L"FileDescription", L"ProductName", L"FileVersion"}) {
    const std::wstring query =
        std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
    if (::VerQueryValueW(block.data(), query.c_str(), &value, &length)) {
      std::printf("%s: %s\n", Utf8(key).c_str(),
                  Utf8(static_cast<const wchar_t *>(value)).c_str());
    }
  }
  return 0;
}

// Reads standard input until it ends.
DWORD WINAPI ReadToTheEnd(LPVOID) {
  char byte = 0;
  DWORD got = 0;
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  while (::ReadFile(in, &byte, 1, &got, nullptr) && got != 0) {
  }
  return 0;
}

int Run(int argc, char **argv) {
  if (argc < 2) {
    std::printf("[error] no command\n");
    return 2;
  }
  const std::string command = argv[1];
  auto ms = [&](int i) {
    return static_cast<DWORD>(argc > i ? std::strtoul(argv[i], nullptr, 10)
                                       : 10000);
  };
  if (command == "wait-dialog" || command == "dump") {
    HWND dialog =
        command == "dump" ? FindWindowWith(true) : WaitFor(true, ms(2));
    if (dialog == nullptr) {
      std::printf("[timeout] no dialog\n");
      return 1;
    }
    ::Sleep(100);
    DumpDialog(dialog);
    return 0;
  }
  if (command == "box" && argc >= 3) {
    return Box(argv[2], ms(3));
  }
  if (command == "no-box") {
    if (HWND box = WaitFor(false, ms(2))) {
      std::printf("[error] unexpected message box\n");
      (void)box;
      return Box("-", 1000) == 0 ? 1 : 1;
    }
    return 0;
  }
  if (command == "click" && argc >= 3) {
    HWND item = ItemOrFail(argv[2]);
    return item != nullptr && ::PostMessageW(item, BM_CLICK, 0, 0) ? 0 : 1;
  }
  if (command == "set-text" && argc >= 4) {
    HWND item = ItemOrFail(argv[2]);
    const std::wstring text = Wide(argv[3]);
    DWORD_PTR result = 0;
    return item != nullptr &&
                   ::SendMessageTimeoutW(item, WM_SETTEXT, 0,
                                         reinterpret_cast<LPARAM>(text.c_str()),
                                         SMTO_ABORTIFHUNG, 2000, &result)
               ? 0
               : 1;
  }
  if (command == "type" && argc >= 4) {
    // Selects the whole text, then types over it one character at a time,
    // through the dialog's own message loop; waits until it shows.
    HWND item = ItemOrFail(argv[2]);
    if (item == nullptr) {
      return 1;
    }
    const std::wstring text = Wide(argv[3]);
    DWORD_PTR result = 0;
    ::SendMessageTimeoutW(item, EM_SETSEL, 0, -1, SMTO_ABORTIFHUNG, 2000,
                          &result);
    for (wchar_t c : text) {
      ::PostMessageW(item, WM_CHAR, c, 1);
    }
    const ULONGLONG end = ::GetTickCount64() + 10000;
    while (TextOf(item) != text) {
      if (::GetTickCount64() >= end) {
        std::printf("[timeout] typed text not shown\n");
        return 1;
      }
      ::Sleep(50);
    }
    return 0;
  }
  if (command == "set-check" && argc >= 4) {
    HWND item = ItemOrFail(argv[2]);
    DWORD_PTR result = 0;
    const WPARAM state = std::atoi(argv[3]) != 0 ? BST_CHECKED : BST_UNCHECKED;
    return item != nullptr &&
                   ::SendMessageTimeoutW(item, BM_SETCHECK, state, 0,
                                         SMTO_ABORTIFHUNG, 2000, &result)
               ? 0
               : 1;
  }
  if (command == "key" && argc >= 3) {
    HWND dialog = DialogOrFail();
    if (dialog == nullptr) {
      return 1;
    }
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    ::GetGUIThreadInfo(::GetWindowThreadProcessId(dialog, nullptr), &info);
    HWND target = info.hwndFocus != nullptr ? info.hwndFocus : dialog;
    const auto vk = static_cast<WPARAM>(std::strtoul(argv[2], nullptr, 0));
    ::PostMessageW(target, WM_KEYDOWN, vk, 1);
    ::PostMessageW(target, WM_KEYUP, vk, static_cast<LPARAM>(0xC0000001u));
    return 0;
  }
  if (command == "wait-visible" && argc >= 3) {
    const ULONGLONG end = ::GetTickCount64() + ms(3);
    for (;;) {
      HWND dialog = FindWindowWith(true);
      HWND item = dialog != nullptr ? ::GetDlgItem(dialog, std::atoi(argv[2]))
                                    : nullptr;
      if (item != nullptr && ::IsWindowVisible(item)) {
        return 0;
      }
      if (::GetTickCount64() >= end) {
        std::printf("[timeout] control %s not visible\n", argv[2]);
        return 1;
      }
      ::Sleep(50);
    }
  }
  if (command == "wait-gone") {
    const ULONGLONG end = ::GetTickCount64() + ms(2);
    while (FindWindowWith(true) != nullptr) {
      if (::GetTickCount64() >= end) {
        std::printf("[timeout] dialog still open\n");
        return 1;
      }
      ::Sleep(50);
    }
    return 0;
  }
  if (command == "meter") {
    // Read from the screen, not the window: what the user sees.
    HWND item = ItemOrFail("201");
    if (item == nullptr) {
      return 1;
    }
    RECT r{};
    ::GetWindowRect(item, &r);
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    if (w <= 0 || h < 4) {
      std::printf("[error] no meter to read\n");
      return 1;
    }
    HDC screen = ::GetDC(nullptr);
    const std::vector<DWORD> shown = Pixels(screen, r.left, r.top, w, h);
    ::ReleaseDC(nullptr, screen);
    // The done part's background is the highlight colour; the row just
    // inside the bottom edge holds no text.
    const COLORREF done = ::GetSysColor(COLOR_HIGHLIGHT);
    const DWORD want =
        (GetRValue(done) << 16) | (GetGValue(done) << 8) | GetBValue(done);
    int width = 0;
    for (int x = 0; x < w; ++x) {
      width +=
          (shown[static_cast<std::size_t>(h - 3) * w + x] & 0xFFFFFF) == want;
    }
    DWORD sum = 0;
    for (DWORD p : shown) {
      sum = sum * 31 + (p & 0xFFFFFF);
    }
    std::printf("done: %d of %d\npixels: %08lx\n", width, w,
                static_cast<unsigned long>(sum));
    return 0;
  }
  if (command == "item-point" && argc >= 3) {
    HWND item = ItemOrFail(argv[2]);
    if (item == nullptr) {
      return 1;
    }
    RECT r{};
    ::GetWindowRect(item, &r);
    std::printf("%ld %ld\n", (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    return 0;
  }
  if (command == "focus") {
    HWND dialog = DialogOrFail();
    if (dialog == nullptr) {
      return 1;
    }
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    ::GetGUIThreadInfo(::GetWindowThreadProcessId(dialog, nullptr), &info);
    const bool child =
        info.hwndFocus != nullptr && ::GetParent(info.hwndFocus) == dialog;
    std::printf("%d\n", child ? ::GetDlgCtrlID(info.hwndFocus) : 0);
    return 0;
  }
  if (command == "caption-point") {
    HWND dialog = DialogOrFail();
    if (dialog == nullptr) {
      return 1;
    }
    RECT window{};
    ::GetWindowRect(dialog, &window);
    const int frame = ::GetSystemMetrics(SM_CYDLGFRAME);
    const int caption = ::GetSystemMetrics(SM_CYCAPTION);
    std::printf("%ld %ld\n", window.left + 40,
                window.top + frame + caption / 2);
    return 0;
  }
  if (command == "env" && argc >= 3) {
    wchar_t value[1024] = {};
    ::GetEnvironmentVariableW(Wide(argv[2]).c_str(), value, 1024);
    std::printf("%s\n", Utf8(value).c_str());
    return 0;
  }
  if (command == "short-path" && argc >= 3) {
    wchar_t value[MAX_PATH + 1] = {};
    if (::GetShortPathNameW(Wide(argv[2]).c_str(), value, MAX_PATH + 1) == 0) {
      return 1;
    }
    std::printf("%s\n", Utf8(value).c_str());
    return 0;
  }
  if (command == "profile-set" && argc >= 5) {
    const std::wstring value = Wide(argv[4]);
    const BOOL ok =
        ::WriteProfileStringW(Wide(argv[2]).c_str(), Wide(argv[3]).c_str(),
                              value == L"-" ? nullptr : value.c_str());
    ::WriteProfileStringW(nullptr, nullptr, nullptr); // flush
    return ok ? 0 : 1;
  }
  if (command == "resources" && argc >= 3) {
    return Resources(Wide(argv[2]));
  }
  if (command == "hold" && argc >= 4) {
    HANDLE file =
        ::CreateFileW(Wide(argv[2]).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      std::printf("[error] cannot open %s: %lu\n", argv[2], ::GetLastError());
      return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    // The end of standard input releases the file; a thread reads it so
    // that the wait stays bounded.
    HANDLE reader =
        ::CreateThread(nullptr, 0, ReadToTheEnd, nullptr, 0, nullptr);
    ::WaitForSingleObject(reader, ms(3));
    ::CloseHandle(file);
    return 0;
  }
  std::printf("[error] unknown command %s\n", command.c_str());
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  const int rc = Run(argc, argv);
  std::fflush(stdout);
  return rc;
}
