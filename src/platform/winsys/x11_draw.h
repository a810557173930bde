// Drawing the window tree as pixels, the way the Windows 95 dialog manager
// draws its controls: 3-D buttons and check boxes, the sunken edit field
// with caret and selection, the default-button frame, focus rectangles,
// labels with their underlined letters, and the meter as the program
// painted it. Used by the window presenter; testable without a display.
#pragma once

#include "platform/winsys/font.h"
#include "platform/winsys/winsys.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace winsys::x11 {

struct Canvas {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> px; // 0x00RRGGBB, row by row
  void Resize(int w, int h);
  void Fill(int left, int top, int right, int bottom, std::uint32_t c);
  std::uint32_t At(int x, int y) const;
};

// A message box's own layout: its client size, where the icon, the text
// lines and each button (in the order of the box's buttons) stand.
// A line of wrapped text: where it starts in the text, how long it is.
struct Span {
  std::size_t start = 0;
  std::size_t length = 0;
};
constexpr int kMaxLines = 48; // more lines of a text are not shown
constexpr int kMaxBoxButtons = 3;

struct BoxLayout {
  int width = 0;
  int height = 0;
  RECT icon{};
  int textLeft = 0;
  int textTop = 0;
  Span lines[kMaxLines];
  int lineCount = 0;
  Window *buttons[kMaxBoxButtons] = {};
  RECT buttonRects[kMaxBoxButtons] = {};
  int buttonCount = 0;
};
BoxLayout LayOutBox(Window *box, const FontFace &face);

// What drawing remembers between frames: how far each edit field is
// scrolled to keep its caret in view.
struct DrawMemory {
  const Window *field = nullptr; // the edit field last drawn with a scroll
  std::size_t scroll = 0;
};

// The client area of a dialog or a message box, at its client size.
void DrawWindow(Canvas &canvas, Window *top, const FontFace &face,
                DrawMemory &memory);

// Client size of a top-level window as the presenter shows it.
void ClientSizeOf(Window *top, const FontFace &face, int *cx, int *cy);

// The control a press at a client point lands on: a visible button, edit
// field or custom control; the window itself elsewhere (labels let clicks
// through); for a box, its buttons by the box's own layout.
Window *HitTest(Window *top, const FontFace &face, int x, int y);

// Word wrap as Windows does it for a label: at spaces, to width pixels;
// line breaks in the text are kept. Returns the number of lines.
int WrapText(const FontFace &face, std::string_view text, int width,
             Span *lines, int maxLines);

} // namespace winsys::x11
