// Text in the real faces: measuring and drawing glyph bitmaps into pixel
// buffers, for the GDI (the meter) and for presenters that draw the tree.
#include "platform/winsys/font.h"

namespace winsys {

namespace {
bool g_realFont = false;
} // namespace

// A build without FreeType or the font file has no faces.
__attribute__((weak)) const FontFace *RealFace(int pixels) {
  (void)pixels;
  return nullptr;
}

void UseRealFont(bool on) {
  g_realFont = on && RealFace(11) != nullptr;
}

bool RealFontInUse() {
  return g_realFont;
}

int TextWidth(const FontFace &face, const char *text, std::size_t length) {
  int width = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const int c = static_cast<unsigned char>(text[i]) - kFontFirstChar;
    if (c >= 0 && c < face.chars) {
      width += face.glyphs[c].advance;
    }
  }
  return width;
}

} // namespace winsys
