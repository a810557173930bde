// The window tree as pixels in the system colours of Windows 95.
#include "platform/winsys/x11_draw.h"

#include <algorithm>

namespace winsys::x11 {

namespace {

constexpr std::uint32_t kFace = 0xC0C0C0;
constexpr std::uint32_t kShadow = 0x808080;
constexpr std::uint32_t kHilite = 0xFFFFFF;
constexpr std::uint32_t kDark = 0x000000;
constexpr std::uint32_t kGrayText = 0x808080;

// The GDI's system colours are COLORREFs (0x00BBGGRR).
std::uint32_t Sys(int index) {
  const COLORREF c = GetSysColor(index);
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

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
  HLine(c, b.l, b.r - 1, b.t, topLeft);
  VLine(c, b.l, b.t, b.b - 1, topLeft);
  HLine(c, b.l, b.r, b.b - 1, bottomRight);
  VLine(c, b.r - 1, b.t, b.b, bottomRight);
}

Box Inset(Box b, int n) {
  return Box{b.l + n, b.t + n, b.r - n, b.b - n};
}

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

void Text(Canvas &c, const FontFace &f, int x, int y, const std::string &s,
          std::uint32_t colour, Box clip) {
  const int box[4] = {std::max(clip.l, 0), std::max(clip.t, 0),
                      std::min(clip.r, c.width), std::min(clip.b, c.height)};
  if (box[0] >= box[2] || box[1] >= box[3]) {
    return;
  }
  DrawFontText(c.px.data(), c.width, box, f, x, y, s.data(), s.size(), colour);
}

// A label without its '&' marks, and the index of the marked letter.
std::string Strip(const std::string &text, std::size_t *mark) {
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

int Width(const FontFace &f, const std::string &s) {
  return TextWidth(f, s.data(), s.size());
}

// A label with its marked letter underlined; disabled labels are etched.
void Label(Canvas &c, const FontFace &f, int x, int y, const std::string &text,
           bool enabled, Box clip, std::uint32_t colour = kDark) {
  std::size_t mark = 0;
  const std::string s = Strip(text, &mark);
  const auto draw = [&](int dx, std::uint32_t col) {
    Text(c, f, x + dx, y + dx, s, col, clip);
    if (mark != std::string::npos) {
      const int ux = x + dx + TextWidth(f, s.data(), mark);
      const int uw = TextWidth(f, s.data() + mark, 1);
      const int uy = y + dx + f.ascent + 1;
      if (uy >= clip.t && uy < clip.b) {
        c.Fill(std::max(ux, clip.l), uy, std::min(ux + uw - 1, clip.r), uy + 1,
               col);
      }
    }
  };
  if (!enabled) {
    draw(1, kHilite);
    draw(0, kGrayText);
  } else {
    draw(0, colour);
  }
}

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
    b = Inset(b, 1);
  }
  int shift = 0;
  if (w->pushed) {
    Edge(c, b, kShadow, kShadow);
    shift = 1;
  } else {
    Edge(c, b, kHilite, kDark);
    Edge(c, Inset(b, 1), kFace, kShadow);
  }
  std::size_t mark = 0;
  const int tw = Width(f, Strip(w->text, &mark));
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
  const Box in = Inset(box, 2);
  c.Fill(in.l, in.t, in.r, in.b, w->enabled && !w->pushed ? kHilite : kFace);
  if (w->check != 0) {
    // The tick: seven columns, three pixels tall, falling then rising.
    static constexpr int kTick[7] = {2, 3, 4, 3, 2, 1, 0};
    const std::uint32_t ink = w->enabled ? kDark : kGrayText;
    for (int i = 0; i < 7; ++i) {
      const int x = in.l + 1 + i;
      const int y = in.t + 1 + kTick[i];
      c.Fill(x, y, x + 1, y + 3, ink);
    }
  }
  const int tx = b.l + kSize + 4;
  const int ty = b.t + (b.b - b.t - f.height) / 2;
  Label(c, f, tx, ty, w->text, w->enabled, b);
  if (focused && !w->text.empty()) {
    std::size_t mark = 0;
    const int tw = Width(f, Strip(w->text, &mark));
    FocusRect(c, Box{tx - 1, ty, std::min(tx + tw + 1, b.r), ty + f.height});
  }
}

void DrawEdit(Canvas &c, const FontFace &f, Window *w, Box b, bool focused,
              DrawMemory &memory) {
  Edge(c, b, kShadow, kHilite);
  Edge(c, Inset(b, 1), kDark, kFace);
  const Box in = Inset(b, 2);
  c.Fill(in.l, in.t, in.r, in.b, w->enabled ? Sys(COLOR_WINDOW) : kFace);
  const std::string &s = w->text;
  const std::size_t caret = std::min(w->selEnd, s.size());
  std::size_t &scroll = memory.scroll[w];
  scroll = std::min(scroll, caret);
  const int room = in.r - in.l - 2;
  while (scroll < caret &&
         TextWidth(f, s.data() + scroll, caret - scroll) > room - 1) {
    ++scroll;
  }
  const int x0 = in.l + 1;
  const int y = in.t + (in.b - in.t - f.height) / 2;
  const std::string shown = s.substr(scroll);
  Text(c, f, x0, y, shown, w->enabled ? Sys(COLOR_WINDOWTEXT) : kGrayText, in);
  if (!focused) {
    return;
  }
  const std::size_t a = std::max(std::min(w->selStart, w->selEnd), scroll);
  const std::size_t z = std::min(std::max(w->selStart, w->selEnd), s.size());
  if (a < z) {
    const int sx = x0 + TextWidth(f, s.data() + scroll, a - scroll);
    const int sw = TextWidth(f, s.data() + a, z - a);
    const Box sel{sx, y, std::min(sx + sw, in.r), y + f.height};
    c.Fill(sel.l, sel.t, sel.r, sel.b, Sys(COLOR_HIGHLIGHT));
    Text(c, f, sx, y, s.substr(a, z - a), Sys(COLOR_HIGHLIGHTTEXT), sel);
  }
  const int cx = x0 + TextWidth(f, s.data() + scroll, caret - scroll);
  if (cx < in.r) {
    const std::uint32_t ink = a < z ? Sys(COLOR_HIGHLIGHTTEXT) : kDark;
    c.Fill(cx, y, cx + 1, y + f.height, ink);
  }
}

void DrawStatic(Canvas &c, const FontFace &f, Window *w, Box b) {
  c.Fill(b.l, b.t, b.r, b.b, kFace);
  const bool centre = (w->style & 0x0F) == SS_CENTER;
  std::size_t mark = 0;
  const std::vector<std::string> lines = WrapText(f, w->text, b.r - b.l);
  int y = b.t;
  for (const std::string &line : lines) {
    int x = b.l;
    if (centre) {
      x = b.l + (b.r - b.l - Width(f, Strip(line, &mark))) / 2;
    }
    Label(c, f, x, y, line, w->enabled, b);
    y += f.height;
  }
}

// A control of a class of the program's own: its frame, and its client
// area as the program painted it.
void DrawCustom(Canvas &c, Window *w, Box b) {
  if ((w->style & WS_BORDER) != 0) {
    Edge(c, b, kDark, kDark);
    b = Inset(b, 1);
  }
  for (int y = 0; y < w->pixelHeight && b.t + y < b.b; ++y) {
    for (int x = 0; x < w->pixelWidth && b.l + x < b.r; ++x) {
      const COLORREF p = w->pixels[static_cast<std::size_t>(y) *
                                       static_cast<std::size_t>(w->pixelWidth) +
                                   static_cast<std::size_t>(x)];
      c.Fill(b.l + x, b.t + y, b.l + x + 1, b.t + y + 1,
             ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF));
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
  const char *mark = icon == MB_ICONHAND       ? "X"
                     : icon == MB_ICONQUESTION ? "?"
                     : icon == MB_ICONASTERISK ? "i"
                                               : "!";
  const std::string s(mark);
  const std::uint32_t ink = icon == MB_ICONHAND       ? kHilite
                            : icon == MB_ICONQUESTION ? 0x0000FF
                                                      : kDark;
  // Twice the face, pixel by pixel, so that the sign reads at icon size.
  Canvas glyph;
  glyph.Resize(Width(f, s) + 2, f.height);
  Text(glyph, f, 0, 0, s, 1, Box{0, 0, glyph.width, glyph.height});
  const int gx = cx - glyph.width;
  const int gy = cy - glyph.height;
  for (int y = 0; y < glyph.height; ++y) {
    for (int x = 0; x < glyph.width; ++x) {
      if (glyph.At(x, y) == 1) {
        c.Fill(gx + 2 * x, gy + 2 * y, gx + 2 * x + 2, gy + 2 * y + 2, ink);
      }
    }
  }
}

bool Clickable(Window *w) {
  return w->visible && !IsStaticClass(w);
}

} // namespace

void Canvas::Resize(int w, int h) {
  width = std::max(0, w);
  height = std::max(0, h);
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
    return 0xFFFFFFFFu;
  }
  return px[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
            static_cast<std::size_t>(x)];
}

