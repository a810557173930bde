// The window system's dialogs: templates, the dialog manager's keys and
// clicks, modal loops of message boxes (timers keep running, input to the
// owner is lost), timers on the virtual clock, and callbacks that throw.
#include "platform/platform.h"
#include "platform/winsys/testing.h"
#include "platform/winsys/winsys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace wt = winsys::testing;

namespace {

struct Item {
  int id;
  std::string cls; // "BUTTON", "EDIT", "STATIC" or a class name
  std::string text;
  DWORD style;
};

std::vector<BYTE> MakeTemplate(const std::vector<Item> &items) {
  std::vector<BYTE> b;
  auto w = [&b](unsigned v) {
    b.push_back(static_cast<BYTE>(v & 0xFF));
    b.push_back(static_cast<BYTE>((v >> 8) & 0xFF));
  };
  auto s = [&b](const std::string &t) {
    b.insert(b.end(), t.begin(), t.end());
    b.push_back(0);
  };
  const DWORD style = WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_SETFONT;
  w(style & 0xFFFF);
  w(style >> 16);
  b.push_back(static_cast<BYTE>(items.size()));
  w(10), w(10), w(200), w(100);
  s(""), s(""), s("Test");
  w(8), s("MS Sans Serif");
  int y = 0;
  for (const Item &i : items) {
    w(5), w(static_cast<unsigned>(y)), w(50), w(12),
        w(static_cast<unsigned>(i.id));
    const DWORD st = WS_CHILD | WS_VISIBLE | i.style;
    w(st & 0xFFFF);
    w(st >> 16);
    if (i.cls == "BUTTON") {
      b.push_back(0x80);
    } else if (i.cls == "EDIT") {
      b.push_back(0x81);
    } else if (i.cls == "STATIC") {
      b.push_back(0x82);
    } else {
      s(i.cls);
    }
    s(i.text);
    b.push_back(0);
    y += 14;
  }
  return b;
}

std::vector<int> g_commands;
bool g_initResult = true;
std::string g_editAtCancel; // control 11's text when the dialog closed

BOOL TestProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) {
    return g_initResult ? TRUE : FALSE;
  }
  if (message == WM_COMMAND) {
    g_commands.push_back(wParam);
    if (wParam == IDCANCEL) {
      HWND edit = GetDlgItem(hDlg, 11);
      g_editAtCancel = edit != nullptr ? wt::Text(edit) : "";
      EndDialog(hDlg, 7);
    }
    return TRUE;
  }
  return FALSE;
}

using Step = std::function<void(HWND)>;

// Runs a dialog from the template; each step acts once the queue is empty
// (so it sees what the step before it caused); then the script closes it.
int RunDialog(const std::vector<BYTE> &tpl, std::vector<Step> steps) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 1024);
  std::memcpy(GlobalLock(block), tpl.data(), tpl.size());
  GlobalUnlock(block);
  std::size_t next = 0;
  wt::OnDialogIdle([&](HWND dlg) {
    if (next < steps.size()) {
      steps[next++](dlg);
      return true;
    }
    return false;
  });
  const int result = DialogBoxIndirect(nullptr, block, nullptr, TestProc);
  wt::OnDialogIdle(nullptr);
  GlobalFree(block);
  EXPECT_EQ(next, steps.size()) << "the dialog ended before every step ran";
  return result;
}

LRESULT RecorderProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(hwnd, message, wParam, lParam);
}

class WinsysDialog : public ::testing::Test {
protected:
  void SetUp() override {
    wt::Reset();
    g_commands.clear();
    g_initResult = true;
    static bool registered = false;
    if (!registered) {
      WNDCLASS wc{};
      wc.lpfnWndProc = RecorderProc;
      wc.lpszClassName = "Gauge";
      wc.cbWndExtra = 4;
      ASSERT_NE(RegisterClass(&wc), 0);
      registered = true;
    }
  }
};

