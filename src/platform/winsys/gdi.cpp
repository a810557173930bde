// GDI over pixel buffers: each window's client area is a buffer of colours
// that painting writes and tests read. Text is drawn in a block font: each
// character cell is filled in the text colour, a one-pixel gap around it
// left in the background colour, so that where text changes colour can be
// seen pixel by pixel. A presenter that shows the pixels to a person
// switches to the real faces (font.h).
#include "platform/winsys/font.h"
#include "platform/winsys/winsys.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace winsys {

namespace {

// GetDeviceCaps reports this as LOGPIXELSY; ResetGdi puts back 96 but leaves the two sets below
// alone.
int g_logPixelsY = 96;
std::set<const void *> g_fonts; // fonts created and not deleted
// Contexts from BeginPaint and CreateDC alike. A handle is erased here before it is deleted, so
// releasing it a second time does nothing.
std::set<const void *> g_dcs;
// It is not entered in g_fonts, so DeleteObject refuses it. A context with a null font means this
// one.
Font g_systemFont; // the stock font every context starts with

// The sign of lfHeight is dropped, so -11 and 11 both give an 11-pixel cell; 0 gives the default
// of 13.
int CellHeight(const LOGFONT &f) {
  if (f.lfHeight < 0) {
    return -f.lfHeight;
  }
  return f.lfHeight > 0 ? f.lfHeight : 13;
}

// Without a set width the cell is about five eighths as wide as high: height 13 gives (65 + 4) / 8
// = 8. Measuring and drawing call this again because g_systemFont never passes through
// CreateFontIndirect.
void MakeCell(Font *f) {
  f->cellHeight = std::max(1, CellHeight(f->log));
  f->cellWidth = f->log.lfWidth > 0 ? f->log.lfWidth
                                    : std::max(1, (f->cellHeight * 5 + 4) / 8);
}

// Keeps the buffer at the client area's size. A change of size turns it all white and forgets the
// remembered outputs, which no longer stand there; at the same size the pixels stay.
void EnsurePixels(Window *w) {
  int cx = 0, cy = 0;
  ClientSize(w, &cx, &cy);
  if (cx != w->pixelWidth || cy != w->pixelHeight) {
    w->pixelWidth = cx;
    w->pixelHeight = cy;
    w->pixels.assign(static_cast<std::size_t>(cx) *
                         static_cast<std::size_t>(cy),
                     RGB(255, 255, 255));
    w->drawn.clear();
  }
}

Font *FontOf(HGDIOBJ h) {
  if (h == nullptr) {
    return &g_systemFont;
  }
  return static_cast<Font *>(h);
}

// Right and bottom are exclusive, and the rectangle is cut to the buffer before a pixel is
// written.
void Fill(Window *w, RECT r, COLORREF c) {
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  r.right = std::min(r.right, w->pixelWidth);
  r.bottom = std::min(r.bottom, w->pixelHeight);
  // std::fill must not get a reversed range. A reversed top and bottom need no test, since the
  // loop then does not run.
  if (r.left >= r.right) {
    return;
  }
  for (int y = r.top; y < r.bottom; ++y) {
    COLORREF *row =
        w->pixels.data() +
        static_cast<std::size_t>(y) * static_cast<std::size_t>(w->pixelWidth);
    std::fill(row + r.left, row + r.right, c);
  }
}

// Rectangles that do not meet give a reversed one: columns 0-10 and 20-30 become left 20, right
// 10. Fill and DrawFontText draw nothing for it.
RECT Intersect(RECT a, RECT b) {
  return RECT{std::max(a.left, b.left), std::max(a.top, b.top),
              std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// Edges are exclusive, so rectangles that only touch, such as columns 0-10 and 10-20, do not
// overlap.
bool Overlap(const DrawnText &a, const RECT &b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom &&
         b.top < a.bottom;
}

// The real face for a font, while the real faces are in use.
const FontFace *RealFaceOf(const Font *f) {
  // The cell height serves as the em asked for, so MakeCell must have run on the font first. A
  // null result sends the caller to the block font.
  return RealFontInUse() ? RealFace(f->cellHeight) : nullptr;
}

// Outputs kept per window; a meter paints two.
constexpr std::size_t kDrawnKept = 8;

} // namespace

void ResetGdi() {
  g_logPixelsY = 96;
}
void SetLogPixelsY(int dpi) {
  g_logPixelsY = dpi;
}
std::size_t LiveFonts() {
  return g_fonts.size();
}
std::size_t LiveDcs() {
  return g_dcs.size();
}

// Outside the buffer the result has its top byte set, which no RGB() colour has. The buffer is
// read as last painted, without fitting it to the client size.
COLORREF PixelAt(Window *w, int x, int y) {
  if (x < 0 || y < 0 || x >= w->pixelWidth || y >= w->pixelHeight) {
    return 0xFFFFFFFFu;
  }
  return w->pixels[static_cast<std::size_t>(y) *
                       static_cast<std::size_t>(w->pixelWidth) +
                   static_cast<std::size_t>(x)];
}

} // namespace winsys

namespace w16 {

using winsys::DeviceContext;
using winsys::Font;
using winsys::FromHandle;
using winsys::Window;

// Hands the update rectangle and erase flag to the caller, then clears the flags; DispatchMessage
// drops a WM_PAINT once needsPaint is false. An unknown window gives a zeroed paint and a null
// context, which EndPaint accepts.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT *paint) {
  Window *w = FromHandle(hwnd);
  std::memset(paint, 0, sizeof *paint);
  if (w == nullptr) {
    return nullptr;
  }
  winsys::EnsurePixels(w);
  auto *dc = new DeviceContext;
  dc->window = w;
  winsys::g_dcs.insert(dc);
  paint->hdc = dc;
  paint->fErase = w->erase ? TRUE : FALSE;
  paint->rcPaint = w->update;
  w->needsPaint = false;
  w->erase = false;
  return dc;
}

void EndPaint(HWND hwnd, const PAINTSTRUCT *paint) {
  (void)hwnd;
  if (paint->hdc != nullptr && winsys::g_dcs.erase(paint->hdc) != 0) {
    delete static_cast<DeviceContext *>(paint->hdc);
  }
}

// No window is attached here. The context serves for measuring, while ExtTextOut returns FALSE
// when a context has no window.
HDC CreateDC(LPCSTR driver, LPCSTR device, LPCSTR output, const void *init) {
  (void)device;
  (void)output;
  (void)init;
  if (driver == nullptr || std::strcmp(driver, "DISPLAY") != 0) {
    return nullptr;
  }
  auto *dc = new DeviceContext;
  winsys::g_dcs.insert(dc);
  return dc;
}

BOOL DeleteDC(HDC dc) {
  if (dc == nullptr || winsys::g_dcs.erase(dc) == 0) {
    return FALSE;
  }
  delete static_cast<DeviceContext *>(dc);
  return TRUE;
}

int GetDeviceCaps(HDC dc, int index) {
  (void)dc;
  return index == LOGPIXELSY ? winsys::g_logPixelsY : 0;
}

// The LOGFONT is copied, so the caller's may go away. The font lives until DeleteObject.
HFONT CreateFontIndirect(const LOGFONT *font) {
  if (font == nullptr) {
    return nullptr;
  }
  // Every face maps to our one block font; the height decides the cell.
  auto *f = new Font;
  f->log = *font;
  winsys::MakeCell(f);
  winsys::g_fonts.insert(f);
  return f;
}

// For a live context the old font is never null: the system font is returned by address, and
// selecting that address stores null again. Saving the result and selecting it back thus restores
// the first state.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  auto *c = static_cast<DeviceContext *>(dc);
  if (c == nullptr || winsys::g_dcs.count(dc) == 0) {
    return nullptr;
  }
  HGDIOBJ old = c->font != nullptr ? c->font : &winsys::g_systemFont;
  c->font = object == &winsys::g_systemFont ? nullptr : object;
  return old;
}

