// The window tree as pixels in the system colours of Windows 95.
#include "platform/winsys/x11_draw.h"

#include <algorithm>

namespace winsys::x11 {

namespace {

// Turns one top-level window of the live tree into a canvas of 0x00RRGGBB pixels, and maps a point
// of that picture back to the window under it. DrawWindow sizes and wipes the canvas, then paints
// each visible child by its class: push button, check box, edit, static, or the pixels the program
// itself painted. Message boxes go another way: their positions come from LayOutBox, which sizing,
// drawing and hit testing each run afresh, so all three must use the same font face to agree. What
// carries over from one drawing to the next is the edit scroll position, in the caller's
// DrawMemory.
constexpr std::uint32_t kFace = 0xC0C0C0;
constexpr std::uint32_t kShadow = 0x808080;
constexpr std::uint32_t kHilite = 0xFFFFFF;
constexpr std::uint32_t kDark = 0x000000;
constexpr std::uint32_t kGrayText = 0x808080;

// The GDI's system colours are COLORREFs (0x00BBGGRR).
std::uint32_t Sys(int index) {
  // Red and blue change places while green stays: the COLORREF 0x00800000, a dark blue, becomes
  // 0x000080.
  const COLORREF c = GetSysColor(index);
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// Edges are half open: r and b are the first column and row outside. A box with l = 0 and r = 10
// covers columns 0 to 9, which is why the drawing code uses r - 1 and b - 1 for the last ones.
struct Box {
  int l, t, r, b;
};

Box RectOf(const RECT &r) {
  return Box{r.left, r.top, r.right, r.bottom};
}

void HLine(Canvas &c, int x0, int x1, int y, std::uint32_t colour) {
  c.Fill(x0, y, x1, y + 1, colour);
}
void VLine(Canvas &c, int x, int y0, int y1, std::uint32_t colour) {
  c.Fill(x, y0, x + 1, y1, colour);
}

// One ring of a 3-D edge: top and left in one colour, bottom and right in
// the other.
void Edge(Canvas &c, Box b, std::uint32_t topLeft, std::uint32_t bottomRight) {
  // The top and left runs stop one pixel short, so the top right and bottom left corners belong to
  // the bottomRight colour. Rings nest by calling this again with the box inset by one.
  HLine(c, b.l, b.r - 1, b.t, topLeft);
  VLine(c, b.l, b.t, b.b - 1, topLeft);
  HLine(c, b.l, b.r, b.b - 1, bottomRight);
  VLine(c, b.r - 1, b.t, b.b, bottomRight);
}

Box Inset(Box b, int n) {
  return Box{b.l + n, b.t + n, b.r - n, b.b - n};
}

// A dotted frame: every second pixel is set, counted from the box's own left and top edges. It is
// painted rather than inverted, so the focus goes away only when the window is drawn again.
void FocusRect(Canvas &c, Box b) {
  for (int x = b.l; x < b.r; x += 2) {
    c.Fill(x, b.t, x + 1, b.t + 1, kDark);
    c.Fill(x, b.b - 1, x + 1, b.b, kDark);
  }
  for (int y = b.t; y < b.b; y += 2) {
    c.Fill(b.l, y, b.l + 1, y + 1, kDark);
    c.Fill(b.r - 1, y, b.r, y + 1, kDark);
  }
}

void Text(Canvas &c, const FontFace &f, int x, int y, std::string_view s,
          std::uint32_t colour, Box clip) {
  // DrawFontText gets a bare pointer to the pixels, so the clip is first cut down to the canvas.
  // An '&' has no special meaning here; labels that mark letters go through Label.
  const int box[4] = {std::max(clip.l, 0), std::max(clip.t, 0),
                      std::min(clip.r, c.width), std::min(clip.b, c.height)};
  if (box[0] >= box[2] || box[1] >= box[3]) {
    return;
  }
  DrawFontText(c.px.data(), c.width, box, f, x, y, s.data(), s.size(), colour);
}

// Pixels of a label as shown: each '&' marks the letter after it ("&&" is
// one '&').
int LabelWidth(const FontFace &f, std::string_view text) {
  int width = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The '&' is skipped and the character after it measured, so "&OK" is as wide as "OK" and "&&"
    // as one '&'. A lone '&' at the very end has nothing to mark and counts as itself. Label walks
    // the text by the same rule; change both together or centred captions shift.
    if (text[i] == '&' && i + 1 < text.size()) {
      ++i;
    }
    width += TextWidth(f, &text[i], 1);
  }
  return width;
}

// A label with its marked letter underlined; disabled labels are etched.
void Label(Canvas &c, const FontFace &f, int x, int y, std::string_view text,
           bool enabled, Box clip, std::uint32_t colour = kDark) {
  // Enabled text needs only pass 1. Disabled text first gets pass 0, a white copy one pixel right
  // and down, then the grey copy over it; in the other order the white would cover the grey.
  for (int pass = enabled ? 1 : 0; pass < 2; ++pass) {
    const int dx = pass == 0 ? 1 : 0;
    const std::uint32_t ink =
        pass == 0 ? kHilite : (enabled ? colour : kGrayText);
    int pen = x + dx;
    for (std::size_t i = 0; i < text.size(); ++i) {
      bool marked = false;
      if (text[i] == '&' && i + 1 < text.size()) {
        ++i;
        // For "&&" the second '&' is drawn as a plain character without an underline.
        marked = text[i] != '&';
      }
      const int w = TextWidth(f, &text[i], 1);
      Text(c, f, pen, y + dx, text.substr(i, 1), ink, clip);
      // The underline sits one pixel below the baseline row given by the ascent, and is left out
      // where the clip box ends above it.
      const int uy = y + dx + f.ascent + 1;
      if (marked && uy >= clip.t && uy < clip.b) {
        c.Fill(std::max(pen, clip.l), uy, std::min(pen + w - 1, clip.r), uy + 1,
               ink);
      }
      pen += w;
    }
  }
}

// The low four bits of the style hold the button's type; the other bits must be masked off before
// comparing with a BS_ value.
DWORD ButtonType(const Window *w) {
  return w->style & 0x0F;
}

bool IsDefault(const Window *button) {
  return ButtonType(button) == BS_DEFPUSHBUTTON;
}

void DrawPush(Canvas &c, const FontFace &f, Window *w, Box b, bool focused,
              bool isDefault) {
  c.Fill(b.l, b.t, b.r, b.b, kFace);
  if (isDefault) {
    Edge(c, b, kDark, kDark); // the default button's frame
    // The frame takes its pixel from inside the control's rectangle, so gaining or losing the
    // default state doesn't move the caption: the inset is equal on all sides.
    b = Inset(b, 1);
  }
  int shift = 0;
  if (w->pushed) {
    Edge(c, b, kShadow, kShadow);
    // A pressed button loses its raised edge, and its caption moves one pixel right and down to
    // look pushed in.
    shift = 1;
  } else {
    Edge(c, b, kHilite, kDark);
    Edge(c, Inset(b, 1), kFace, kShadow);
  }
  const int tw = LabelWidth(f, w->text);
  const int x = b.l + (b.r - b.l - tw) / 2 + shift;
  const int y = b.t + (b.b - b.t - f.height) / 2 + shift;
  Label(c, f, x, y, w->text, w->enabled, Inset(b, 2));
  if (focused) {
    FocusRect(c, Inset(b, 3));
  }
}

void DrawCheck(Canvas &c, const FontFace &f, Window *w, Box b, bool focused) {
  c.Fill(b.l, b.t, b.r, b.b, kFace);
  constexpr int kSize = 13;
  const int top = b.t + (b.b - b.t - kSize) / 2;
  Box box{b.l, top, b.l + kSize, top + kSize};
  Edge(c, box, kShadow, kHilite);
  Edge(c, Inset(box, 1), kDark, kFace);
  // Two rings off a 13 pixel box leave a 9 pixel well. The tick uses columns and rows 1 to 7 of
  // it, so one pixel stays free on every side.
  const Box in = Inset(box, 2);
  // While the button is held down the well turns grey, before the check state itself changes.
  c.Fill(in.l, in.t, in.r, in.b, w->enabled && !w->pushed ? kHilite : kFace);
  if (w->check != 0) {
    // The tick: seven columns, three pixels tall, falling then rising.
    static constexpr int kTick[7] = {2, 3, 4, 3, 2, 1, 0};
    const std::uint32_t ink = w->enabled ? kDark : kGrayText;
    for (int i = 0; i < 7; ++i) {
      const int x = in.l + 1 + i;
      const int y = in.t + 1 + kTick[i];
      // For i = 2 the offset is 4, so the pixels at rows 5 to 7 of the well are set: the tick's
      // lowest point.
      c.Fill(x, y, x + 1, y + 3, ink);
    }
  }
  const int tx = b.l + kSize + 4;
  const int ty = b.t + (b.b - b.t - f.height) / 2;
  Label(c, f, tx, ty, w->text, w->enabled, b);
  if (focused && !w->text.empty()) {
    const int tw = LabelWidth(f, w->text);
    FocusRect(c, Box{tx - 1, ty, std::min(tx + tw + 1, b.r), ty + f.height});
  }
}

// Draws the field in layers: frame, background, the text from the scroll position on, then for the
// focused field the selection over it and the caret last. Each layer paints over the one before,
// so the order matters.
void DrawEdit(Canvas &c, const FontFace &f, Window *w, Box b, bool focused,
              DrawMemory &memory) {
  Edge(c, b, kShadow, kHilite);
  Edge(c, Inset(b, 1), kDark, kFace);
  const Box in = Inset(b, 2);
  c.Fill(in.l, in.t, in.r, in.b, w->enabled ? Sys(COLOR_WINDOW) : kFace);
  const std::string &s = w->text;
  // selEnd may lie past the end of the text; without the clamp the measuring below would read
  // beyond the string.
  const std::size_t caret = std::min(w->selEnd, s.size());
  // The memory holds the scroll of one field at a time. A different field starts again from its
  // first character.
  if (memory.field != w) {
    memory.field = w;
    memory.scroll = 0;
  }
  std::size_t &scroll = memory.scroll;
  // scroll is the index of the first character shown. A caret to its left pulls the view back to
  // the caret; the loop below handles a caret beyond the right edge.
  scroll = std::min(scroll, caret);
  const int room = in.r - in.l - 2;
  // Drops characters on the left until the text before the caret fits with a column spare for the
  // caret. With characters 8 pixels wide, room = 50 and the caret at 10, 80 pixels are too many;
  // scroll stops at 4, where 48 fit.
  while (scroll < caret &&
         TextWidth(f, s.data() + scroll, caret - scroll) > room - 1) {
    ++scroll;
  }
  const int x0 = in.l + 1;
  const int y = in.t + (in.b - in.t - f.height) / 2;
  Text(c, f, x0, y, std::string_view(s).substr(scroll),
       w->enabled ? Sys(COLOR_WINDOWTEXT) : kGrayText, in);
  if (!focused) {
    return;
  }
  // The selection may run either way, so its ends are sorted, then cut to the part from the scroll
  // position to the end of the text. With a == z there is no selection to draw.
  const std::size_t a = std::max(std::min(w->selStart, w->selEnd), scroll);
  const std::size_t z = std::min(std::max(w->selStart, w->selEnd), s.size());
  if (a < z) {
    const int sx = x0 + TextWidth(f, s.data() + scroll, a - scroll);
    const int sw = TextWidth(f, s.data() + a, z - a);
    const Box sel{sx, y, std::min(sx + sw, in.r), y + f.height};
    c.Fill(sel.l, sel.t, sel.r, sel.b, Sys(COLOR_HIGHLIGHT));
    // The selected characters are drawn a second time in the highlight text colour, because the
    // fill has just covered them.
    Text(c, f, sx, y, std::string_view(s).substr(a, z - a),
         Sys(COLOR_HIGHLIGHTTEXT), sel);
  }
  const int cx = x0 + TextWidth(f, s.data() + scroll, caret - scroll);
  // Fill knows the canvas bounds but not the field's, so this test keeps the caret off the frame.
  if (cx < in.r) {
    const std::uint32_t ink = a < z ? Sys(COLOR_HIGHLIGHTTEXT) : kDark;
    c.Fill(cx, y, cx + 1, y + f.height, ink);
  }
}

void DrawStatic(Canvas &c, const FontFace &f, Window *w, Box b) {
  c.Fill(b.l, b.t, b.r, b.b, kFace);
  const bool centre = (w->style & 0x0F) == SS_CENTER;
  Span lines[kMaxLines];
  // The spans index into w->text, so they hold only while the text is unchanged. Lines beyond
  // kMaxLines are not drawn.
  const int n = WrapText(f, w->text, b.r - b.l, lines, kMaxLines);
  for (int i = 0; i < n; ++i) {
    const std::string_view line =
        std::string_view(w->text).substr(lines[i].start, lines[i].length);
    const int x = centre ? b.l + (b.r - b.l - LabelWidth(f, line)) / 2 : b.l;
    Label(c, f, x, b.t + i * f.height, line, w->enabled, b);
  }
}

// A control of a class of the program's own: its frame, and its client
// area as the program painted it.
void DrawCustom(Canvas &c, Window *w, Box b) {
  if ((w->style & WS_BORDER) != 0) {
    Edge(c, b, kDark, kDark);
    b = Inset(b, 1);
  }
  // The program's pixels are stored row by row, pixelWidth to a row, and are copied straight into
  // the canvas. That bypasses Fill, so the loops check the control's box and the canvas
  // themselves. Where the buffer is smaller than the box, the canvas keeps what it had.
  for (int y = 0; y < w->pixelHeight && b.t + y < b.b; ++y) {
    if (b.t + y < 0 || b.t + y >= c.height) {
      continue;
    }
    for (int x = 0; x < w->pixelWidth && b.l + x < b.r; ++x) {
      const COLORREF p =
          w->pixels[static_cast<std::size_t>(y * w->pixelWidth + x)];
      if (b.l + x >= 0 && b.l + x < c.width) {
        c.px[static_cast<std::size_t>((b.t + y) * c.width + b.l + x)] =
            ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
      }
    }
  }
}

void DrawIcon(Canvas &c, const FontFace &f, RECT r, UINT type) {
  const UINT icon = type & MB_ICONMASK;
  if (icon == 0) {
    return;
  }
  const int cx = (r.left + r.right) / 2;
  const int cy = (r.top + r.bottom) / 2;
  // A 32 pixel square gives a radius of 15. Pixels whose squared distance from the centre is at
  // most 225 belong to the disc, and those above 196 form its dark rim.
  const int rad = (r.right - r.left) / 2 - 1;
  const std::uint32_t fill = icon == MB_ICONHAND          ? 0xFF0000
                             : icon == MB_ICONEXCLAMATION ? 0xFFFF00
                                                          : kHilite;
  for (int y = -rad; y <= rad; ++y) {
    for (int x = -rad; x <= rad; ++x) {
      const int d = x * x + y * y;
      if (d <= rad * rad) {
        const bool rim = d > (rad - 1) * (rad - 1);
        c.Fill(cx + x, cy + y, cx + x + 1, cy + y + 1, rim ? kDark : fill);
      }
    }
  }
  const char *sign = icon == MB_ICONHAND       ? "X"
                     : icon == MB_ICONQUESTION ? "?"
                     : icon == MB_ICONASTERISK ? "i"
                                               : "!";
  const std::uint32_t ink = icon == MB_ICONHAND       ? kHilite
                            : icon == MB_ICONQUESTION ? 0x0000FF
                                                      : kDark;
  // The sign in bold: drawn twice, a pixel apart.
  const int sx = cx - TextWidth(f, sign, 1) / 2;
  const int sy = cy - f.height / 2;
  const Box all{0, 0, c.width, c.height};
  Text(c, f, sx, sy, sign, ink, all);
  Text(c, f, sx + 1, sy, sign, ink, all);
}

// Statics let a click through to the window behind them. The enabled state is not considered, so a
// disabled control is still found.
bool Clickable(Window *w) {
  return w->visible && !IsStaticClass(w);
}

} // namespace

void Canvas::Resize(int w, int h) {
  width = std::max(0, w);
  height = std::max(0, h);
  // Every pixel is reset to the face colour, also when the size stays the same, so nothing of the
  // previous picture survives. Negative sizes become zero.
  px.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
            kFace);
}