const std::vector<Item> kForm = {
    {10, "STATIC", "&Name:", 0},
    {11, "EDIT", "", WS_TABSTOP | WS_BORDER},
    {12, "BUTTON", "&Keep", WS_TABSTOP | BS_AUTOCHECKBOX},
    {1, "BUTTON", "&Go", WS_TABSTOP | BS_DEFPUSHBUTTON},
    {3, "BUTTON", "&Close", WS_TABSTOP | BS_PUSHBUTTON},
    {13, "gauge", "", 0},   // registered as "Gauge"
    {14, "Nowhere", "", 0}, // no such class: left out
};

TEST_F(WinsysDialog, TemplateBuildsControlsInOrderAndFocusesFirstTabStop) {
  RunDialog(
      MakeTemplate(kForm), {[](HWND dlg) {
        EXPECT_EQ(wt::Text(dlg), "Test");
        EXPECT_NE(GetDlgItem(dlg, 13), nullptr) << "class names ignore case";
        EXPECT_EQ(GetDlgItem(dlg, 14), nullptr);
        EXPECT_EQ(wt::Text(GetDlgItem(dlg, 12)), "&Keep");
        EXPECT_EQ(GetFocus(), GetDlgItem(dlg, 11));
        EXPECT_EQ(GetParent(GetDlgItem(dlg, 11)), dlg);
        EXPECT_EQ(
            LOWORD(static_cast<DWORD>(SendMessage(dlg, DM_GETDEFID, 0, 0))), 1);
      }});
  // Without TRUE from the dialog procedure the focus is left alone.
  g_initResult = false;
  RunDialog(MakeTemplate(kForm),
            {[](HWND dlg) { EXPECT_NE(GetFocus(), GetDlgItem(dlg, 11)); }});
}

TEST_F(WinsysDialog, TabMovesInTemplateOrderSkippingHiddenAndDisabled) {
  RunDialog(MakeTemplate(kForm), {[](HWND dlg) {
                                    EnableWindow(GetDlgItem(dlg, 12), FALSE);
                                    wt::Key(GetFocus(), VK_TAB, '\t');
                                  },
                                  [](HWND dlg) {
                                    EXPECT_EQ(GetFocus(), GetDlgItem(dlg, 1));
                                    ShowWindow(GetDlgItem(dlg, 3), SW_HIDE);
                                    wt::Key(GetFocus(), VK_TAB, '\t');
                                  },
                                  [](HWND dlg) {
                                    EXPECT_EQ(GetFocus(), GetDlgItem(dlg, 11))
                                        << "wraps around";
                                    // Shift+Tab goes back.
                                    wt::Key(GetFocus(), VK_SHIFT);
                                    wt::SetKeyDown(VK_SHIFT, true);
                                    wt::Key(GetFocus(), VK_TAB, '\t');
                                  },
                                  [](HWND dlg) {
                                    wt::SetKeyDown(VK_SHIFT, false);
                                    EXPECT_EQ(GetFocus(), GetDlgItem(dlg, 1));
                                  }});
}

// A focused control that is disabled hands the focus on, as a dialog
// manager does: to the default button, else to the next tab stop.
TEST_F(WinsysDialog, DisablingTheFocusedControlHandsTheFocusOn) {
  RunDialog(MakeTemplate(kForm), {[](HWND dlg) {
              SendMessage(dlg, DM_SETDEFID, 3, 0);
              SetFocus(GetDlgItem(dlg, 1));
              EnableWindow(GetDlgItem(dlg, 1), FALSE);
              EXPECT_EQ(GetFocus(), GetDlgItem(dlg, 3)) << "the default";
              EnableWindow(GetDlgItem(dlg, 3), FALSE);
              EXPECT_EQ(GetFocus(), GetDlgItem(dlg, 11))
                  << "no default to take it: the next tab stop";
              // Keys still reach the dialog.
              wt::Key(GetFocus(), VK_ESCAPE, 0x1B);
            }});
  EXPECT_EQ(g_commands, std::vector<int>{IDCANCEL});
}