BOOL DeleteObject(HGDIOBJ object) {
  if (object == nullptr || winsys::g_fonts.erase(object) == 0) {
    return FALSE;
  }
  delete static_cast<Font *>(object);
  return TRUE;
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
  auto *c = static_cast<DeviceContext *>(dc);
  const COLORREF old = c->bk;
  c->bk = color;
  return old;
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
  auto *c = static_cast<DeviceContext *>(dc);
  const COLORREF old = c->text;
  c->text = color;
  return old;
}

// ExtTextOut reads only the horizontal bits (mask 0x06) of this value.
UINT SetTextAlign(HDC dc, UINT align) {
  auto *c = static_cast<DeviceContext *>(dc);
  const UINT old = c->align;
  c->align = align;
  return old;
}

// Width goes in the low word and height in the high one, each cut to 16 bits. Three characters in
// cells of 8 by 13 give 24 and 13.
DWORD GetTextExtent(HDC dc, LPCSTR text, int length) {
  auto *c = static_cast<DeviceContext *>(dc);
  Font *f = winsys::FontOf(c->font);
  winsys::MakeCell(f);
  if (const winsys::FontFace *face = winsys::RealFaceOf(f)) {
    // TextWidth takes an unsigned length, so a negative one must be caught here or it would become
    // huge.
    const int width =
        text != nullptr && length > 0
            ? winsys::TextWidth(*face, text, static_cast<std::size_t>(length))
            : 0;
    return static_cast<DWORD>(
        MAKELONG(static_cast<WORD>(width), static_cast<WORD>(face->height)));
  }
  const int width = std::max(0, length) * f->cellWidth;
  return static_cast<DWORD>(
      MAKELONG(static_cast<WORD>(width), static_cast<WORD>(f->cellHeight)));
}

