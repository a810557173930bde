// Tests of the win32 binding that need the real Windows API, run under Wine:
// what system code sees through the 16-bit layer (message numbers and
// parameters, the dialog built from a Windows 3.x template, timers, the DOS
// services). Prints one line per failed check; exit code 0 when all pass.
#include "common/dos_decoder_cases.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

int FileLayerFailures(const std::string &folder, bool longNames);

namespace {

int g_failures = 0;

#define CHECK(condition)                                                       \
  do {                                                                         \
    if (!(condition)) {                                                        \
      std::printf("FAILED %s:%d: %s\n", __FILE__, __LINE__, #condition);       \
      ++g_failures;                                                            \
    }                                                                          \
  } while (0)

// ---- The dialog from a Windows 3.x template ---------------------------------

// Writes the 16-bit in-memory template: header, then the items.
struct TemplateWriter {
  BYTE bytes[1024] = {};
  std::size_t at = 0;
  void Byte(unsigned v) { bytes[at++] = static_cast<BYTE>(v); }
  void Word(unsigned v) {
    Byte(v & 0xFF);
    Byte(v >> 8);
  }
  void Dword(DWORD v) {
    Word(v & 0xFFFF);
    Word(v >> 16);
  }
  void Text(const char *s) {
    while (*s != '\0') {
      Byte(static_cast<unsigned char>(*s++));
    }
    Byte(0);
  }
  void Item(int x, int y, int cx, int cy, int id, DWORD style, int cls,
            const char *className, const char *text) {
    Word(x);
    Word(y);
    Word(cx);
    Word(cy);
    Word(id);
    Dword(style);
    if (cls != 0) {
      Byte(cls);
    } else {
      Text(className);
    }
    Text(text);
    Byte(0);
  }
};

constexpr UINT kProbe = WM_USER + 7;

struct Seen {
  int initDialog = 0;
  int commandId = -1;
  LPARAM commandLParam = -1;
  int timerTicks = 0;
  int ticksAfterKill = 0;
  bool killed = false;
  UINT timerToken = 0;
  WORD meterWord = 0;
  int meterCreated = 0;
  bool done = false;
} g_seen;

LRESULT Probe(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) {
    ++g_seen.meterCreated;
    SetWindowWord(hwnd, 0, 1234);
    return 0;
  }
  if (message == kProbe) {
    return GetWindowWord(hwnd, 0) + wParam; // our numbering reaches us
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

BOOL TestDlgProc(HWND dlg, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
  case WM_INITDIALOG: {
    ++g_seen.initDialog;
    char text[64] = {};
    GetDlgItemText(dlg, 10, text, sizeof text);
    CHECK(std::strcmp(text, "&Push") == 0);
    GetDlgItemText(dlg, 12, text, sizeof text);
    CHECK(std::strcmp(text, "Caf\xe9") == 0); // ANSI text kept
    // Button and edit messages in their Windows 3.x numbers.
    SendDlgItemMessage(dlg, 11, BM_SETCHECK, 1, 0);
    CHECK(SendDlgItemMessage(dlg, 11, BM_GETCHECK, 0, 0) == 1);
    SendDlgItemMessage(dlg, 13, EM_LIMITTEXT, 5, 0);
    SetDlgItemText(dlg, 13, "abcdefgh");
    // EM_LIMITTEXT limits typing, not WM_SETTEXT: the text stays whole.
    GetDlgItemText(dlg, 13, text, sizeof text);
    CHECK(std::strcmp(text, "abcdefgh") == 0);
    // The same numbers go unchanged to a class of ours.
    CHECK(SendDlgItemMessage(dlg, 14, kProbe, 6, 0) == 1240);
    CHECK(GetDlgItem(dlg, 14) != nullptr);
    // The dialog's own DM_ messages.
    SendMessage(dlg, DM_SETDEFID, 10, 0);
    CHECK(LOWORD(static_cast<DWORD>(SendMessage(dlg, DM_GETDEFID, 0, 0))) ==
          10);
    g_seen.timerToken = SetTimer(dlg, 0, 30, nullptr);
    CHECK(g_seen.timerToken != 0);
    PostMessage(dlg, WM_COMMAND, 77, MAKELONG(0, 5));
    return TRUE;
  }
  case WM_COMMAND:
    if (wParam == 77) {
      g_seen.commandId = wParam;
      g_seen.commandLParam = lParam;
    }
    return TRUE;
  case WM_TIMER:
    if (g_seen.killed) {
      g_seen.ticksAfterKill += wParam == 0 ? 1 : 0;
    } else if (++g_seen.timerTicks == 2) {
      // The value SetTimer gave back stops the timer.
      CHECK(KillTimer(dlg, g_seen.timerToken) == 1);
      g_seen.killed = true;
      SetTimer(dlg, 5, 300, nullptr);
    }
    if (wParam == 5) {
      KillTimer(dlg, g_seen.timerToken); // already gone: harmless
      EndDialog(dlg, 42);
    }
    return TRUE;
  default:
    return FALSE;
  }
}

void TestDialog(HINSTANCE instance) {
  WNDCLASS wc{};
  wc.lpfnWndProc = Probe;
  wc.cbWndExtra = 4;
  wc.hInstance = instance;
  wc.lpszClassName = "Probe";
  CHECK(RegisterClass(&wc) != 0);

  TemplateWriter t;
  t.Dword(WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT);
  t.Byte(5);
  t.Word(10);
  t.Word(10);
  t.Word(150);
  t.Word(80);
  t.Text("");
  t.Text("");
  t.Text("Binding test");
  t.Word(8);
  t.Text("MS Sans Serif");
  t.Item(5, 5, 50, 14, 10, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON,
         DLG_CLASS_BUTTON, nullptr, "&Push");
  t.Item(5, 22, 80, 10, 11, WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX,
         DLG_CLASS_BUTTON, nullptr, "Tick");
  t.Item(5, 35, 60, 8, 12, WS_CHILD | WS_VISIBLE, DLG_CLASS_STATIC, nullptr,
         "Caf\xe9");
  t.Item(5, 45, 60, 12, 13, WS_CHILD | WS_VISIBLE | WS_BORDER, DLG_CLASS_EDIT,
         nullptr, "");
  t.Item(5, 60, 60, 12, 14, WS_CHILD | WS_VISIBLE, 0, "probe", "");

  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 1024);
  CHECK(block != nullptr);
  std::memcpy(GlobalLock(block), t.bytes, t.at);
  GlobalUnlock(block);
  const int result = DialogBoxIndirect(instance, block, nullptr, TestDlgProc);
  GlobalFree(block);
  CHECK(result == 42);
  CHECK(g_seen.initDialog == 1);
  CHECK(g_seen.meterCreated == 1);
  CHECK(g_seen.commandId == 77);
  CHECK(HIWORD(static_cast<DWORD>(g_seen.commandLParam)) == 5);
  CHECK(g_seen.timerTicks == 2);
  CHECK(g_seen.ticksAfterKill == 0);

  // A damaged template never reaches the dialog manager.
  HGLOBAL tiny = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 8);
  BYTE *p = static_cast<BYTE *>(GlobalLock(tiny));
  p[4] = 40; // 40 controls in an 8-byte block
  GlobalUnlock(tiny);
  CHECK(DialogBoxIndirect(instance, tiny, nullptr, TestDlgProc) == -1);
  GlobalFree(tiny);
}