TEST_F(WinsysDialog, EnterPressesTheDefaultButtonAndEscCancels) {
  const int result = RunDialog(
      MakeTemplate(kForm),
      {[](HWND dlg) { wt::Key(GetDlgItem(dlg, 11), VK_RETURN, '\r'); },
       [](HWND dlg) {
         EXPECT_EQ(g_commands, std::vector<int>{1});
         SendMessage(dlg, DM_SETDEFID, 3, 0);
         wt::Key(GetDlgItem(dlg, 11), VK_RETURN, '\r');
       },
       [](HWND dlg) {
         EXPECT_EQ(g_commands, (std::vector<int>{1, 3}));
         wt::Key(GetDlgItem(dlg, 11), VK_ESCAPE, 0x1B);
       }});
  EXPECT_EQ(result, 7);
  EXPECT_EQ(g_commands.back(), IDCANCEL);
}

TEST_F(WinsysDialog, CloseBoxSendsCancel) {
  wt::SetScript("close-box\n");
  EXPECT_EQ(RunDialog(MakeTemplate(kForm), {}), 7);
  EXPECT_EQ(g_commands, std::vector<int>{IDCANCEL});
  EXPECT_EQ(wt::Transcript().find("nothing left to do"), std::string::npos);
}

TEST_F(WinsysDialog, EnterOnAFocusedPushButtonPressesThatButton) {
  RunDialog(MakeTemplate(kForm),
            {[](HWND dlg) {
               SetFocus(GetDlgItem(dlg, 3));
               wt::Key(GetFocus(), VK_RETURN, '\r');
             },
             [](HWND) { EXPECT_EQ(g_commands, std::vector<int>{3}); }});
}

TEST_F(WinsysDialog, MnemonicsPressButtonsAndLabelsFocusTheirField) {
  RunDialog(MakeTemplate(kForm),
            {[](HWND dlg) {
               // In the edit field a plain letter is typed, Alt+letter
               // presses.
               wt::Key(GetDlgItem(dlg, 11), 'G', 'g');
               wt::Key(GetDlgItem(dlg, 11), 'K', 'k', true);
             },
             [](HWND dlg) {
               EXPECT_EQ(wt::Text(GetDlgItem(dlg, 11)), "g");
               EXPECT_EQ(SendDlgItemMessage(dlg, 12, BM_GETCHECK, 0, 0), 1);
               EXPECT_EQ(g_commands, std::vector<int>{12});
               // Outside the edit field the letter alone is enough.
               wt::Key(GetFocus(), 'G', 'g');
             },
             [](HWND dlg) {
               EXPECT_EQ(g_commands, (std::vector<int>{12, 1}));
               SetFocus(GetDlgItem(dlg, 1));
               wt::Key(GetFocus(), 'N', 'n', true);
             },
             [](HWND dlg) { EXPECT_EQ(GetFocus(), GetDlgItem(dlg, 11)); }});
}

TEST_F(WinsysDialog, CheckBoxTogglesOnClickAndSpace) {
  RunDialog(MakeTemplate(kForm),
            {[](HWND dlg) { wt::Click(GetDlgItem(dlg, 12)); },
             [](HWND dlg) {
               EXPECT_EQ(SendDlgItemMessage(dlg, 12, BM_GETCHECK, 0, 0), 1);
               EXPECT_EQ(GetFocus(), GetDlgItem(dlg, 12));
               wt::Key(GetFocus(), VK_SPACE, ' ');
             },
             [](HWND dlg) {
               EXPECT_EQ(SendDlgItemMessage(dlg, 12, BM_GETCHECK, 0, 0), 0);
               // A disabled box does not change; the click goes to the
               // dialog.
               EnableWindow(GetDlgItem(dlg, 12), FALSE);
               wt::Click(GetDlgItem(dlg, 12));
             },
             [](HWND dlg) {
               EXPECT_EQ(SendDlgItemMessage(dlg, 12, BM_GETCHECK, 0, 0), 0);
               EXPECT_EQ(g_commands, (std::vector<int>{12, 12}));
             }});
}