void Canvas::Fill(int left, int top, int right, int bottom, std::uint32_t c) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, width);
  bottom = std::min(bottom, height);
  for (int y = top; y < bottom; ++y) {
    std::fill(px.begin() + static_cast<std::ptrdiff_t>(y) * width + left,
              px.begin() + static_cast<std::ptrdiff_t>(y) * width + right, c);
  }
}

std::uint32_t Canvas::At(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) {
    // Outside the canvas the answer has its top byte set, which the colours defined here leave
    // zero, so it can't be mistaken for one of them.
    return 0xFFFFFFFFu;
  }
  return px[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
            static_cast<std::size_t>(x)];
}

// Fills lines with spans of text and returns their number; text that needs more than maxLines is
// cut off. Each newline ends a paragraph, and an empty paragraph, even an empty text, still yields
// one span of length zero, so blank lines keep their height.
int WrapText(const FontFace &face, std::string_view text, int width,
             Span *lines, int maxLines) {
  int n = 0;
  std::size_t start = 0;
  while (n < maxLines) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    // Break the paragraph at the last space that lets a line fit; a word
    // longer than the line is broken where it overflows.
    std::size_t at = start;
    // With 8 pixel characters and a width of 40, "ab cdef" fits up to index 5, and the last space
    // seen is at 2. The first line is "ab", the space is dropped, and "cdef" starts at 3.
    // "abcdefg" has no space, so it splits into "abcde" and "fg".
    while (n < maxLines) {
      std::size_t cut = std::string_view::npos;
      std::size_t fit = at;
      for (std::size_t i = at; i < end; ++i) {
        if (LabelWidth(face, text.substr(at, i + 1 - at)) > width) {
          break;
        }
        fit = i + 1;
        if (text[i] == ' ') {
          cut = i;
        }
      }
      if (fit == end) {
        lines[n++] = Span{at, end - at};
        break;
      }
      if (cut == std::string_view::npos || cut == at) {
        // At least one character is taken even when none fits; otherwise a width narrower than one
        // letter would leave the loop standing still.
        const std::size_t len = std::max<std::size_t>(fit - at, 1);
        lines[n++] = Span{at, len};
        at += len;
      } else {
        lines[n++] = Span{at, cut - at};
        at = cut + 1;
      }
    }
    if (end >= text.size()) {
      break;
    }
    start = end + 1;
  }
  return n;
}

