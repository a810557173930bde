// The cell screen of the text-mode presenter and the drawing of the live
// window tree onto it: dialogs from their controls' rectangles, message
// boxes as prompts, and a line of key hints.
#include "platform/common/codepages.h"
#include "platform/common/utf8.h"
#include "platform/winsys/terminal.h"

#include <algorithm>
#include <cstdio>

namespace winsys::term {

// ---- Screen -----------------------------------------------------------------

Screen::Screen(int cols, int rows)
    : cols_(std::max(1, cols)), rows_(std::max(1, rows)),
      cells_(static_cast<std::size_t>(cols_) *
             static_cast<std::size_t>(rows_)) {}

// Every change to a cell goes through this bounds check, so the drawing code may pass positions
// that lie partly or wholly off the screen and have them clipped.
void Screen::Put(int x, int y, char32_t ch, std::uint8_t attr) {
  if (x < 0 || y < 0 || x >= cols_ || y >= rows_) {
    return;
  }
  cells_[static_cast<std::size_t>(y) * static_cast<std::size_t>(cols_) +
         static_cast<std::size_t>(x)] = Cell{ch, attr};
}

// One byte is one cell, so lengths in bytes serve as widths throughout the drawing code. A limit
// of zero or less draws nothing.
void Screen::PutAnsi(int x, int y, std::string_view ansi, std::uint8_t attr,
                     int limit) {
  const int n = std::min(static_cast<int>(ansi.size()), limit);
  for (int i = 0; i < n; ++i) {
    const auto b =
        static_cast<unsigned char>(ansi[static_cast<std::size_t>(i)]);
    char32_t ch = cp::kAnsiToUnicode[b];
    if (ch < 0x20 || (ch >= 0x7F && ch < 0xA0)) {
      ch = U'?'; // never send a control character to the terminal
    }
    Put(x + i, y, ch, attr);
  }
}

void Screen::PutUtf32(int x, int y, std::u32string_view text,
                      std::uint8_t attr) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    Put(x + static_cast<int>(i), y, text[i], attr);
  }
}

// A width or height of zero or less fills nothing, which lets Frame pass w - 2 for a very narrow
// window.
void Screen::Fill(int x, int y, int w, int h, char32_t ch, std::uint8_t attr) {
  for (int r = y; r < y + h; ++r) {
    for (int c = x; c < x + w; ++c) {
      Put(c, r, ch, attr);
    }
  }
}

// Outside the screen a shared blank cell is returned; it is static so that the reference stays
// valid.
const Cell &Screen::At(int x, int y) const {
  static const Cell blank;
  if (x < 0 || y < 0 || x >= cols_ || y >= rows_) {
    return blank;
  }
  return cells_[static_cast<std::size_t>(y) * static_cast<std::size_t>(cols_) +
                static_cast<std::size_t>(x)];
}

namespace {

// The sequence begins with 0 (reset), so the result does not depend on the attributes set before.
// Bold with underline gives ESC [0;1;4m.
void AppendSgr(std::uint8_t attr, std::string *out) {
  // Three bytes here, at most four codes of two bytes and the closing 'm' make 12, within the 16.
  char buf[16] = "\x1b[0";
  std::size_t n = 3;
  static constexpr struct {
    std::uint8_t bit;
    char digit;
  } kCodes[] = {{kBold, '1'}, {kDim, '2'}, {kUnderline, '4'}, {kReverse, '7'}};
  for (const auto &code : kCodes) {
    if ((attr & code.bit) != 0) {
      buf[n++] = ';';
      buf[n++] = code.digit;
    }
  }
  buf[n++] = 'm';
  out->append(buf, n);
}

// Moves the terminal's cursor to the cell (x, y), counted from 0.
void AppendMove(int x, int y, std::string *out) {
  // The terminal counts from 1 and wants the row first, so cell (0, 0) is sent as ESC [1;1H.
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", y + 1, x + 1);
  out->append(buf, static_cast<std::size_t>(n));
}

} // namespace

std::string Utf8(char32_t ch) {
  std::string s;
  utf8::Append(ch, &s);
  return s;
}