TEST_F(WinsysDialog, EditKeepsToItsLimitAndEdits) {
  RunDialog(MakeTemplate(kForm),
            {[](HWND dlg) {
               SendDlgItemMessage(dlg, 11, EM_LIMITTEXT, 4, 0);
               for (char c : std::string("abcdef")) {
                 wt::Key(GetDlgItem(dlg, 11), c - 32, c);
               }
             },
             [](HWND dlg) {
               EXPECT_EQ(wt::Text(GetDlgItem(dlg, 11)), "abcd");
               wt::Key(GetDlgItem(dlg, 11), VK_BACK, '\b');
               wt::Key(GetDlgItem(dlg, 11), VK_HOME);
               wt::Key(GetDlgItem(dlg, 11), VK_DELETE);
             },
             [](HWND dlg) {
               EXPECT_EQ(wt::Text(GetDlgItem(dlg, 11)), "bc");
               char buf[3];
               EXPECT_EQ(GetDlgItemText(dlg, 11, buf, sizeof buf), 2);
               EXPECT_STREQ(buf, "bc");
               EXPECT_EQ(GetDlgItemText(dlg, 11, buf, 2), 1) << "cut to fit";
               EXPECT_STREQ(buf, "b");
             }});
}

TEST_F(WinsysDialog, HeldAnswerLetsTheClockRunAndTheBoxIsOwned) {
  wt::SetScript("OK after 1200\n");
  RunDialog(MakeTemplate(kForm), {[](HWND dlg) {
              const DWORD start = wt::Now();
              EXPECT_EQ(MessageBox(dlg, "wait", "T", MB_OK), IDOK);
              EXPECT_EQ(wt::Now() - start, 1200u);
              EXPECT_EQ(GetLastActivePopup(dlg), dlg) << "the box is gone";
              EXPECT_TRUE(wt::Enabled(dlg)) << "the owner is enabled again";
            }});
  EXPECT_NE(wt::Transcript().find("owner: dialog\n"), std::string::npos);
}

// A dialog procedure that counts ticks and records the active popup.
std::vector<bool> g_ticksWithPopup;
BOOL TickProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_TIMER) {
    g_ticksWithPopup.push_back(GetLastActivePopup(hDlg) != hDlg);
    return TRUE;
  }
  if (message == WM_COMMAND && wParam == IDCANCEL) {
    EndDialog(hDlg, 0);
  }
  return message == WM_INITDIALOG;
}

TEST_F(WinsysDialog, TimersTickInsideTheBoxLoopWhileInputToTheOwnerIsLost) {
  g_ticksWithPopup.clear();
  wt::SetScript("OK after 1200\n");
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 1024);
  const auto tpl = MakeTemplate(kForm);
  std::memcpy(GlobalLock(block), tpl.data(), tpl.size());
  GlobalUnlock(block);
  int steps = 0;
  wt::OnDialogIdle([&](HWND dlg) {
    if (steps++ > 0) {
      return false;
    }
    SetTimer(dlg, 0, 500, nullptr);
    wt::Click(GetDlgItem(dlg, 12)); // queued before the box opens
    MessageBox(dlg, "wait", "T", MB_OK);
    EXPECT_EQ(SendDlgItemMessage(dlg, 12, BM_GETCHECK, 0, 0), 0)
        << "a click on the disabled owner is lost";
    return true;
  });
  DialogBoxIndirect(nullptr, block, nullptr, TickProc);
  wt::OnDialogIdle(nullptr);
  GlobalFree(block);
  EXPECT_EQ(g_ticksWithPopup, (std::vector<bool>{true, true}));
}