// Computes the whole geometry of a message box from its text, icon and buttons; nothing is stored
// in the window. The buttons' own rectangles are not consulted, so callers must use buttonRects. A
// box without info is laid out as one with empty text and no icon.
BoxLayout LayOutBox(Window *box, const FontFace &face) {
  BoxLayout l;
  const BoxInfo *info = box->box;
  const UINT type = info != nullptr ? info->type : 0;
  const bool icon = (type & MB_ICONMASK) != 0;
  constexpr int kMargin = 12;
  constexpr int kIcon = 32;
  constexpr int kButtonW = 75;
  constexpr int kButtonH = 23;
  constexpr int kGap = 6;
  const std::string_view text =
      info != nullptr ? std::string_view(info->text) : std::string_view();
  // The wrapping width is three eighths of the screen, but at least 200: a screen 640 wide gives
  // 240.
  l.lineCount = WrapText(face, text, std::max(200, ScreenWidth() * 3 / 8),
                         l.lines, kMaxLines);
  int textW = 0;
  for (int i = 0; i < l.lineCount; ++i) {
    textW = std::max(textW, LabelWidth(face, text.substr(l.lines[i].start,
                                                         l.lines[i].length)));
  }
  const int textH = l.lineCount * face.height;
  l.textLeft = kMargin + (icon ? kIcon + kMargin : 0);
  const int bodyH = std::max(textH, icon ? kIcon : 0);
  l.textTop = kMargin + (bodyH - textH) / 2;
  l.icon = RECT{kMargin, kMargin, kMargin + kIcon, kMargin + kIcon};
  for (Window *c : box->children) {
    // Buttons keep the order of the child list, and those past kMaxBoxButtons get no place.
    if (IsButtonClass(c) && l.buttonCount < kMaxBoxButtons) {
      l.buttons[l.buttonCount++] = c;
    }
  }
  const int n = l.buttonCount;
  const int rowW = n * kButtonW + std::max(0, n - 1) * kGap;
  // The wider of text and button row decides. Two buttons need 2 * 75 + 6 = 156, so the box is at
  // least 180 wide with its margins.
  l.width = std::max(l.textLeft + textW + kMargin, rowW + 2 * kMargin);
  const int rowTop = kMargin + bodyH + kMargin;
  l.height = rowTop + kButtonH + kMargin;
  int x = (l.width - rowW) / 2;
  for (int i = 0; i < n; ++i) {
    l.buttonRects[i] = RECT{x, rowTop, x + kButtonW, rowTop + kButtonH};
    x += kButtonW + kGap;
  }
  return l;
}