std::string Screen::Text() const {
  std::string out;
  for (int y = 0; y < rows_; ++y) {
    const std::size_t start = out.size();
    for (int x = 0; x < cols_; ++x) {
      utf8::Append(At(x, y).ch, &out);
    }
    while (out.size() > start && out.back() == ' ') {
      out.pop_back();
    }
    out += '\n';
  }
  return out;
}

// The cursor counts too: moving the caret in an edit field may change no cell, yet the terminal
// has to be told.
bool Screen::SameAs(const Screen &other) const {
  return cols_ == other.cols_ && rows_ == other.rows_ &&
         cells_ == other.cells_ && cursorX == other.cursorX &&
         cursorY == other.cursorY && cursorShown == other.cursorShown;
}

std::string Screen::Paint(const Screen *old) const {
  const bool full =
      old == nullptr || old->cols_ != cols_ || old->rows_ != rows_;
  std::string out;
  for (int y = 0; y < rows_; ++y) {
    if (!full) {
      bool same = true;
      for (int x = 0; x < cols_ && same; ++x) {
        same = At(x, y) == old->At(x, y);
      }
      if (same) {
        continue;
      }
    }
    AppendMove(0, y, &out);
    int attr = -1;
    for (int x = 0; x < cols_; ++x) {
      const Cell &c = At(x, y);
      if (c.attr != attr) {
        AppendSgr(c.attr, &out);
        attr = c.attr;
      }
      utf8::Append(c.ch, &out);
    }
    out += "\x1b[0m";
  }
  AppendMove(cursorX, cursorY, &out);
  out += cursorShown ? "\x1b[?25h" : "\x1b[?25l";
  return out;
}

// ---- Text helpers
// -------------------------------------------------------------

std::vector<std::string> Wrap(std::string_view ansi, int width) {
  // A width of 0 would cut nothing off the paragraph and the inner loop would never end.
  width = std::max(1, width);
  const auto w = static_cast<std::size_t>(width);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The test includes the position just past the end, so empty text gives one empty line, and text
  // ending in a line break gives an empty last line.
  while (start <= ansi.size()) {
    std::size_t end = ansi.find('\n', start);
    if (end == std::string_view::npos) {
      end = ansi.size();
    }
    std::string para(ansi.substr(start, end - start));
    std::erase(para, '\r');
    if (para.empty()) {
      lines.emplace_back();
    }
    while (!para.empty()) {
      if (para.size() <= w) {
        lines.push_back(para);
        break;
      }
      // The search includes position w itself, so a word that fills the line exactly is kept
      // whole: "hello world" at width 5 finds the blank at 5 and gives "hello" and "world".
      std::size_t cut = para.rfind(' ', w);
      std::size_t next = cut + 1;
      // A blank at position 0 is no use either, as it would give an empty line. "abcdef" at width
      // 4 becomes "abcd" and "ef".
      if (cut == std::string::npos || cut == 0) {
        cut = w; // one word wider than the line: break it
        next = w;
      }
      std::string line = para.substr(0, cut);
      while (!line.empty() && line.back() == ' ') {
        line.pop_back();
      }
      lines.push_back(line);
      para.erase(0, next);
      // Blanks at the break are dropped, so a continued line does not start indented.
      const std::size_t keep = para.find_first_not_of(' ');
      para.erase(0, keep == std::string::npos ? para.size() : keep);
    }
    start = end + 1;
  }
  return lines;
}

// Only the first marked letter is reported, and its index counts in the returned text, not in the
// input. "&&" stands for a plain '&', and a single '&' at the very end is kept. "Save && E&xit"
// gives "Save & Exit" with the mark at 8.
std::string StripMnemonic(std::string_view text, std::size_t *mark) {
  std::string out;
  *mark = std::string::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) {
      ++i;
      if (text[i] != '&' && *mark == std::string::npos) {
        *mark = out.size();
      }
    }
    out += text[i];
  }
  return out;
}

// ---- Drawing
// ------------------------------------------------------------------

