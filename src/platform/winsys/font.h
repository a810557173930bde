// The dialog's bitmap font: glyphs of code page 1252 rasterised at build
// time (tools/fontgen), one bit a pixel, a row of up to 16 pixels each.
#pragma once

#include <cstddef>
#include <cstdint>

namespace winsys {

constexpr int kFontFirstChar = 32;
constexpr int kFontChars = 224;

// A glyph's pixels are width bits a row, face height rows; the glyphs'
// bits follow one another in the face's bit string (bit 0 of a byte
// first), so a glyph's start is the sum of the sizes before it.
struct FontGlyph {
  std::int8_t advance; // pixels the pen moves
  std::int8_t left;    // column of the glyph's first bit, from the pen
  std::uint8_t width;
};

struct FontFace {
  int pixels; // em height asked for
  int height; // cell height: ascent and descent
  int ascent;
  int avgWidth; // as Windows computes dialog base units
  int chars;    // glyphs from kFontFirstChar on; others are not drawn
  const FontGlyph *glyphs;
  const std::uint8_t *bits;
};

// The face rasterised nearest to an em of the given pixels; nullptr in a
// build made without a font (text is then drawn in the block font).
const FontFace *RealFace(int pixels);

// Whether text is drawn and measured in the real faces (a presenter that
// shows pixels to a person) or in the block font (tests that read pixels).
void UseRealFont(bool on);
bool RealFontInUse();

// Pixels of text in a face; widths of characters outside the face are 0.
int TextWidth(const FontFace &face, const char *text, std::size_t length);

} // namespace winsys

namespace winsys {

// Draws text with its cell's top at y and its pen starting at x into a
// buffer of stride pixels a row, only inside the clip rectangle (left, top,
// right, bottom). Pixel is any 32-bit colour type.
template <typename Pixel>
void DrawFontText(Pixel *pixels, int stride, const int clip[4],
                  const FontFace &face, int x, int y, const char *text,
                  std::size_t length, Pixel colour) {
  for (std::size_t i = 0; i < length; ++i) {
    const int c = static_cast<unsigned char>(text[i]) - kFontFirstChar;
    if (c < 0 || c >= face.chars) {
      continue;
    }
    const FontGlyph &g = face.glyphs[c];
    std::size_t bit = 0;
    for (int before = 0; before < c; ++before) {
      bit += static_cast<std::size_t>(face.glyphs[before].width * face.height);
    }
    for (int row = 0; row < face.height; ++row) {
      const int py = y + row;
      for (int col = 0; col < g.width; ++col, ++bit) {
        const int px = x + g.left + col;
        if ((face.bits[bit / 8] & (1u << (bit % 8))) != 0 && py >= clip[1] &&
            py < clip[3] && px >= clip[0] && px < clip[2]) {
          pixels[static_cast<std::size_t>(py) *
                     static_cast<std::size_t>(stride) +
                 static_cast<std::size_t>(px)] = colour;
        }
      }
    }
    x += g.advance;
  }
}

} // namespace winsys