TEST_F(WinsysDialog, TimersOnTheVirtualClock) {
  HWND meter = wt::CreateControl("Gauge", 5, 10, 10);
  wt::DispatchAll(); // the first paint
  const UINT id = SetTimer(meter, 0, 500, nullptr);
  EXPECT_NE(id, 0u) << "a window's timer of id 0 still gets a non-zero value";
  MSG m;
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  wt::AdvanceClock(499);
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  wt::AdvanceClock(2000);
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_TIMER);
  EXPECT_EQ(m.hwnd, meter);
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE))
      << "one tick however long it was late";
  EXPECT_TRUE(KillTimer(meter, id));
  EXPECT_EQ(wt::TimerCount(), 0u);
  wt::FailTimers(true);
  EXPECT_EQ(SetTimer(meter, 0, 500, nullptr), 0u);
}

// On the real clock the queue first asks the cheap coarse clock whether the
// earliest timer can be due yet: a look that begins at or after the due
// time must still find the tick, and none before it may.
TEST_F(WinsysDialog, TimersOnTheRealClockComeWhenDue) {
  HWND meter = wt::CreateControl("Gauge", 5, 10, 10);
  wt::DispatchAll(); // the first paint
  wt::UseVirtualClock(false);
  // Looks before the tick, over all intervals: a loaded machine may let a
  // short one fall due before the first look, but not all three.
  int looks = 0;
  for (const UINT interval : {UINT{1}, UINT{7}, UINT{30}}) {
    const DWORD set = winsys::Now();
    const UINT id = SetTimer(meter, 0, interval, nullptr);
    const DWORD due = set + interval;
    MSG m;
    for (;;) {
      const DWORD before = winsys::Now();
      if (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
        break;
      }
      ++looks;
      ASSERT_LT(static_cast<std::int32_t>(before - due), 0)
          << "a look at " << before << " missed the tick due at " << due;
      ASSERT_LT(static_cast<std::int32_t>(before - set), 5000) << "no tick";
    }
    EXPECT_EQ(m.message, WM_TIMER);
    EXPECT_GE(static_cast<std::int32_t>(m.time - due), 0) << "came early";
    KillTimer(meter, id);
  }
  EXPECT_GT(looks, 0);
  wt::UseVirtualClock(true);
}

// The queue skips its looks for paint and timers while nothing can have
// changed; these are the changes that must end the skipping.
TEST_F(WinsysDialog, QueueOrderHoldsAfterEmptyPeeks) {
  HWND gauge = wt::CreateControl("Gauge", 5, 10, 10);
  HWND parent = GetParent(gauge);
  wt::DispatchAll(); // the first paint
  MSG m;
  SetTimer(gauge, 1, 1000, nullptr);
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  SetTimer(gauge, 2, 100, nullptr); // due before the one already set
  wt::AdvanceClock(100);
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_TIMER);
  EXPECT_EQ(m.wParam, 2u);
  KillTimer(gauge, 2);
  wt::AdvanceClock(899);
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  wt::AdvanceClock(1);
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 1u);

  // Posted, then paint, then timers.
  wt::AdvanceClock(1000);
  InvalidateRect(gauge, nullptr, FALSE);
  PostMessage(gauge, WM_USER + 1, 0, 0);
  std::vector<UINT> order;
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
    order.push_back(m.message);
    DispatchMessage(&m);
  }
  EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_PAINT, WM_TIMER}));

  // A window in need of paint under a hidden parent waits for the parent.
  ShowWindow(parent, SW_HIDE);
  InvalidateRect(gauge, nullptr, FALSE);
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  ShowWindow(parent, SW_SHOW);
  bool gaugePainted = false;
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
    gaugePainted = gaugePainted || (m.message == WM_PAINT && m.hwnd == gauge);
    DispatchMessage(&m);
  }
  EXPECT_TRUE(gaugePainted);
}

// A whole run appends the transcript to its file and keeps nothing of it in
// memory; a test that reads it back gets the same bytes as the file.
// A member extracted under the transcript's name takes the name by a
// rename: the member keeps its bytes, and the transcript stops.
TEST_F(WinsysDialog, ATranscriptReplacedByAnotherFileIsNotWrittenTo) {
  const std::string path = ::testing::TempDir() + "winsys_replaced.txt";
  const std::string other = path + ".member";
  std::remove(path.c_str());
  winsys::SetTranscriptFile(path);
  winsys::TranscriptLine("[status] before");
  {
    std::ofstream out(other, std::ios::binary);
    out << "member bytes";
  }
  ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
  winsys::TranscriptLine("[status] after");
  MessageBox(nullptr, "Done.", "Tarvik Self-Extractor", MB_OK);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), "member bytes");
  winsys::SetTranscriptFile("");
  std::remove(path.c_str());
}