// Works in a fixed order: find the clip, return early if the same output still stands, fill the
// background, place and draw the text, then record the output.
BOOL ExtTextOut(HDC dc, int x, int y, UINT options, const RECT *rect,
                LPCSTR text, UINT length, const int *spacing) {
  (void)spacing;
  auto *c = static_cast<DeviceContext *>(dc);
  Window *w = c->window;
  if (w == nullptr) {
    return FALSE;
  }
  winsys::EnsurePixels(w);
  // The clip starts as the whole buffer, so text stays inside it even without ETO_CLIPPED.
  RECT clip{0, 0, w->pixelWidth, w->pixelHeight};
  if (rect != nullptr && (options & ETO_CLIPPED) != 0) {
    clip = winsys::Intersect(clip, *rect);
  }
  Font *f = winsys::FontOf(c->font);
  winsys::MakeCell(f);
  if (text != nullptr) {
    // Set before the early return below, so it names the last text even when nothing is redrawn.
    w->painted.assign(text, length); // for presenters that show text
  }
  // An opaque, clipped output sets every pixel of its rectangle and no
  // other: when the same output still stands there, drawing it again
  // changes nothing (a meter repainted at the percentage it shows).
  const bool opaqueClipped =
      rect != nullptr && text != nullptr &&
      (options & (ETO_OPAQUE | ETO_CLIPPED)) == (ETO_OPAQUE | ETO_CLIPPED);
  winsys::DrawnText drawn;
  if (opaqueClipped) {
    drawn = winsys::DrawnText{clip.left,
                              clip.top,
                              clip.right,
                              clip.bottom,
                              x,
                              y,
                              c->bk,
                              c->text,
                              c->align,
                              f->cellWidth,
                              f->cellHeight,
                              std::string(text, length)};
    for (const winsys::DrawnText &d : w->drawn) {
      if (d == drawn) {
        return TRUE;
      }
    }
  }
  // The fill is cut to the buffer, not to clip; with ETO_CLIPPED set the two come to the same
  // rectangle.
  if (rect != nullptr && (options & ETO_OPAQUE) != 0) {
    winsys::Fill(
        w, winsys::Intersect(*rect, RECT{0, 0, w->pixelWidth, w->pixelHeight}),
        c->bk);
  }
  const winsys::FontFace *face = winsys::RealFaceOf(f);
  const int width = face != nullptr
                        ? winsys::TextWidth(*face, text != nullptr ? text : "",
                                            text != nullptr ? length : 0)
                        : static_cast<int>(length) * f->cellWidth;
  int left = x;
  // With x 100 and a width of 24, centred text starts at 88 and right-aligned text at 76.
  if ((c->align & 0x06) == TA_CENTER) {
    left = x - width / 2;
  } else if ((c->align & 0x06) == 2) { // TA_RIGHT
    left = x - width;
  }
  if (face != nullptr && text != nullptr) {
    const int box[4] = {clip.left, clip.top, clip.right, clip.bottom};
    winsys::DrawFontText(w->pixels.data(), w->pixelWidth, box, *face, left, y,
                         text, length, c->text);
    // Keeps the block loop below from drawing cells over the glyphs.
    length = 0; // drawn
  }
  for (UINT i = 0; i < length; ++i) {
    // A space leaves the background showing but still takes its cell, because positions come from
    // the index.
    if (text[i] == ' ') {
      continue;
    }
    const int cx = left + static_cast<int>(i) * f->cellWidth;
    // An 8 by 13 cell at 0, 0 fills columns 0-6 and rows 1-11.
    const RECT cell{cx, y + 1, cx + f->cellWidth - 1, y + f->cellHeight - 1};
    winsys::Fill(w, winsys::Intersect(cell, clip), c->text);
  }
  if (opaqueClipped) {
    // Records this output has drawn over no longer describe the pixels. Those beside it, such as
    // the other part of a meter, stay valid.
    std::erase_if(w->drawn, [&clip](const winsys::DrawnText &d) {
      return winsys::Overlap(d, clip);
    });
    // The oldest record is at the front and goes first, so the list never grows past kDrawnKept.
    if (w->drawn.size() >= winsys::kDrawnKept) {
      w->drawn.erase(w->drawn.begin());
    }
    w->drawn.push_back(std::move(drawn));
  } else {
    w->drawn.clear(); // any other drawing may touch what they hold
  }
  return TRUE;
}

COLORREF GetSysColor(int index) {
  switch (index) {
  case COLOR_HIGHLIGHT:
    return RGB(0, 0, 128);
  case COLOR_HIGHLIGHTTEXT:
    return RGB(255, 255, 255);
  case COLOR_WINDOW:
    return RGB(255, 255, 255);
  case COLOR_WINDOWTEXT:
    return RGB(0, 0, 0);
  default:
    return RGB(192, 192, 192);
  }
}

} // namespace w16