namespace {

// One cell of the window system's dialogs: 4 by 8 dialog units, which are
// 6 by 13 of its pixels.
constexpr int kCellX = 6;
constexpr int kCellY = 13;
// With this style bit set DrawStatic shows each '&' as it stands instead of reading it as a
// mnemonic mark.
constexpr DWORD kNoPrefix = 0x80;

// Setting bit 0x20 folds capitals onto small letters, 'M' (0x4D) onto 'm' (0x6D). Both strings
// must end together, so a mere prefix does not match.
bool EqualNoCase(const std::string &a, const char *b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != 0; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if ((x | 0x20) != (y | 0x20)) {
      return false;
    }
  }
  return i == a.size() && b[i] == 0;
}

bool IsMeter(const Window *w) {
  return w->cls != nullptr && EqualNoCase(w->cls->name, "meter");
}

// Blanks the whole rectangle first, so that a newer window hides what older ones drew beneath it.
// It must therefore run before the caption and the contents are drawn.
void Frame(Screen &s, int x, int y, int w, int h, bool heavy) {
  const char32_t hz = heavy ? U'═' : U'─';
  const char32_t vt = heavy ? U'║' : U'│';
  s.Fill(x, y, w, h, U' ');
  s.Fill(x + 1, y, w - 2, 1, hz);
  s.Fill(x + 1, y + h - 1, w - 2, 1, hz);
  s.Fill(x, y + 1, 1, h - 2, vt);
  s.Fill(x + w - 1, y + 1, 1, h - 2, vt);
  s.Put(x, y, heavy ? U'╔' : U'┌');
  s.Put(x + w - 1, y, heavy ? U'╗' : U'┐');
  s.Put(x, y + h - 1, heavy ? U'╚' : U'└');
  s.Put(x + w - 1, y + h - 1, heavy ? U'╝' : U'┘');
}

// Written over the top border, so it has to follow Frame. The length includes a blank on either
// side: 5 letters in a width of 20 take 7 cells, starting at x + 6. Longer captions are cut to
// leave the corners and a piece of border.
void Caption(Screen &s, int x, int y, int w, const std::string &ansi) {
  const int room = w - 4;
  if (room <= 0 || ansi.empty()) {
    return;
  }
  const int len = std::min(static_cast<int>(ansi.size()) + 2, room);
  const int at = x + (w - len) / 2;
  s.Put(at, y, U' ', kBold);
  s.PutAnsi(at + 1, y, ansi, kBold, len - 2);
  s.Put(at + len - 1, y, U' ', kBold);
}

// A label with its mnemonic letter underlined.
void Label(Screen &s, int x, int y, const std::string &text, int limit,
           std::uint8_t attr, bool prefix = true) {
  // The text is drawn whole and the marked letter then drawn again with the underline. Without
  // prefix handling the mark stays npos and the second step falls away.
  std::size_t mark = std::string::npos;
  const std::string shown = prefix ? StripMnemonic(text, &mark) : text;
  s.PutAnsi(x, y, shown, attr, limit);
  if (mark != std::string::npos && static_cast<int>(mark) < limit) {
    s.PutAnsi(x + static_cast<int>(mark), y,
              std::string_view(shown).substr(mark, 1),
              static_cast<std::uint8_t>(attr | kUnderline));
  }
}

void DrawStatic(Screen &s, Window *c, int x, int y, int w, int h) {
  const bool prefix = (c->style & kNoPrefix) == 0;
  std::size_t mark = std::string::npos;
  const std::string shown = prefix ? StripMnemonic(c->text, &mark) : c->text;
  const std::uint8_t attr = c->enabled ? 0 : kDim;
  const auto lines = Wrap(shown, w);
  // A single left-aligned line goes through Label, which underlines the mnemonic. Wrapped or
  // otherwise aligned text is drawn without the underline, as the mark's index refers to the
  // unwrapped text.
  if (lines.size() == 1 && (c->style & 0x03) == SS_LEFT) {
    Label(s, x, y, c->text, w, attr, prefix);
    return;
  }
  for (std::size_t i = 0; i < lines.size() && static_cast<int>(i) < h; ++i) {
    std::string_view line = lines[i];
    if (static_cast<int>(i) == h - 1 && i + 1 < lines.size() &&
        static_cast<int>(line.size()) >= w) {
      line = line.substr(0, static_cast<std::size_t>(std::max(0, w - 1)));
    }
    int at = x;
    const int len = static_cast<int>(line.size());
    if ((c->style & 0x03) == SS_CENTER) {
      at = x + std::max(0, (w - len) / 2);
    } else if ((c->style & 0x03) == 2) { // right
      at = x + std::max(0, w - len);
    }
    s.PutAnsi(at, y + static_cast<int>(i), line, attr, w);
    // Lines are left over below the last row of the control; the ellipsis in its last column says
    // so.
    if (static_cast<int>(i) == h - 1 && i + 1 < lines.size()) {
      s.Put(x + w - 1, y + static_cast<int>(i), U'…', attr);
    }
  }
}