TEST_F(WinsysDialog, TranscriptGoesToTheFileAndStaysInMemoryOnlyForTests) {
  const std::string path = ::testing::TempDir() + "winsys_transcript.txt";
  std::remove(path.c_str());
  winsys::SetTranscriptFile(path);
  auto fileText = [&path] {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  };

  winsys::KeepTranscript(false);
  winsys::TranscriptLine("[status] Unzipping A.TXT");
  MessageBox(nullptr, "Done.", "Tarvik Self-Extractor", MB_OK);
  const std::string run = fileText();
  EXPECT_NE(run.find("[status] Unzipping A.TXT\n[box]\n"), std::string::npos)
      << run;
  EXPECT_NE(run.find("text:\nDone.\n[end]\n"), std::string::npos) << run;
  EXPECT_EQ(wt::Transcript(), "") << "nothing held in memory";

  std::remove(path.c_str());
  winsys::SetTranscriptFile(path); // made again at the start of a run
  wt::ClearTranscript();           // a test asks for it
  winsys::TranscriptLine("[status] Unzipping B.TXT");
  MessageBox(nullptr, "Done.", "Tarvik Self-Extractor", MB_OK);
  EXPECT_NE(wt::Transcript().find("[status] Unzipping B.TXT\n[box]"),
            std::string::npos);
  EXPECT_EQ(wt::Transcript(), fileText());
  winsys::SetTranscriptFile("");
  std::remove(path.c_str());
}

TEST_F(WinsysDialog, SendAndPostReachTheWindowProcedure) {
  HWND edit = wt::CreateControl("EDIT", 5, 100, 12);
  SetWindowText(edit, "abc");
  wt::DispatchAll(); // the first paint
  char buf[10];
  EXPECT_EQ(GetWindowText(edit, buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "abc");
  PostMessage(edit, WM_CHAR, 'x', 0);
  EXPECT_EQ(wt::Text(edit), "abc") << "posted: not yet";
  EXPECT_GE(wt::DispatchAll(), 1); // the character, then its repaint
  EXPECT_EQ(wt::Text(edit), "abcx");
  EXPECT_EQ(SendMessage(edit, WM_GETDLGCODE, 0, 0) & DLGC_WANTCHARS,
            DLGC_WANTCHARS);
}

LRESULT ThrowingProc(HWND, UINT message, WPARAM, LPARAM) {
  if (message == WM_USER + 5) {
    throw std::runtime_error("boom");
  }
  return 0;
}

TEST_F(WinsysDialog, ExceptionFromAWindowProcedureEndsTheProgramCleanly) {
  WNDCLASS wc{};
  wc.lpfnWndProc = ThrowingProc;
  wc.lpszClassName = "Thrower";
  RegisterClass(&wc);
  HWND w = wt::CreateControl("Thrower", 1, 10, 10);
  EXPECT_EXIT(SendMessage(w, WM_USER + 5, 0, 0), ::testing::ExitedWithCode(2),
              "internal error: boom");
}

} // namespace

namespace {

TEST_F(WinsysDialog, TypedTextKeepsItsSpacesAndATrigger) {
  // "type" runs to the end of the line, spaces and all; a trigger at the
  // end is not part of the text even when its letters occur in it.
  wt::SetScript("type 11 a  tad at 50\nwait 100\n");
  RunDialog(MakeTemplate(kForm), {});
  EXPECT_EQ(g_editAtCancel, "a  tad");
  EXPECT_EQ(wt::Now(), 100u) << "the wait let the clock run";
}

} // namespace