// A message box takes its size from the layout, other windows from the tree. DrawWindow sizes its
// canvas with this, so the sizes reported here match the picture.
void ClientSizeOf(Window *top, const FontFace &face, int *cx, int *cy) {
  if (top->isMessageBox) {
    const BoxLayout l = LayOutBox(top, face);
    *cx = l.width;
    *cy = l.height;
    return;
  }
  ClientSize(top, cx, cy);
}

void DrawWindow(Canvas &canvas, Window *top, const FontFace &face,
                DrawMemory &memory) {
  int cx = 0, cy = 0;
  ClientSizeOf(top, face, &cx, &cy);
  canvas.Resize(cx, cy);
  Window *focus = FocusWindow();
  if (top->isMessageBox) {
    const BoxLayout l = LayOutBox(top, face);
    DrawIcon(canvas, face, l.icon, top->box != nullptr ? top->box->type : 0);
    const std::string_view text = top->box != nullptr
                                      ? std::string_view(top->box->text)
                                      : std::string_view();
    for (int i = 0; i < l.lineCount; ++i) {
      Text(canvas, face, l.textLeft, l.textTop + i * face.height,
           text.substr(l.lines[i].start, l.lines[i].length), kDark,
           Box{0, 0, cx, cy});
    }
    // The focused button shows the default frame, as in Windows.
    Window *def = FindChild(top, top->defId);
    // The focus may be in another window, so its parent is checked before it overrules the box's
    // default id.
    const bool focusOnButton =
        focus != nullptr && focus->parent == top && IsButtonClass(focus);
    for (int i = 0; i < l.buttonCount; ++i) {
      Window *b = l.buttons[i];
      const bool isDefault = focusOnButton ? b == focus : b == def;
      DrawPush(canvas, face, b, RectOf(l.buttonRects[i]), b == focus,
               isDefault);
    }
    return;
  }
  for (Window *w : top->children) {
    if (!w->visible) {
      continue;
    }
    const Box b = RectOf(w->rect);
    const bool focused = w == focus;
    if (IsButtonClass(w)) {
      if (ButtonType(w) == BS_AUTOCHECKBOX || ButtonType(w) == 2) {
        DrawCheck(canvas, face, w, b, focused);
      } else {
        // A push button with the focus is the default one while it has it;
        // otherwise the dialog's default id says which.
        const bool focusOnPush = focus != nullptr && focus->parent == top &&
                                 IsButtonClass(focus) &&
                                 (focus->style & 0x0F) <= BS_DEFPUSHBUTTON;
        // With the focus in an edit or a check box, the button whose id is defId gets the frame.
        // If the dialog has no default id, the button's own style decides.
        const bool isDefault =
            focusOnPush
                ? w == focus
                : (w->id == top->defId || (top->defId == 0 && IsDefault(w)));
        DrawPush(canvas, face, w, b, focused, isDefault);
      }
    } else if (IsEditClass(w)) {
      DrawEdit(canvas, face, w, b, focused, memory);
    } else if (IsStaticClass(w)) {
      DrawStatic(canvas, face, w, b);
    } else {
      DrawCustom(canvas, w, b);
    }
  }
}

// Finds the window at a point in client coordinates and returns top itself when no control is hit,
// so the result is never null for a valid top. Right and bottom edges are outside, so controls
// that merely touch don't share a pixel.
Window *HitTest(Window *top, const FontFace &face, int x, int y) {
  if (top->isMessageBox) {
    // The button positions are worked out again here, so a click meets what was drawn only if face
    // is the one given to DrawWindow.
    const BoxLayout l = LayOutBox(top, face);
    for (int i = 0; i < l.buttonCount; ++i) {
      const RECT &r = l.buttonRects[i];
      if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
        return l.buttons[i];
      }
    }
    return top;
  }
  for (Window *w : top->children) {
    const RECT &r = w->rect;
    if (Clickable(w) && x >= r.left && x < r.right && y >= r.top &&
        y < r.bottom) {
      return w;
    }
  }
  return top;
}

} // namespace winsys::x11