// The brackets take the outer two cells and the text scrolls in the w - 2 between them. The scroll
// position is kept in the DrawState, since a new Screen is made for each frame.
void DrawEdit(Screen &s, DrawState &state, Window *c, int x, int y, int w,
              bool focused) {
  const std::uint8_t attr = c->enabled ? kUnderline : kDim;
  s.Put(x, y, U'[', c->enabled ? 0 : kDim);
  s.Put(x + w - 1, y, U']', c->enabled ? 0 : kDim);
  const int area = std::max(1, w - 2);
  const std::size_t caret = std::min(c->selEnd, c->text.size());
  // A field not seen before gets an entry of 0. This is a reference, so the changes below are kept
  // for the next frame.
  std::size_t &first = state.scroll[c];
  if (caret < first) {
    first = caret;
  }
  // Scrolls only as far as needed to bring the caret into the last cell: with 10 cells, first at 0
  // and the caret at 12, first becomes 3 and the caret stands in cell 9.
  if (caret >= first + static_cast<std::size_t>(area)) {
    first = caret - static_cast<std::size_t>(area) + 1;
  }
  first = std::min(first, c->text.size());
  s.Fill(x + 1, y, area, 1, U' ', attr);
  const std::size_t a = std::min(c->selStart, c->selEnd);
  const std::size_t b = std::max(c->selStart, c->selEnd);
  for (int i = 0; i < area; ++i) {
    const std::size_t at = first + static_cast<std::size_t>(i);
    if (at >= c->text.size()) {
      break;
    }
    std::uint8_t cellAttr = attr;
    // The selection runs from a up to but not including b, and shows only while the field has the
    // focus.
    if (focused && at >= a && at < b) {
      cellAttr = static_cast<std::uint8_t>(cellAttr | kReverse);
    }
    s.PutAnsi(x + 1 + i, y, std::string_view(c->text).substr(at, 1), cellAttr);
  }
  // The caret may stand one past the last character; the scrolling above has already kept it
  // between the brackets.
  if (focused) {
    s.cursorX = x + 1 + static_cast<int>(caret - first);
    s.cursorY = y;
    s.cursorShown = true;
  }
}

// Draws check boxes, radio buttons, group boxes and push buttons, told apart by the low four bits
// of the style. With firstLetter set, as DrawBox does, a push button's first letter is underlined
// instead of the marked one, because BoxInput picks buttons by first letter.
void DrawButton(Screen &s, Window *c, int x, int y, int w, bool focused,
                bool firstLetter) {
  const DWORD type = c->style & 0x0F;
  std::uint8_t attr = c->enabled ? 0 : kDim;
  if (type == BS_AUTOCHECKBOX || type == 2 || type == 5 || type == 6 ||
      type == 4 || type == 9) {
    const bool radio = type == 4 || type == 9;
    const char32_t mark = c->check == 0 ? U' ' : (c->check == 1 ? U'x' : U'-');
    s.Put(x, y, radio ? U'(' : U'[', attr);
    s.Put(x + 1, y, mark, attr);
    s.Put(x + 2, y, radio ? U')' : U']', attr);
    // The mark and its brackets are drawn already, so only the label is reversed. The cursor is
    // placed on the mark but stays hidden; only DrawEdit shows it.
    if (focused) {
      attr = static_cast<std::uint8_t>(attr | kReverse);
      s.cursorX = x + 1;
      s.cursorY = y;
    }
    // Three cells for the mark and one blank come before the label.
    Label(s, x + 4, y, c->text, w - 4, attr);
    return;
  }
  if (type == 7) { // group box: its label only
    Label(s, x, y, c->text, w, attr);
    return;
  }
  const bool isDefault = type == BS_DEFPUSHBUTTON;
  std::size_t mark = std::string::npos;
  const std::string label = StripMnemonic(c->text, &mark);
  if (firstLetter) {
    mark = label.empty() ? std::string::npos : 0;
  }
  if (isDefault) {
    attr = static_cast<std::uint8_t>(attr | kBold);
  }
  if (focused) {
    attr = static_cast<std::uint8_t>(attr | kReverse);
  }
  // The brackets take two cells and the label is centred in the rest: 4 letters in a width of 10
  // have 8 cells and start at x + 3.
  const int inner = std::max(0, w - 2);
  const int len = std::min(static_cast<int>(label.size()), inner);
  const int at = x + 1 + (inner - len) / 2;
  s.Fill(x, y, w, 1, U' ', attr);
  s.Put(x, y, isDefault ? U'<' : U'[', attr);
  s.Put(x + w - 1, y, isDefault ? U'>' : U']', attr);
  s.PutAnsi(at, y, label, attr, len);
  if (mark != std::string::npos && static_cast<int>(mark) < len) {
    s.PutAnsi(at + static_cast<int>(mark), y,
              std::string_view(label).substr(mark, 1),
              static_cast<std::uint8_t>(attr | kUnderline));
  }
  if (focused) {
    s.cursorX = at;
    s.cursorY = y;
  }
}