// ---- DOS services
// -------------------------------------------------------------

DOSREGS Call(WORD ax, void *dsdx = nullptr, WORD bx = 0, WORD cx = 0,
             WORD dx = 0) {
  DOSREGS r{};
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  r.dsdx = dsdx;
  r.dssi = dsdx;
  r.carry = 1;
  DOS3Call(&r);
  return r;
}

void TestDos(const std::string &folder) {
  // Long-name open: create, write, seek, read, time, close.
  std::string path = folder + "\\A long name.txt";
  DOSREGS r = Call(DOS_LFN_OPEN, path.data(), 0x0042, 0, 0x0012);
  CHECK(r.carry == 0);
  CHECK(r.cx == 2); // created
  const WORD handle = r.ax;
  char data[] = "0123456789";
  r = Call(DOS_WRITE << 8, data, handle, 10);
  CHECK(r.carry == 0 && r.ax == 10);
  r = Call((DOS_SEEK << 8) | 0, nullptr, handle, 0, 4);
  CHECK(r.carry == 0 && r.ax == 4 && r.dx == 0);
  r = Call(DOS_WRITE << 8, nullptr, handle, 0); // cut here
  CHECK(r.carry == 0 && r.ax == 0);
  r = Call((DOS_SEEK << 8) | 2, nullptr, handle, 0, 0);
  CHECK(r.ax == 4);
  r = Call((DOS_SEEK << 8) | 0, nullptr, handle, 0, 1);
  char back[8] = {};
  r = Call(DOS_READ << 8, back, handle, 8);
  CHECK(r.carry == 0 && r.ax == 3 && std::memcmp(back, "123", 3) == 0);
  DOSREGS t{};
  t.ax = 0x5701;
  t.bx = handle;
  t.cx = (10 << 11) | (30 << 5) | 4;          // 10:30:08
  t.dx = ((2021 - 1980) << 9) | (3 << 5) | 4; // 2021-03-04
  Int21h(&t);
  CHECK(t.carry == 0);
  t.ax = 0x5700;
  Int21h(&t);
  CHECK(t.cx == ((10 << 11) | (30 << 5) | 4));
  CHECK(t.dx == (((2021 - 1980) << 9) | (3 << 5) | 4));
  r = Call(DOS_CLOSE << 8, nullptr, handle);
  CHECK(r.carry == 0);
  r = Call(DOS_CLOSE << 8, nullptr, handle);
  CHECK(r.carry == 1 && r.ax == DOSERR_INVALID_HANDLE);

  // Opening a missing file, plain and long.
  std::string missing = folder + "\\missing.txt";
  r = Call(DOS_OPEN << 8, missing.data());
  CHECK(r.carry == 1 && r.ax == DOSERR_FILE_NOT_FOUND);
  r = Call(DOS_LFN_OPEN, missing.data(), 0x0040, 0, 0x0001);
  CHECK(r.carry == 1 && r.ax == DOSERR_FILE_NOT_FOUND);

  // Folders: made, made again (access denied, as DOS says), missing parent.
  std::string sub = folder + "\\sub";
  CHECK(Call(DOS_LFN_MKDIR, sub.data()).carry == 0);
  r = Call(DOS_LFN_MKDIR, sub.data());
  CHECK(r.carry == 1 && r.ax == DOSERR_ACCESS_DENIED);
  std::string orphan = folder + "\\no\\such";
  r = Call(DOS_MKDIR << 8, orphan.data());
  CHECK(r.carry == 1 && r.ax == DOSERR_PATH_NOT_FOUND);

  // Finding: a file is found, a folder only when the mask allows it.
  LFNFINDDATA found{};
  DOSREGS f{};
  f.ax = DOS_LFN_FIND_FIRST;
  f.cx = 0x0000;
  f.dsdx = path.data();
  f.esdi = &found;
  f.carry = 1;
  DOS3Call(&f);
  CHECK(f.carry == 0);
  CHECK(std::strcmp(found.longName, "A long name.txt") == 0);
  CHECK(found.sizeLow == 4);
  DOSREGS close{};
  close.ax = DOS_LFN_FIND_CLOSE;
  close.bx = f.ax;
  DOS3Call(&close);
  CHECK(close.carry == 0);
  f.dsdx = sub.data();
  f.carry = 1;
  DOS3Call(&f);
  CHECK(f.carry == 1);

  // Device names open nothing, whatever the case or extension; only the
  // last name of a path counts (a folder of that name is a folder: here a
  // missing one).
  const char *devices[] = {"CON",  "nul.txt", "Aux",    "com1.dat",
                           "LPT9", "prn .x",  "CONOUT$"};
  for (const char *name : devices) {
    std::string p = folder + "\\" + name;
    r = Call(DOS_LFN_OPEN, p.data(), 0x0042, 0, 0x0012);
    CHECK(r.carry == 1 && r.ax == DOSERR_ACCESS_DENIED);
    r = Call(DOS_CREATE << 8, p.data());
    CHECK(r.carry == 1);
    std::string inside = folder + "\\" + name + "\\file.txt";
    r = Call(DOS_OPEN << 8, inside.data());
    CHECK(r.carry == 1 && r.ax == DOSERR_PATH_NOT_FOUND);
  }
  // A colon past the drive names a stream of a file: never made.
  for (const char *name : {"a:b.txt", "x.txt:evil", "x.txt::$DATA"}) {
    std::string p = folder + "\\" + name;
    r = Call(DOS_LFN_OPEN, p.data(), 0x0042, 0, 0x0012);
    CHECK(r.carry == 1 && r.ax == DOSERR_PATH_NOT_FOUND);
    r = Call(DOS_LFN_MKDIR, p.data());
    CHECK(r.carry == 1 && r.ax == DOSERR_PATH_NOT_FOUND);
  }
  // Names that merely begin like a device are files.
  const char *files[] = {"CONSOLE.txt", "com10", "LPT0", "nul_"};
  for (const char *name : files) {
    std::string p = folder + "\\" + name;
    r = Call(DOS_LFN_OPEN, p.data(), 0x0042, 0, 0x0012);
    CHECK(r.carry == 0);
    Call(DOS_CLOSE << 8, nullptr, r.ax);
  }

  // The volume query of C: reports the long-name functions.
  char root[] = "C:\\";
  char fs[16] = {};
  DOSREGS v{};
  v.ax = DOS_LFN_VOLUME_INFO;
  v.dsdx = root;
  v.esdi = fs;
  v.cx = sizeof fs;
  v.carry = 1;
  Int21h(&v);
  CHECK(v.carry == 0);
  CHECK((v.bx & DOS_FS_LFN_APIS) != 0);
  CHECK(v.cx > 12);

  // Short and long forms of a path.
  char shortForm[260] = {};
  DOSREGS n{};
  n.ax = DOS_LFN_PATH_NAME;
  n.cx = 1;
  n.dssi = path.data();
  n.esdi = shortForm;
  n.carry = 1;
  DOS3Call(&n);
  CHECK(n.carry == 0);
  CHECK(std::strchr(shortForm, ' ') == nullptr);
  char longForm[260] = {};
  n.cx = 2;
  n.dssi = shortForm;
  n.esdi = longForm;
  DOS3Call(&n);
  CHECK(n.carry == 0);
  CHECK(_stricmp(longForm, path.c_str()) == 0);

  // Changing the drive and the folder; the current drive is the folder's.
  CHECK(Call(DOS_LFN_CHDIR, sub.data()).carry == 0);
  r = Call(DOS_CHDIR << 8, orphan.data());
  CHECK(r.carry == 1 && r.ax == DOSERR_PATH_NOT_FOUND);
  const WORD drive = static_cast<WORD>((folder[0] & ~0x20) - 'A');
  r = Call(DOS_SELECT_DRIVE << 8, nullptr, 0, 0, drive);
  CHECK(r.carry == 0 && (r.ax & 0xFF) == 26);
  r = Call(DOS_GET_DRIVE << 8);
  CHECK(r.carry == 0 && (r.ax & 0xFF) == drive);

  // What the register decoder refuses before any call, as on every binding.
  const WORD held = Call(DOS_LFN_OPEN, path.data(), 0x0042, 0, 0x0001).ax;
  for (const auto &c : decodertest::kDecoderCases) {
    DOSREGS d{};
    d.ax = c.ax;
    d.bx = c.onHandle ? held : c.bx;
    d.cx = c.cx;
    d.dx = c.dx;
    d.dsdx = d.dssi = path.data();
    d.esdi = shortForm;
    d.carry = (c.ax >> 8) == DOS_LFN_GROUP ? 1 : 0;
    DOS3Call(&d);
    if (d.carry != 1 || d.ax != c.error) {
      std::printf("FAILED decoder case: %s (carry %u, AX %04X)\n", c.what,
                  d.carry, d.ax);
      ++g_failures;
    }
  }
  CHECK(Call(DOS_CLOSE << 8, nullptr, held).carry == 0);
}

