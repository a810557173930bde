// The busy message pump: what it drops, what it dispatches, and the abort
// question for input aimed at the dialog.
#include "ui_test_support.h"

namespace {

using namespace uitest;

// Goes up only when CountingProc receives a message, so a test can tell a message the pump
// dispatched from one it dropped. SetUp sets it back to zero.
int g_userMessages = 0;
LRESULT CountingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= WM_USER || message == WM_RBUTTONDOWN || message == WM_KEYUP) {
    ++g_userMessages;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

// Gives each test a dialog with an edit field, plus a separate window of class Counter whose
// procedure counts what reaches it.
class UiPump : public UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    // SetUp runs before each test, but a window class stays registered for the whole process, so
    // registration happens once.
    static bool registered = false;
    if (!registered) {
      WNDCLASS wc{};
      wc.lpfnWndProc = CountingProc;
      wc.lpszClassName = "Counter";
      RegisterClass(&wc);
      registered = true;
    }
    g_userMessages = 0;
    edit_ = wt::CreateControl("EDIT", ID_FOLDER, 100, 12);
    // The base SetUp leaves g_hDlg null, so the edit field's parent has to be put there before a
    // test can aim input at the dialog.
    g_hDlg = GetParent(edit_);
    other_ = wt::CreateControl("Counter", 5, 20, 20);
    // Handles the messages left from creating the windows, so that each test's pump meets only
    // what the test queued.
    wt::DispatchAll();
  }
  int Questions() { return Count("Abort unzip operation?"); }
  HWND edit_ = nullptr;
  HWND other_ = nullptr;
};

TEST_F(UiPump, EmptyQueueReturnsAtOnce) {
  EXPECT_EQ(PumpBusyMessages(), 0);
  EXPECT_EQ(Questions(), 0);
}

TEST_F(UiPump, InputAimedAtTheDialogAsksAndTheAnswerDecides) {
  struct Case {
    const char *name;
    std::function<void(HWND dlg, HWND edit)> input;
    const char *answer;
    WORD expected;
  } cases[] = {
      {"caption, No", [](HWND d, HWND) { wt::CaptionClick(d); }, "No", 0},
      {"caption, Yes", [](HWND d, HWND) { wt::CaptionClick(d); }, "Yes", 1},
      {"click on a control", [](HWND, HWND e) { wt::Click(e); }, "Yes", 1},
      {"key in the edit field", [](HWND, HWND e) { wt::Key(e, 'A', 'a'); },
       "No", 0},
      {"character with bit 31 set",
       [](HWND, HWND e) { wt::Char(e, 'a', true); }, "Yes", 1},
  };
  for (const Case &c : cases) {
    // Questions() counts over the whole transcript, so without this the second case would already
    // find two.
    wt::ClearTranscript();
    wt::SetScript(std::string(c.answer) + "\n");
    c.input(g_hDlg, edit_);
    EXPECT_EQ(PumpBusyMessages(), c.expected) << c.name;
    EXPECT_EQ(Questions(), 1) << c.name;
    EXPECT_NE(wt::Transcript().find("owner: dialog\ncaption: Tarvik "
                                    "Self-Extractor\nicon: question\n"
                                    "buttons: Yes No*\n"),
              std::string::npos)
        << c.name;
    // Pumps until nothing more asks for an abort, so leftovers of a case answered Yes don't reach
    // the next one.
    while (PumpBusyMessages() != 0) {
    }
    wt::DispatchAll();
  }
  // This holds for the No answers too: the key that raised the question is used up, not delivered
  // afterwards.
  EXPECT_EQ(wt::Text(edit_), "") << "nothing was typed";
}

TEST_F(UiPump, InputQueuedBehindTheQuestionIsLostToTheDisabledDialog) {
  wt::SetScript("No\nNo\n");
  wt::CaptionClick(g_hDlg);
  wt::Key(edit_, 'A', 'a');
  EXPECT_EQ(PumpBusyMessages(), 0);
  EXPECT_TRUE(wt::QueueEmpty()) << "the box's own loop took the rest";
  EXPECT_EQ(PumpBusyMessages(), 0);
  EXPECT_EQ(Questions(), 1);
  EXPECT_EQ(wt::Text(edit_), "");
}