// The total and the position are read from the window's extra words at offsets 0 and 2. With a
// total of 200, a position of 50 and a width of 25, the result is 25 percent, a bar of 20 cells
// and 5 of them filled.
void DrawMeter(Screen &s, Window *c, int x, int y, int w) {
  const int total = GetWindowWord(c, 0);
  const int pos = GetWindowWord(c, 2);
  // A total of 0 counts as 0 percent rather than being divided by, and a position beyond the total
  // stops at 100.
  const int percent =
      total == 0 ? 0 : std::min(100, static_cast<int>(pos * 100L / total));
  // Five cells are set aside for a blank and the longest figure, "100%".
  const int bar = std::max(1, w - 5);
  const int done = percent * bar / 100;
  const std::string &text = c->painted;
  const int len = std::min(static_cast<int>(text.size()), bar);
  const int at = (bar - len) / 2;
  for (int i = 0; i < bar; ++i) {
    const bool isDone = i < done;
    // The text is centred over the bar and replaces its blocks; reversed letters carry the filled
    // part on through it.
    if (i >= at && i < at + len) {
      s.PutAnsi(
          x + i, y,
          std::string_view(text).substr(static_cast<std::size_t>(i - at), 1),
          isDone ? kReverse : 0);
    } else {
      s.Put(x + i, y, isDone ? U'█' : U'░');
    }
  }
  char pct[8];
  const int n = std::snprintf(pct, sizeof pct, "%d%%", percent);
  s.PutAnsi(x + w - n, y, std::string_view(pct, static_cast<std::size_t>(n)),
            kBold);
}

// A control's place in screen cells, no longer in the window system's pixels.
struct Placed {
  int x, y, w, h;
};

// Positions and widths round down, heights to the nearest row, and no size falls below 1. A
// rectangle from (12, 26) to (72, 46) lands at (ox + 2, oy + 2) with width 10 and height (20 + 6)
// / 13 = 2.
Placed Place(const Window *c, int ox, int oy) {
  const int left = std::max(0, static_cast<int>(c->rect.left));
  const int top = std::max(0, static_cast<int>(c->rect.top));
  const int w =
      std::max(1, static_cast<int>(c->rect.right - c->rect.left) / kCellX);
  const int h = std::max(
      1,
      (static_cast<int>(c->rect.bottom - c->rect.top) + kCellY / 2) / kCellY);
  return Placed{ox + left / kCellX, oy + top / kCellY, w, h};
}

