// Pieces of the text-mode presenter that work without a terminal: the key
// decoder (bytes a terminal sends -> keys), the cell screen, and the
// drawing of the window tree onto it.
#pragma once

#include "platform/winsys/winsys.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace winsys::term {

// ---- Keys -------------------------------------------------------------------

enum class KeyKind {
  Char, // a character (ch, ANSI), possibly with Alt
  Ctrl, // Ctrl+letter: ch is the letter in upper case
  Enter,
  Tab,
  BackTab,
  Esc,
  Backspace,
  Delete,
  Left,
  Right,
  Up,
  Down,
  Home,
  End,
  Ignored, // a sequence we know and do nothing with
};

struct Key {
  KeyKind kind = KeyKind::Ignored;
  char ch = 0; // ANSI (code page 1252)
  bool alt = false;
};

// Decodes one key from the front of the bytes a terminal sent. Returns the
// number of bytes it took, or 0 when the bytes may be the start of a longer
// sequence and more may follow (final false). With final true a lone Esc
// is the Esc key, and every byte is taken.
std::size_t DecodeKey(std::string_view bytes, bool final, Key *key);

// ---- Screen -----------------------------------------------------------------

enum Attr : std::uint8_t {
  kBold = 1,
  kUnderline = 2,
  kReverse = 4,
  kDim = 8,
};

struct Cell {
  char32_t ch = U' ';
  std::uint8_t attr = 0;
  bool operator==(const Cell &) const = default;
};

class Screen {
public:
  Screen(int cols, int rows);
  int Cols() const { return cols_; }
  int Rows() const { return rows_; }
  void Put(int x, int y, char32_t ch, std::uint8_t attr = 0);
  // ANSI text from x on, clipped to limit cells (and to the screen).
  void PutAnsi(int x, int y, std::string_view ansi, std::uint8_t attr = 0,
               int limit = 1 << 20);
  void PutUtf32(int x, int y, std::u32string_view text, std::uint8_t attr = 0);
  void Fill(int x, int y, int w, int h, char32_t ch, std::uint8_t attr = 0);
  const Cell &At(int x, int y) const;
  // The screen as UTF-8 text, one line per row, trailing blanks cut.
  std::string Text() const;
  // Escape sequences that turn the old screen (same size, or none) into
  // this one.
  std::string Paint(const Screen *old) const;

  // The same cells and cursor: nothing to send.
  bool SameAs(const Screen &other) const;

  // Where the terminal's cursor goes, and whether it is shown.
  int cursorX = 0;
  int cursorY = 0;
  bool cursorShown = false;

private:
  int cols_;
  int rows_;
  std::vector<Cell> cells_;
};

std::string Utf8(char32_t ch);

// ---- Drawing
// ------------------------------------------------------------------

// What the presenter remembers between frames: how far each edit field is
// scrolled, and whether the program is busy.
struct DrawState {
  std::map<const Window *, std::size_t> scroll;
  bool busy = false; // an Unzip is running: the hints say how to stop it
};

// Draws every shown top-level window (dialogs, message boxes), the newest
// on top, and a line of key hints at the bottom.
void DrawTree(Screen &screen, DrawState &state);

// Word-wraps ANSI text to width cells; line breaks in the text are kept.
std::vector<std::string> Wrap(std::string_view ansi, int width);

// The label of a control as shown: '&' marks removed, the index of the
// marked letter in *mark (npos when none).
std::string StripMnemonic(std::string_view text, std::size_t *mark);

// The presenter on two descriptors of a test (no raw mode, no signal
// handlers, a fixed size), and the screen it last sent, as text.
std::unique_ptr<Presenter> MakeTerminalPresenterOn(int in, int out, int cols,
                                                   int rows);
std::string ShownScreen(Presenter *presenter);

} // namespace winsys::term