TEST_F(UiPump, DroppedWithoutAQuestion) {
  struct Case {
    const char *name;
    std::function<void(HWND edit, HWND other)> input;
  } cases[] = {
      {"character with bit 31 clear",
       [](HWND e, HWND) { wt::Char(e, 'a', false); }},
      {"click on another window", [](HWND, HWND o) { wt::Click(o); }},
      {"key for another window", [](HWND, HWND o) { wt::Key(o, 'A', 'a'); }},
  };
  for (const Case &c : cases) {
    c.input(edit_, other_);
    EXPECT_EQ(PumpBusyMessages(), 0) << c.name;
    EXPECT_TRUE(wt::QueueEmpty()) << c.name;
  }
  // The transcript is not cleared between cases, so this one check covers all three.
  EXPECT_EQ(Questions(), 0);
  EXPECT_EQ(wt::Text(edit_), "");
}

TEST_F(UiPump, MouseMoveShowsTheHourglass) {
  // Starts from the arrow, so the hourglass found below must have been set during the pump.
  SetStandardCursor(IDC_ARROW);
  wt::MouseMove(g_hDlg);
  EXPECT_EQ(PumpBusyMessages(), 0);
  EXPECT_EQ(wt::Cursor(), wt::StandardCursor(IDC_WAIT));
  EXPECT_EQ(Questions(), 0);
}

TEST_F(UiPump, EverythingElseIsDispatched) {
  PostMessage(other_, WM_USER + 7, 0, 0);
  PostMessage(other_, WM_RBUTTONDOWN, 0, 0);
  PostMessage(g_hDlg, WM_RBUTTONDOWN, 0, 0); // not an input of the list
  EXPECT_EQ(PumpBusyMessages(), 0);
  // Only the two messages for other_ count; the third goes to the dialog, which has a different
  // window procedure.
  EXPECT_EQ(g_userMessages, 2);
  EXPECT_EQ(Questions(), 0);
}

// A close that reaches the dialog while a run is on (sent by the platform
// for Alt+F4 or the menu's Close, or from outside) is held back, and the
// pump asks instead.
TEST_F(UiPump, CloseDuringARunIsHeldBackAndAsks) {
  g_busy = 1;
  wt::SetScript("Yes\n");
  // Called directly, so nothing is queued: the question below comes from g_stopRequested, which
  // the pump clears as it asks.
  EXPECT_EQ(MainDlgProc(g_hDlg, WM_COMMAND, ID_CLOSE, 0), TRUE);
  EXPECT_EQ(g_stopRequested, 1);
  EXPECT_EQ(PumpBusyMessages(), 1);
  EXPECT_EQ(Questions(), 1);
  EXPECT_EQ(g_stopRequested, 0);
  EXPECT_EQ(PumpBusyMessages(), 0) << "asked once";
  g_busy = 0;
}

TEST_F(UiPump, SystemKeysAskButAModifierAloneDoesNot) {
  wt::SetScript("No\n");
  PostMessage(g_hDlg, WM_SYSKEYDOWN, VK_MENU, 1 << 29);
  // Bits 31 and 30 mark a key being released that was down before; the low 1 is the repeat count.
  PostMessage(g_hDlg, WM_SYSKEYUP, VK_MENU, static_cast<LPARAM>(0xC0000001u));
  EXPECT_EQ(PumpBusyMessages(), 0);
  EXPECT_EQ(Questions(), 0);
  EXPECT_TRUE(wt::QueueEmpty());
  // Alt+F4 and a key with no control focused come as system keys.
  PostMessage(g_hDlg, WM_SYSKEYDOWN, 0x73, 1 << 29);
  EXPECT_EQ(PumpBusyMessages(), 0);
  EXPECT_EQ(Questions(), 1);
  // For another window they are passed on.
  PostMessage(other_, WM_SYSKEYDOWN, 0x73, 1 << 29);
  EXPECT_EQ(PumpBusyMessages(), 0);
  EXPECT_EQ(Questions(), 1);
}

} // namespace