// Turns the client area into cells, centres the frame above the hint line and draws the children
// in their own order, so a later one covers an earlier one. A dialog larger than the screen starts
// at 0 and is clipped by Put. Children of other classes are not drawn.
void DrawDialog(Screen &s, DrawState &state, Window *dlg) {
  int cw = 0, ch = 0;
  ClientSize(dlg, &cw, &ch);
  const int cols = std::max(1, cw / kCellX);
  const int rows = std::max(1, ch / kCellY);
  // A border and a blank on each side; above and below there is only the border.
  const int fw = cols + 4;
  const int fh = rows + 2;
  const int x0 = std::max(0, (s.Cols() - fw) / 2);
  const int y0 = std::max(0, (s.Rows() - 1 - fh) / 2);
  Frame(s, x0, y0, fw, fh, false);
  Caption(s, x0, y0, fw, dlg->text);
  const int ox = x0 + 2;
  const int oy = y0 + 1;
  Window *focus = FocusWindow();
  for (Window *c : dlg->children) {
    if (!c->visible) {
      continue;
    }
    Placed p = Place(c, ox, oy);
    // Cuts the control off at the right edge of the client area, so that it does not run over the
    // frame.
    p.w = std::max(1, std::min(p.w, ox + cols - p.x));
    if (IsStaticClass(c)) {
      DrawStatic(s, c, p.x, p.y, p.w, p.h);
    } else if (IsEditClass(c)) {
      DrawEdit(s, state, c, p.x, p.y, p.w, c == focus);
    } else if (IsButtonClass(c)) {
      DrawButton(s, c, p.x, p.y, p.w, c == focus, false);
    } else if (IsMeter(c)) {
      DrawMeter(s, c, p.x, p.y, p.w);
    }
  }
}

// Each mark is three cells wide, which with a blank makes the gutter of 4 in DrawBox; null means
// no icon and no gutter.
const char *IconMark(UINT type) {
  switch (type & MB_ICONMASK) {
  case MB_ICONHAND:
    return "(x)";
  case MB_ICONQUESTION:
    return "(?)";
  case MB_ICONEXCLAMATION:
    return "(!)";
  case MB_ICONASTERISK:
    return "(i)";
  default:
    return nullptr;
  }
}

// The length of a label once StripMnemonic has taken its marks out.
int PlainLength(std::string_view text) {
  // The loop counts a mark and the letter after it as one, so "&Yes" has length 3. This has to
  // follow the same rules as StripMnemonic, or the buttons in DrawBox would be sized wrongly.
  int n = 0;
  for (std::size_t i = 0; i < text.size(); ++i, ++n) {
    if (text[i] == '&' && i + 1 < text.size()) {
      ++i;
    }
  }
  return n;
}

// Lays the box out from its text, caption and button labels; the rectangles of its controls play
// no part. The box data must not be null, which DrawTree checks before calling.
void DrawBox(Screen &s, Window *box) {
  const BoxInfo &info = *box->box;
  const char *icon = IconMark(info.type);
  const int gutter = icon != nullptr ? 4 : 0;
  // On 80 columns with an icon this is min(72, 72) - 4 = 68. The lower limit of 10 keeps the text
  // in usable pieces on a narrow screen.
  const int wrapAt = std::max(10, std::min(s.Cols() - 8, 72) - gutter);
  std::vector<std::string> lines = Wrap(info.text, wrapAt);
  // One row is for the hints, four for the borders, the blank row and the buttons, and two stay
  // free: 24 rows leave room for 17 lines.
  const int maxLines = std::max(1, s.Rows() - 1 - 6);
  if (static_cast<int>(lines.size()) > maxLines) {
    lines.resize(static_cast<std::size_t>(maxLines));
    lines.back() += "...";
  }
  // Measured after the dots have been added, so the box is sized with them.
  int textW = 0;
  for (const auto &l : lines) {
    textW = std::max(textW, static_cast<int>(l.size()));
  }
  std::vector<Window *> buttons;
  int buttonsW = 0;
  for (Window *c : box->children) {
    if (IsButtonClass(c) && c->visible) {
      buttons.push_back(c);
      // Each button has its label and 4 cells for brackets and padding, with 2 cells between
      // buttons: "OK" and "Cancel" need 6 + 10 + 2 = 18. The drawing loop at the end must use the
      // same numbers to stay centred.
      buttonsW += PlainLength(c->text) + 4 + (buttons.size() > 1 ? 2 : 0);
    }
  }
  // The caption needs a blank on either side, hence the 2; the box is never planned narrower than
  // 20 cells inside, though the screen may still limit it.
  const int inner = std::max({textW + gutter, buttonsW,
                              static_cast<int>(info.caption.size()) + 2, 20});
  const int fw = std::min(inner + 4, s.Cols());
  const int fh = static_cast<int>(lines.size()) + 4;
  const int x0 = std::max(0, (s.Cols() - fw) / 2);
  const int y0 = std::max(0, (s.Rows() - 1 - fh) / 2);
  Frame(s, x0, y0, fw, fh, true);
  Caption(s, x0, y0, fw, info.caption);
  if (icon != nullptr) {
    s.PutAnsi(x0 + 2, y0 + 1, icon, kBold);
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    s.PutAnsi(x0 + 2 + gutter, y0 + 1 + static_cast<int>(i), lines[i], 0,
              fw - 4 - gutter);
  }
  int bx = x0 + (fw - buttonsW) / 2;
  // The row just above the bottom border, which leaves one blank row below the text.
  const int by = y0 + fh - 2;
  Window *focus = FocusWindow();
  for (Window *b : buttons) {
    const int w = PlainLength(b->text) + 4;
    DrawButton(s, b, bx, by, w, b == focus, true);
    bx += w + 2;
  }
}