std::vector<std::string> WrapText(const FontFace &face, const std::string &text,
                                  int width) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string para = text.substr(start, end - start);
    std::size_t mark = 0;
    while (Width(face, Strip(para, &mark)) > width) {
      // The last space that lets the line fit; a word longer than the
      // line is broken where it overflows.
      std::size_t cut = std::string::npos;
      for (std::size_t i = para.find(' '); i != std::string::npos;
           i = para.find(' ', i + 1)) {
        if (Width(face, Strip(para.substr(0, i), &mark)) > width) {
          break;
        }
        cut = i;
      }
      if (cut == std::string::npos || cut == 0) {
        cut = 1;
        while (cut < para.size() &&
               Width(face, Strip(para.substr(0, cut + 1), &mark)) <= width) {
          ++cut;
        }
        lines.push_back(para.substr(0, cut));
        para = para.substr(cut);
      } else {
        lines.push_back(para.substr(0, cut));
        para = para.substr(cut + 1);
      }
    }
    lines.push_back(para);
    start = end + 1;
  }
  return lines;
}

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
  const std::string text = info != nullptr ? info->text : std::string();
  l.lines = WrapText(face, text, std::max(200, ScreenWidth() * 3 / 8));
  int textW = 0;
  for (const std::string &line : l.lines) {
    textW = std::max(textW, TextWidth(face, line.data(), line.size()));
  }
  const int textH = static_cast<int>(l.lines.size()) * face.height;
  l.textLeft = kMargin + (icon ? kIcon + kMargin : 0);
  const int bodyH = std::max(textH, icon ? kIcon : 0);
  l.textTop = kMargin + (bodyH - textH) / 2;
  l.icon = RECT{kMargin, kMargin, kMargin + kIcon, kMargin + kIcon};
  std::vector<Window *> buttons;
  for (Window *c : box->children) {
    if (IsButtonClass(c)) {
      buttons.push_back(c);
    }
  }
  const int n = static_cast<int>(buttons.size());
  const int rowW = n * kButtonW + std::max(0, n - 1) * kGap;
  l.width = std::max(l.textLeft + textW + kMargin, rowW + 2 * kMargin);
  const int rowTop = kMargin + bodyH + kMargin;
  l.height = rowTop + kButtonH + kMargin;
  int x = (l.width - rowW) / 2;
  for (Window *b : buttons) {
    l.buttons.emplace_back(b, RECT{x, rowTop, x + kButtonW, rowTop + kButtonH});
    x += kButtonW + kGap;
  }
  return l;
}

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
    int y = l.textTop;
    for (const std::string &line : l.lines) {
      Text(canvas, face, l.textLeft, y, line, kDark, Box{0, 0, cx, cy});
      y += face.height;
    }
    // The focused button shows the default frame, as in Windows.
    Window *def = FindChild(top, top->defId);
    const bool focusOnButton =
        focus != nullptr && focus->parent == top && IsButtonClass(focus);
    for (const auto &[b, r] : l.buttons) {
      const bool isDefault = focusOnButton ? b == focus : b == def;
      DrawPush(canvas, face, b, RectOf(r), b == focus, isDefault);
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

Window *HitTest(Window *top, const FontFace &face, int x, int y) {
  if (top->isMessageBox) {
    for (const auto &[b, r] : LayOutBox(top, face).buttons) {
      if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
        return b;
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