// A file opened for reading only: every read and seek gives what the file
// holds at the DOS position (also across 32 KB, should the binding ever
// read ahead), and a write through another handle of the same file is
// seen by the next read.
void TestReadsAndSeeks(const std::string &folder) {
  constexpr unsigned kSize = 100000;
  static char pattern[kSize];
  for (unsigned i = 0; i < kSize; ++i) {
    pattern[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  }
  std::string path = folder + "\\ahead.bin";
  DOSREGS r = Call(DOS_CREATE << 8, path.data());
  CHECK(r.carry == 0);
  WORD writer = r.ax;
  for (unsigned at = 0; at < kSize; at += 50000) {
    r = Call(DOS_WRITE << 8, pattern + at, writer, 50000);
    CHECK(r.carry == 0 && r.ax == 50000);
  }
  r = Call(DOS_OPEN << 8, path.data()); // read only
  CHECK(r.carry == 0);
  const WORD reader = r.ax;
  const auto seek = [&](unsigned origin, long offset) {
    const auto bits = static_cast<unsigned long>(offset);
    return Call(static_cast<WORD>((DOS_SEEK << 8) | origin), nullptr, reader,
                static_cast<WORD>(bits >> 16), static_cast<WORD>(bits));
  };
  const auto position = [&] {
    DOSREGS p = seek(1, 0);
    return p.carry == 0 ? (static_cast<long>(p.dx) << 16) | p.ax : -1L;
  };
  // (seek origin, offset, bytes asked, DOS position expected before the
  // read, bytes expected): small reads, 2 KB reads over a block's end,
  // seeks within a block and beyond it from every origin, the end.
  struct Step {
    unsigned origin;
    long offset;
    WORD count;
    long at;
    WORD got;
  };
  const Step steps[] = {
      {0, 0, 4, 0, 4},
      {1, 0, 26, 4, 26},
      {1, 10, 2048, 40, 2048},
      {1, -2000, 2048, 88, 2048},
      {0, 32000, 2048, 32000, 2048},
      {1, 0, 2048, 34048, 2048},
      {0, 5, 30, 5, 30},
      {2, -100, 2048, kSize - 100, 100},
      {1, 0, 10, kSize, 0},
      {0, 65000, 40000, 65000, 35000},
      {0, 99990, 4, 99990, 4},
      {1, -99994, 3, 0, 3},
  };
  static char got[40000];
  for (const Step &step : steps) {
    r = seek(step.origin, step.offset);
    CHECK(r.carry == 0);
    CHECK(((static_cast<long>(r.dx) << 16) | r.ax) == step.at);
    r = Call(DOS_READ << 8, got, reader, step.count);
    CHECK(r.carry == 0 && r.ax == step.got);
    CHECK(std::memcmp(got, pattern + step.at, step.got) == 0);
    CHECK(position() == step.at + step.got);
  }
  // A seek before the start fails and leaves the position as it was.
  r = seek(0, 60000);
  r = Call(DOS_READ << 8, got, reader, 8);
  r = seek(1, -70000);
  CHECK(r.carry == 1 && r.ax == 25);
  CHECK(position() == 60008);
  r = Call(DOS_READ << 8, got, reader, 8);
  CHECK(r.carry == 0 && r.ax == 8 && std::memcmp(got, pattern + 60008, 8) == 0);
  // Another handle changes bytes the reader has read ahead.
  Call(DOS_SEEK << 8, nullptr, writer, 0, 60016);
  r = Call(DOS_WRITE << 8, const_cast<char *>("CHANGED"), writer, 7);
  CHECK(r.carry == 0 && r.ax == 7);
  r = Call(DOS_READ << 8, got, reader, 10);
  CHECK(r.carry == 0 && r.ax == 10);
  CHECK(std::memcmp(got, "CHANGED", 7) == 0 &&
        std::memcmp(got + 7, pattern + 60023, 3) == 0);
  CHECK(position() == 60026);
  // A write on the reader itself is refused and changes nothing.
  r = Call(DOS_WRITE << 8, got, reader, 4);
  CHECK(r.carry == 1);
  CHECK(position() == 60026);
  CHECK(Call(DOS_CLOSE << 8, nullptr, reader).carry == 0);
  CHECK(Call(DOS_CLOSE << 8, nullptr, writer).carry == 0);
}

void TestKernel() {
  // The version word a 16-bit program sees on this system.
  CHECK((GetVersion() & 0xFFFF) == 0x5F03);
  char name[262] = {};
  CHECK(GetModuleFileName(GetModuleHandle(nullptr), name, 262) > 0);
  CHECK(std::strstr(name, ".exe") != nullptr ||
        std::strstr(name, ".EXE") != nullptr);
  CHECK(GetModuleFileName(GetModuleHandle(nullptr), name, 5) == 4);
  CHECK(std::strlen(name) == 4);
  CHECK(HandleValue(LoadLibrary("NO-SUCH-LIBRARY.DLL")) < 32);
  char windows[262] = {};
  CHECK(GetWindowsDirectory(windows, 251) > 0);
  // The environment block: NUL-terminated strings ending with an empty one.
  const char *env = GetDOSEnvironment();
  bool sawMarker = false;
  for (const char *p = env; *p != '\0'; p += std::strlen(p) + 1) {
    sawMarker = sawMarker || std::strcmp(p, "TV_BINDING_MARK=1") == 0;
  }
  CHECK(sawMarker);
  // OEM and ANSI: 0x82 in code page 437 is e acute, 0xE9 in 1252.
  char text[] = "\x82t\x82";
  OemToAnsi(text, text);
  CHECK(std::strcmp(text, "\xe9t\xe9") == 0);
  AnsiToOem(text, text);
  CHECK(std::strcmp(text, "\x82t\x82") == 0);
  char buffer[32];
  wsprintf(buffer, "%d/%ld", 70000, 70000L); // %d is a 16-bit value
  CHECK(std::strcmp(buffer, "4464/70000") == 0);
}

BOOL ThrowingDlgProc(HWND, UINT message, WPARAM, LPARAM) {
  if (message == WM_INITDIALOG) {
    throw AbortUnwind{2}; // nothing of ours catches it on this stack
  }
  return FALSE;
}

// An exception that reaches a Win32 callback ends the program there, with
// exit code 0 and a line on standard error; it never unwinds through Win32.
int ThrowInCallback(HINSTANCE instance) {
  TemplateWriter t;
  t.Dword(WS_POPUP | WS_CAPTION | DS_MODALFRAME);
  t.Byte(0);
  for (int i = 0; i < 4; ++i) {
    t.Word(20);
  }
  t.Text("");
  t.Text("");
  t.Text("Throws");
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 1024);
  std::memcpy(GlobalLock(block), t.bytes, t.at);
  GlobalUnlock(block);
  DialogBoxIndirect(instance, block, nullptr, ThrowingDlgProc);
  std::printf("still running after the callback\n");
  return 3;
}

} // namespace

// The binding's own start-up is not used: the tests drive the binding
// directly.
int main(int argc, char **argv) {
  if (argc == 2 && std::strcmp(argv[1], "--throw-in-callback") == 0) {
    return ThrowInCallback(GetModuleHandle(nullptr));
  }
  if (argc < 2) {
    std::printf("usage: binding-tests FOLDER\n");
    return 2;
  }
  TestKernel();
  TestDos(argv[1]);
  TestReadsAndSeeks(argv[1]);
  TestDialog(GetModuleHandle(nullptr));
  g_failures += FileLayerFailures(argv[1], true);
  g_failures += FileLayerFailures(argv[1], false);
  std::printf("%s: %d failed checks\n", g_failures == 0 ? "PASSED" : "FAILED",
              g_failures);
  return g_failures == 0 ? 0 : 1;
}