// A button's label without its mnemonic marks, after the text already there.
void AppendPlain(const Window *button, std::string *out) {
  std::size_t mark = 0;
  // Without a button to name, the hint falls back to "OK".
  if (button == nullptr) {
    *out += "OK";
  } else {
    *out += StripMnemonic(button->text, &mark);
  }
}

// Builds the bottom line for the window that takes the keys: a box names its focused button and
// the first letters, a busy dialog tells how to stop, and an idle one names its default button.
// Without a window the line is left as it is.
void Hints(Screen &s, Window *top, bool busy) {
  std::string text;
  if (top == nullptr) {
    return;
  }
  if (top->isMessageBox) {
    Window *focus = FocusWindow();
    std::string letters;
    for (Window *c : top->children) {
      if (IsButtonClass(c) && !c->text.empty()) {
        if (!letters.empty()) {
          letters += '/';
        }
        std::size_t mark = 0;
        const std::string plain = StripMnemonic(c->text, &mark);
        // Takes the first letter as shown, matching what BoxInput compares: Yes, No and Cancel
        // give "Y/N/C".
        letters.append(plain, 0, 1);
      }
    }
    text = " Enter: ";
    AppendPlain(focus != nullptr && TopLevelOf(focus) == top ? focus : nullptr,
                &text);
    // With a single button there is nothing to choose between, so this part is left out.
    if (letters.size() > 1) {
      text += "   ";
      text += letters;
      text += ": choose   Left/Right: move";
    }
  } else if (busy) {
    text = " Unzipping... press any key to stop";
  } else {
    text = " Tab: next   Enter: ";
    AppendPlain(FindChild(top, top->defId), &text);
    text += "   Esc: Close   Alt+letter: press   Space: tick";
  }
  s.PutAnsi(0, s.Rows() - 1, text, kDim, s.Cols());
}

} // namespace

// Collects the windows first, because the hints depend on the last one found. The test for a shown
// window is the same as in ModalTop of the presenter; the two must stay alike, or the hints would
// describe another window than the one that gets the keys.
void DrawTree(Screen &screen, DrawState &state) {
  screen.cursorShown = false;
  screen.cursorX = 0;
  screen.cursorY = screen.Rows() - 1;
  Window *top = nullptr;
  std::vector<Window *> shown;
  for (Window *w : TopLevelWindows()) {
    if (w->isDialog && w->visible && !w->ended && !w->destroyed) {
      shown.push_back(w);
      top = w;
    }
  }
  // Drawn before the windows, so on a very low screen a window that reaches the last row covers
  // the hints.
  Hints(screen, top, state.busy);
  for (Window *w : shown) {
    // The cursor belongs to the topmost window's focus.
    screen.cursorShown = false;
    if (w->isMessageBox) {
      if (w->box != nullptr) {
        DrawBox(screen, w);
      }
    } else {
      DrawDialog(screen, state, w);
    }
  }
}

} // namespace winsys::term
