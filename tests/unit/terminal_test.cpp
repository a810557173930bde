// The text-mode presenter's pieces without a terminal: the key decoder,
// wrapping and labels, the screen's painting, and the drawing of a live
// window tree (a dialog's controls, the meter, a message box).
#include "platform/platform.h"
#include "platform/winsys/terminal.h"
#include "platform/winsys/testing.h"
#include "platform/winsys/winsys.h"
#include "scoped_env.h"

#include <gtest/gtest.h>

#include <sstream>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace wt = winsys::testing;
namespace term = winsys::term;
using term::KeyKind;

namespace {

// ---- Keys -------------------------------------------------------------------

TEST(TerminalKeys, SequencesDecodeToKeys) {
  // used is the number of bytes the key takes from the front of the input. Characters are expected
  // as single ANSI bytes, so the three UTF-8 bytes of the euro sign become 0x80. For two ESC bytes
  // in a row only the first is taken, which leaves the second to begin the arrow key.
  struct Case {
    const char *bytes;
    KeyKind kind;
    char ch;
    bool alt;
    std::size_t used;
  } cases[] = {
      {"\x1b[A", KeyKind::Up, 0, false, 3},
      {"\x1bOB", KeyKind::Down, 0, false, 3},
      {"\x1b[1;5C", KeyKind::Right, 0, false, 6}, // modifier ignored
      {"\x1b[D", KeyKind::Left, 0, false, 3},
      {"\x1b[H", KeyKind::Home, 0, false, 3},
      {"\x1b[1~", KeyKind::Home, 0, false, 4},
      {"\x1b[7~", KeyKind::Home, 0, false, 4},
      {"\x1bOF", KeyKind::End, 0, false, 3},
      {"\x1b[4~", KeyKind::End, 0, false, 4},
      {"\x1b[3~", KeyKind::Delete, 0, false, 4},
      {"\x1b[Z", KeyKind::BackTab, 0, false, 3},
      {"\x1b[5~", KeyKind::Ignored, 0, false, 4},  // page up
      {"\x1b[15~", KeyKind::Ignored, 0, false, 5}, // F5
      {"\r", KeyKind::Enter, 0, false, 1},
      {"\n", KeyKind::Enter, 0, false, 1},
      {"\t", KeyKind::Tab, 0, false, 1},
      {"\x7f", KeyKind::Backspace, 0, false, 1},
      {"\x08", KeyKind::Backspace, 0, false, 1},
      {"\x03", KeyKind::Ctrl, 'C', false, 1},
      {"\x1a", KeyKind::Ctrl, 'Z', false, 1},
      {"q", KeyKind::Char, 'q', false, 1},
      {" ", KeyKind::Char, ' ', false, 1},
      {"\x1bu", KeyKind::Char, 'u', true, 2},
      {"\x1bH", KeyKind::Char, 'H', true, 2},
      {"\x1b\x1b[A", KeyKind::Esc, 0, false, 1},
      {"\xc3\xa9", KeyKind::Char, '\xe9', false, 2},     // e acute
      {"\xe2\x82\xac", KeyKind::Char, '\x80', false, 3}, // euro sign
      {"\xe4\xb8\xad", KeyKind::Ignored, 0, false, 3},   // not in the page
      {"\xff", KeyKind::Ignored, 0, false, 1},
      {"\xc3(", KeyKind::Ignored, 0, false, 1}, // broken sequence
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
    term::Key k;
    // Each row holds a complete key, so the decoder must settle it even though more bytes might
    // follow.
    EXPECT_EQ(term::DecodeKey(c.bytes, false, &k), c.used);
    EXPECT_EQ(k.kind, c.kind);
    // ch carries a meaning for these two kinds alone, so it is not compared for the others.
    if (c.kind == KeyKind::Char || c.kind == KeyKind::Ctrl) {
      EXPECT_EQ(k.ch, c.ch);
    }
    EXPECT_EQ(k.alt, c.alt);
  }
}

// A result of 0 takes nothing and asks for more bytes. With the second argument true no more will
// come, and the same bytes have to be settled: a lone ESC is the Esc key, and ESC O, which might
// have begun End (ESC O F), is Alt+O.
TEST(TerminalKeys, IncompleteSequencesWaitUnlessFinal) {
  struct Case {
    const char *bytes;
    KeyKind finalKind;
    std::size_t finalUsed;
  } cases[] = {
      {"\x1b", KeyKind::Esc, 1},         {"\x1b[", KeyKind::Ignored, 2},
      {"\x1b[1;5", KeyKind::Ignored, 5}, {"\x1bO", KeyKind::Char, 2}, // Alt+O
      {"\xe2\x82", KeyKind::Ignored, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
    term::Key k;
    EXPECT_EQ(term::DecodeKey(c.bytes, false, &k), 0u);
    EXPECT_EQ(term::DecodeKey(c.bytes, true, &k), c.finalUsed);
    EXPECT_EQ(k.kind, c.finalKind);
  }
}

// Works as a reader of keys would: take one key from the front, erase the bytes it used and go on
// until the input is empty.
TEST(TerminalKeys, ABurstDecodesKeyByKey) {
  // C3 BC is u umlaut in UTF-8 and has to come back as the single ANSI byte FC.
  std::string bytes = "ab\x1b[D\x1b[3~\xc3\xbc\r";
  std::vector<KeyKind> kinds;
  std::string chars;
  while (!bytes.empty()) {
    term::Key k;
    const std::size_t n = term::DecodeKey(bytes, true, &k);
    // A result of 0 would erase nothing, and the loop would go round for ever.
    ASSERT_GT(n, 0u);
    kinds.push_back(k.kind);
    if (k.kind == KeyKind::Char) {
      chars += k.ch;
    }
    bytes.erase(0, n);
  }
  EXPECT_EQ(kinds, (std::vector<KeyKind>{KeyKind::Char, KeyKind::Char,
                                         KeyKind::Left, KeyKind::Delete,
                                         KeyKind::Char, KeyKind::Enter}));
  EXPECT_EQ(chars, "ab\xfc");
}

// ---- Text helpers
// --------------------------------------------------------------

TEST(TerminalText, WrapBreaksAtSpacesKeepsLineBreaksAndSplitsLongWords) {
  using V = std::vector<std::string>;
  // "hello big" fills the 9 columns exactly, and the space at the break is dropped.
  EXPECT_EQ(term::Wrap("hello big world", 9), (V{"hello big", "world"}));
  EXPECT_EQ(term::Wrap("one\n\ntwo", 20), (V{"one", "", "two"}));
  EXPECT_EQ(term::Wrap("a\r\nb", 20), (V{"a", "b"}));
  // The long word is cut every 4 characters; its rest "ij" and "xy" would need 5 columns with the
  // space, so they get a line each.
  EXPECT_EQ(term::Wrap("abcdefghij xy", 4), (V{"abcd", "efgh", "ij", "xy"}));
  // An empty text still gives one line, which is empty.
  EXPECT_EQ(term::Wrap("", 5), (V{""}));
  for (const auto &line :
       term::Wrap("To unzip all files in a.exe press the \"Unzip\" button. "
                  "Files will be unzipped to the folder specified.",
                  30)) {
    EXPECT_LE(line.size(), 30u);
  }
}

// mark is an index into the shown text and not into the source: "Run &Tarvik" gives 4, the place
// of the T once the mark is gone. A doubled mark stands for the character itself, and one at the
// very end marks nothing and stays.
TEST(TerminalText, MnemonicMarksAreRemovedAndFound) {
  struct Case {
    const char *text;
    const char *shown;
    std::size_t mark;
  } cases[] = {
      {"&Unzip", "Unzip", 0},
      {"Run &Tarvik", "Run Tarvik", 4},
      {"A && B", "A & B", std::string::npos},
      {"plain", "plain", std::string::npos},
      {"end&", "end&", std::string::npos},
  };
  for (const Case &c : cases) {
    // Starting from 0 makes sure that a text without a mark really sets npos.
    std::size_t mark = 0;
    EXPECT_EQ(term::StripMnemonic(c.text, &mark), c.shown);
    EXPECT_EQ(mark, c.mark) << c.text;
  }
}

// ---- Screen
// -------------------------------------------------------------------

TEST(TerminalScreen, PaintSendsOnlyTheRowsThatChanged) {
  term::Screen a(20, 5);
  a.PutAnsi(0, 0, "first");
  a.PutAnsi(0, 3, "fourth");
  // Without an earlier screen to compare with, every row is sent, empty ones too. The terminal
  // counts rows from 1, so row 3 here is addressed as row 4.
  const std::string full = a.Paint(nullptr);
  for (int row = 1; row <= 5; ++row) {
    EXPECT_NE(full.find("\x1b[" + std::to_string(row) + ";1H"),
              std::string::npos);
  }
  term::Screen b = a;
  b.PutAnsi(0, 3, "FOURTH", term::kReverse);
  const std::string diff = b.Paint(&a);
  EXPECT_NE(diff.find("\x1b[4;1H"), std::string::npos);
  EXPECT_EQ(diff.find("first"), std::string::npos);
  // The attributes are reset first and reverse video is then switched on, so nothing from the text
  // before carries over.
  EXPECT_NE(diff.find("\x1b[0;7mFOURTH"), std::string::npos);
  // Nothing changed: only the cursor moves.
  EXPECT_EQ(b.Paint(&b), "\x1b[1;1H\x1b[?25l");
  // ANSI text comes out as UTF-8; control bytes never reach the terminal.
  term::Screen c(10, 1);
  c.PutAnsi(0, 0, "Caf\xe9\x1b");
  EXPECT_EQ(c.Text(), "Caf\xc3\xa9?\n");
}

// ---- Drawing the window tree
// ----------------------------------------------------

class TerminalDraw : public ::testing::Test {
protected:
  // Windows and the presenter are global, so they are cleared on both sides of a test; a tree
  // drawn here then holds just the windows that the test made.
  void SetUp() override { wt::Reset(); }
  void TearDown() override { wt::Reset(); }

  // A dialog of about 57 by 14 cells, like the program's.
  winsys::Window *Dialog() {
    using namespace winsys;
    Window *d =
        CreateWindowObject(kDialogClass, "Caption [x.exe]",
                           WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME,
                           0, 0, 353, 211, nullptr, nullptr, 0);
    d->isDialog = true;
    return d;
  }
  // Takes the place and width in cells and turns them into pixels, 6 across and 13 down for a
  // cell: column 43 and row 5 become x = 258 and y = 65. The control is one row high.
  winsys::Window *Child(winsys::Window *d, const char *cls, const char *text,
                        DWORD style, int col, int row, int cols, int id) {
    return winsys::CreateWindowObject(cls, text, WS_CHILD | WS_VISIBLE | style,
                                      col * 6, row * 13, cols * 6, 13, d,
                                      nullptr, id);
  }
  // Splits the screen's text into its rows, counted from 0 as in Screen. The rows are UTF-8, so a
  // byte offset in one need not be a column.
  static std::vector<std::string> Lines(const term::Screen &s) {
    std::vector<std::string> out;
    std::istringstream in(s.Text());
    std::string line;
    while (std::getline(in, line)) {
      out.push_back(line);
    }
    return out;
  }
};

TEST_F(TerminalDraw, ControlsAtTheirPlacesWithStateFocusAndHints) {
  using namespace winsys;
  Window *d = Dialog();
  Child(d, "STATIC", "Unzip To &Folder:", SS_LEFT, 1, 3, 18, 105);
  Window *edit = Child(d, "EDIT", "C:\\OUT", WS_TABSTOP, 1, 4, 40, 106);
  Window *box =
      Child(d, "BUTTON", "&Overwrite", BS_AUTOCHECKBOX, 1, 7, 30, 102);
  Child(d, "BUTTON", "&Unzip", BS_DEFPUSHBUTTON, 43, 0, 12, 1);
  Window *close = Child(d, "BUTTON", "&Close", BS_PUSHBUTTON, 43, 5, 12, 2);
  Child(d, "STATIC", "3 file(s) done", SS_CENTER, 0, 12, 57, 109);
  Window *hidden = Child(d, "BUTTON", "Hidden", BS_PUSHBUTTON, 43, 9, 12, 3);
  // The window stays in the tree, so the drawing has to leave it out by itself.
  ShowWindow(hidden, SW_HIDE);
  d->defId = 1;
  box->check = 1;
  SetFocusWindow(edit);
  edit->selStart = edit->selEnd = 3; // caret after "C:\"

  term::Screen s(80, 24);
  term::DrawState state;
  term::DrawTree(s, state);
  const auto lines = Lines(s);
  // Centred: 61 columns wide at column 9, 16 rows high from row 3.
  ASSERT_EQ(lines.size(), 24u);
  // find counts bytes, which equal columns here because only blanks stand before the corner of the
  // frame.
  EXPECT_EQ(lines[3].find("┌"), 9u);
  EXPECT_NE(lines[3].find(" Caption [x.exe] "), std::string::npos);
  // The frame starts at column 9 and row 3; the client area begins 2 columns and 1 row further in.
  const int ox = 11, oy = 4; // client origin
  // The cell column at which a row shows the text (-1 when it does not).
  auto column = [&](int row, const std::string &text) {
    const std::string &l = lines[static_cast<std::size_t>(oy + row)];
    const std::size_t at = l.find(text);
    if (at == std::string::npos) {
      return -1;
    }
    int cells = 0;
    // Counts the bytes that begin a character and skips UTF-8 continuation bytes; a plain byte
    // offset would come out too large behind the three-byte characters of the frame.
    for (std::size_t i = 0; i < at; ++i) {
      cells += (static_cast<unsigned char>(l[i]) & 0xC0) != 0x80 ? 1 : 0;
    }
    return cells;
  };
  EXPECT_EQ(column(3, "Unzip To Folder:"), ox + 1);
  EXPECT_EQ(column(4, "[C:\\OUT"), ox + 1);
  EXPECT_EQ(column(7, "[x] Overwrite"), ox + 1);
  // Angle brackets show the default button, and square ones a button that is not.
  EXPECT_EQ(column(0, "<  Unzip   >"), ox + 43);
  EXPECT_EQ(column(5, "[  Close   ]"), ox + 43);
  // The text has 14 characters in 57 cells, which leaves 43; half of that, rounded down to 21,
  // goes in front.
  EXPECT_EQ(column(12, "3 file(s) done"), ox + (57 - 14) / 2);
  EXPECT_EQ(s.Text().find("Hidden"), std::string::npos);
  // The caret of the focused field is the terminal's cursor.
  EXPECT_TRUE(s.cursorShown);
  EXPECT_EQ(s.cursorY, oy + 4);
  // Counted from the client origin: column 1 of the field, one cell for its bracket and three
  // characters before the caret, which makes 11 + 5 = 16.
  EXPECT_EQ(s.cursorX, ox + 1 + 1 + 3);
  // Mnemonic letters underlined, the default button bold.
  EXPECT_NE(s.At(ox + 1 + 9, oy + 3).attr & term::kUnderline, 0);
  // "Unzip To " is 9 characters long, so the marked letter stands 9 cells into the label.
  EXPECT_EQ(s.At(ox + 1 + 9, oy + 3).ch, U'F');
  EXPECT_NE(s.At(ox + 43, oy).attr & term::kBold, 0);
  EXPECT_NE(lines[23].find("Enter: Unzip"), std::string::npos);

  // Focus on a button: reverse video there, no cursor shown; a busy
  // program's hints say how to stop it.
  SetFocusWindow(close);
  state.busy = true;
  // A new screen, so nothing from the first drawing can pass for the second.
  term::Screen t(80, 24);
  term::DrawTree(t, state);
  EXPECT_NE(t.At(ox + 43, oy + 5).attr & term::kReverse, 0);
  EXPECT_FALSE(t.cursorShown);
  EXPECT_NE(t.Text().find("press any key to stop"), std::string::npos);
}

TEST_F(TerminalDraw, LongFolderScrollsToTheCaret) {
  using namespace winsys;
  Window *d = Dialog();
  // The finished text has 63 characters, far more than the field can show at once.
  std::string text = "C:\\";
  for (int i = 0; i < 60; ++i) {
    text += static_cast<char>('a' + i % 26);
  }
  Window *edit = Child(d, "EDIT", text.c_str(), WS_TABSTOP, 1, 4, 40, 106);
  SetFocusWindow(edit);
  term::DrawState state;
  // The caret goes behind the last character, so the view must leave one free cell for it.
  edit->selStart = edit->selEnd = text.size();
  term::Screen s(80, 24);
  term::DrawTree(s, state);
  // 38 cells inside the brackets: the last 37 characters and the caret.
  EXPECT_NE(s.Text().find("[" + text.substr(text.size() - 37) + " ]"),
            std::string::npos);
  // Back to the start: the view follows the caret there and stays.
  edit->selStart = edit->selEnd = 0;
  term::Screen t(80, 24);
  term::DrawTree(t, state);
  EXPECT_NE(t.Text().find("[" + text.substr(0, 38) + "]"), std::string::npos);
  // The dialog starts at column 9, its client area 2 further in, the field at column 1 and its
  // text 1 behind the bracket: the cursor is on the first character.
  EXPECT_EQ(t.cursorX, 9 + 2 + 1 + 1);
}

TEST_F(TerminalDraw, MeterShowsItsBarTextAndPercent) {
  using namespace winsys;
  WNDCLASS wc{};
  wc.lpfnWndProc = DefWindowProc;
  // The 4 extra bytes hold two words, the total at offset 0 and the position at offset 2, which
  // SetWindowWord fills below.
  wc.cbWndExtra = 4;
  wc.lpszClassName = "Meter";
  RegisterClass(&wc); // may exist already; the name is what counts
  Window *d = Dialog();
  // The class was registered as "Meter"; the name is found although the case differs.
  Window *m = Child(d, "meter", "", WS_BORDER, 1, 12, 54, 201);
  ASSERT_NE(m, nullptr);
  // done is the number of filled cells out of 49, rounded down: 50 of 100 gives 24.5 and so 24. A
  // position beyond the total counts as full, so 250 of 100 still shows 100%.
  struct Case {
    WORD total, pos;
    const char *percent;
    int done;
  } cases[] = {{100, 0, "0%", 0},
               {100, 50, "50%", 24},
               {100, 100, "100%", 49},
               {0, 7, "0%", 0}, // no total: an empty bar
               {100, 250, "100%", 49}};
  for (const Case &c : cases) {
    SetWindowWord(m, 0, c.total);
    SetWindowWord(m, 2, c.pos);
    // DefWindowProc draws no words of its own, so the text that the meter would show is set by
    // hand.
    m->painted = "Unzipping big.bin";
    term::Screen s(80, 24);
    term::DrawState state;
    term::DrawTree(s, state);
    // The same origin as for the dialog above: column 11 and row 4 of the client area, plus the
    // meter's own column 1 and row 12.
    const int x = 9 + 2 + 1, y = 4 + 12;
    std::string row;
    for (int i = 0; i < 54; ++i) {
      row += term::Utf8(s.At(x + i, y).ch);
    }
    SCOPED_TRACE(row);
    EXPECT_NE(row.find("Unzipping big.bin"), std::string::npos);
    EXPECT_EQ(row.substr(row.size() - std::string(c.percent).size()),
              c.percent);
    // The bar: 49 cells, done ones first.
    int done = 0;
    for (int i = 0; i < 49; ++i) {
      const term::Cell &cell = s.At(x + i, y);
      // A done cell is a full block, or a character in reverse video where the words lie over the
      // bar.
      done += (cell.ch == U'█' || (cell.attr & term::kReverse) != 0) ? 1 : 0;
    }
    EXPECT_EQ(done, c.done);
  }
}

// The presenter itself, on a pipe with nothing in it and /dev/null: each
// change of the tree (the meter's words, a text, a window shown) is on its
// screen by the next frame of the busy pump, at most one frame per 50 ms,
// and always once the program waits for input.
TEST_F(TerminalDraw, PresenterFollowsEveryChangeOfTheTree) {
  using namespace winsys;
  // Nothing is written to the pipe and its writing end stays open, so the presenter finds neither
  // a key nor the end of its input.
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  const int sink = open("/dev/null", O_WRONLY);
  ASSERT_GE(sink, 0);
  // The size is passed in, since neither a pipe nor /dev/null has one to ask for.
  SetPresenter(term::MakeTerminalPresenterOn(input[0], sink, 80, 24));
  Presenter *p = CurrentPresenter();
  auto shown = [&] { return term::ShownScreen(p); };

  WNDCLASS wc{};
  wc.lpfnWndProc = DefWindowProc;
  wc.cbWndExtra = 4;
  wc.lpszClassName = "Meter";
  RegisterClass(&wc);
  Window *d = Dialog();
  Window *text = Child(d, "STATIC", "Instruction", SS_LEFT, 1, 0, 40, 101);
  Window *later = Child(d, "BUTTON", "Later", BS_PUSHBUTTON, 43, 5, 12, 3);
  ShowWindow(later, SW_HIDE);
  Window *m = Child(d, "meter", "", WS_BORDER, 1, 12, 54, 201);
  SetWindowWord(m, 0, 100);
  SetWindowWord(m, 2, 0);
  m->painted = "Unzipping big.bin";

  // The first round draws at once, as there is no earlier frame to wait for.
  p->PumpRound(1);
  EXPECT_NE(shown().find("  0%"), std::string::npos) << shown();
  SetWindowWord(m, 2, 37);
  // Only 10 ms have passed since the first frame, so the old 0% must still stand; the 40 ms added
  // below make up the 50, and 37% appears.
  wt::AdvanceClock(10);
  p->PumpRound(2);
  EXPECT_NE(shown().find("  0%"), std::string::npos) << "too soon for a frame";
  wt::AdvanceClock(40);
  p->PumpRound(3);
  EXPECT_NE(shown().find(" 37%"), std::string::npos) << shown();
  SetWindowWord(m, 2, 100);
  p->DialogIdle(d); // before it waits: drawn at once
  EXPECT_NE(shown().find(" 100%"), std::string::npos) << shown();

  // The field is changed directly and no call announces it, so the presenter has to notice the new
  // text when it next draws.
  text->text = "Something else";
  wt::AdvanceClock(50);
  p->PumpRound(4);
  EXPECT_NE(shown().find("Something else"), std::string::npos) << shown();
  ShowWindow(later, SW_SHOW);
  // No time has passed since the last frame, yet the button must show, because the program is
  // about to wait for input.
  p->DialogIdle(d);
  EXPECT_NE(shown().find("[  Later   ]"), std::string::npos) << shown();

  // Lets go of the presenter before the descriptors it works on are closed.
  wt::Reset();
  close(input[0]);
  close(input[1]);
  close(sink);
}

// Draws each message box the moment its loop waits, then answers it.
class Snapshot : public winsys::Presenter {
public:
  Snapshot(int cols, int rows) : cols_(cols), rows_(rows) {}
  // No dialog is expected from the message box test; one that did open would be cancelled at once,
  // so that it could not wait for ever.
  void DialogIdle(winsys::Window *dialog) override {
    w16::EndDialog(dialog, IDCANCEL);
  }
  // The box has to be drawn here, while its window is still in the tree. Ending it with its
  // default button then makes MessageBox return that button.
  void BoxIdle(winsys::Window *box, const winsys::BoxInfo &info) override {
    term::Screen s(cols_, rows_);
    term::DrawState state;
    term::DrawTree(s, state);
    screen = s.Text();
    cursorX = s.cursorX;
    cursorY = s.cursorY;
    w16::EndDialog(box, info.defaultButton);
  }
  // What was drawn is kept for the test, which reads it after the box has closed.
  std::string screen;
  int cursorX = 0, cursorY = 0;

private:
  int cols_, rows_;
};

TEST_F(TerminalDraw, MessageBoxIsAPromptWrappedToTheTerminal) {
  const std::string text =
      "To unzip all files in sample.exe press the \"Unzip\" button. Files "
      "will be unzipped to the folder specified in the \"Unzip To Folder\" "
      "field. This folder will be created if it does not exist.\n\nYou can "
      "also unzip this file with a standard zip utility.";
  // The same text is tried at two widths, so that the box has to wrap it differently to stay
  // inside the narrower one.
  for (int cols : {80, 50}) {
    SCOPED_TRACE(cols);
    auto owned = std::make_unique<Snapshot>(cols, 24);
    // SetPresenter takes over the ownership; this pointer is for reading the result while the
    // presenter is installed.
    Snapshot *snap = owned.get();
    winsys::SetPresenter(std::move(owned));
    // MB_DEFBUTTON2 makes No the default and Snapshot answers with the default, hence IDNO here
    // and the angle brackets around No below.
    EXPECT_EQ(MessageBox(nullptr, text.c_str(), "Tarvik Self-Extractor",
                         MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2),
              IDNO);
    const std::string &screen = snap->screen;
    EXPECT_NE(screen.find("═ Tarvik Self-Extractor ═"), std::string::npos);
    EXPECT_NE(screen.find("(?)"), std::string::npos);
    EXPECT_NE(screen.find("[ Yes ]  < No >"), std::string::npos);
    EXPECT_NE(screen.find("Enter: No"), std::string::npos);
    EXPECT_NE(screen.find("standard zip"), std::string::npos);
    std::istringstream in(screen);
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
      ++rows;
      // Cells, not bytes: the frame's characters are three bytes each.
      std::size_t cells = 0;
      for (unsigned char b : line) {
        cells += (b & 0xC0) != 0x80 ? 1 : 0;
      }
      EXPECT_LE(cells, static_cast<std::size_t>(cols));
    }
    // The text of the screen has all its rows, whatever the height of the box.
    EXPECT_EQ(rows, 24);
  }
}

// ---- Handing the terminal to a started program
// ------------------------------------------------------------------

// The presenter on a pseudo-terminal as standard input and output: a
// program started with WinExec finds the terminal in its normal mode, and
// the dialog takes it back (raw again) only when it has to draw.
TEST(TerminalHandOver, AStartedProgramGetsTheNormalModeUntilTheDialogDraws) {
  // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test program.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // Both calls have to succeed before the other side can be opened by its name.
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  // Gives the terminal a small size, so the presenter has real measures to ask for.
  winsize size{};
  size.ws_col = 30;
  size.ws_row = 5;
  ioctl(slave, TIOCSWINSZ, &size);
  // Reads on the master side must not block: drain goes on until read finds nothing, and would
  // otherwise wait there for ever.
  fcntl(master, F_SETFL, O_NONBLOCK);
  ScopedEnv term("TERM", "xterm");
  // ICANON is set in the normal line mode and cleared in raw mode. It is read from the terminal
  // itself, so it shows what a started program would find.
  auto canonical = [&] {
    termios t{};
    tcgetattr(slave, &t);
    return (t.c_lflag & ICANON) != 0;
  };
  // Takes away what the presenter has drawn; nothing else reads it, and a full terminal buffer
  // could block the next write.
  auto drain = [&] {
    char b[4096];
    while (read(master, b, sizeof b) > 0) {
    }
  };

  // Test output still in the buffer must go to the real standard output before descriptor 1 leads
  // to the pseudo-terminal.
  std::fflush(stdout);
  const int savedIn = dup(STDIN_FILENO);
  const int savedOut = dup(STDOUT_FILENO);
  dup2(slave, STDIN_FILENO);
  dup2(slave, STDOUT_FILENO);
  const bool before = canonical();
  std::unique_ptr<winsys::Presenter> p = winsys::MakeTerminalPresenter();
  const bool made = p != nullptr;
  // Results are gathered in flags and checked at the end. While the descriptors are exchanged, a
  // failure message would go to the pseudo-terminal, and an ASSERT would return without putting
  // them back.
  bool rawWhileShown = false, normalForTheProgram = false, rawAgain = false;
  UINT started = 0;
  if (made) {
    winsys::SetPresenter(std::move(p));
    rawWhileShown = !canonical();
    drain();
    started = WinExec("true", SW_SHOWNORMAL);
    // Asked before anything is drawn again; the round that follows draws and must bring raw mode
    // back.
    normalForTheProgram = canonical();
    winsys::CurrentPresenter()->PumpRound(1);
    rawAgain = !canonical();
    drain();
  }
  wt::Reset(); // the terminal presenter stops and restores
  const bool after = canonical();
  // This comes after the reset, so the presenter restores the mode while standard input and output
  // still lead to its terminal.
  dup2(savedIn, STDIN_FILENO);
  dup2(savedOut, STDOUT_FILENO);
  close(savedIn);
  close(savedOut);
  close(slave);
  close(master);

  ASSERT_TRUE(made);
  EXPECT_TRUE(before);
  EXPECT_TRUE(rawWhileShown);
  // WinExec reports a failure by a value of 31 or less.
  EXPECT_GT(started, 31u);
  EXPECT_TRUE(normalForTheProgram);
  EXPECT_TRUE(rawAgain);
  EXPECT_TRUE(after);
}

} // namespace
