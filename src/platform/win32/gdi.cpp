// GDI over Win32: what the progress meter draws with.
#include "platform/win32/win32.h"

#include <cstring>

using namespace w16bind;

namespace w16 {

namespace {
// The screen's context, made once: the meter asks for it at every paint,
// and making one looks the display devices up again each time.
::HDC g_screenDc = nullptr;

bool IsScreen(LPCSTR driver, LPCSTR device, LPCSTR output) {
  return driver != nullptr && ::lstrcmpiA(driver, "DISPLAY") == 0 &&
         device == nullptr && output == nullptr;
}
} // namespace

HDC CreateDC(LPCSTR driver, LPCSTR device, LPCSTR output, const void *) {
  if (!IsScreen(driver, device, output)) {
    return Ours(::CreateDCA(driver, device, output, nullptr));
  }
  if (g_screenDc == nullptr) {
    g_screenDc = ::CreateDCA(driver, nullptr, nullptr, nullptr);
  }
  return Ours(g_screenDc);
}

BOOL DeleteDC(HDC dc) {
  if (Hdc(dc) != nullptr && Hdc(dc) == g_screenDc) {
    return 1; // kept for the next paint
  }
  return ::DeleteDC(Hdc(dc)) ? 1 : 0;
}

int GetDeviceCaps(HDC dc, int index) {
  return ::GetDeviceCaps(Hdc(dc), index);
}

HFONT CreateFontIndirect(const LOGFONT *font) {
  ::LOGFONTA real{};
  real.lfHeight = font->lfHeight;
  real.lfWidth = font->lfWidth;
  real.lfEscapement = font->lfEscapement;
  real.lfOrientation = font->lfOrientation;
  real.lfWeight = font->lfWeight;
  real.lfItalic = font->lfItalic;
  real.lfUnderline = font->lfUnderline;
  real.lfStrikeOut = font->lfStrikeOut;
  real.lfCharSet = font->lfCharSet;
  real.lfOutPrecision = font->lfOutPrecision;
  real.lfClipPrecision = font->lfClipPrecision;
  real.lfQuality = font->lfQuality;
  real.lfPitchAndFamily = font->lfPitchAndFamily;
  // The copy below fills the whole array, so both sizes must agree at compile time.
  static_assert(sizeof real.lfFaceName == LF_FACESIZE);
  std::memcpy(real.lfFaceName, font->lfFaceName, LF_FACESIZE);
  // Ends a face name that fills all its bytes without a NUL.
  real.lfFaceName[LF_FACESIZE - 1] = '\0';
  return reinterpret_cast<HFONT>(::CreateFontIndirectA(&real));
}

// Returns the object selected before; callers select it back before deleting theirs.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  return reinterpret_cast<HGDIOBJ>(
      ::SelectObject(Hdc(dc), reinterpret_cast<::HGDIOBJ>(object)));
}

BOOL DeleteObject(HGDIOBJ object) {
  return ::DeleteObject(reinterpret_cast<::HGDIOBJ>(object)) ? 1 : 0;
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
  return ::SetBkColor(Hdc(dc), color);
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
  return ::SetTextColor(Hdc(dc), color);
}

UINT SetTextAlign(HDC dc, UINT align) {
  // A failure, GDI_ERROR (0xFFFFFFFF), comes back as 0xFFFF.
  return static_cast<UINT>(::SetTextAlign(Hdc(dc), align) & 0xFFFF);
}

DWORD GetTextExtent(HDC dc, LPCSTR text, int length) {
  ::SIZE size{};
  if (!::GetTextExtentPoint32A(Hdc(dc), text, length, &size)) {
    return 0;
  }
  // Width goes in the low word, height in the high: 120 by 16 gives 0x00100078. Larger values lose
  // their upper bits.
  return static_cast<DWORD>(size.cx & 0xFFFF) |
         (static_cast<DWORD>(size.cy & 0xFFFF) << 16);
}

BOOL ExtTextOut(HDC dc, int x, int y, UINT options, const RECT *rect,
                LPCSTR text, UINT length, const int *spacing) {
  ::RECT real{};
  // A null rectangle must reach the system as null, not as an empty one.
  if (rect != nullptr) {
    real = ::RECT{rect->left, rect->top, rect->right, rect->bottom};
  }
  return ::ExtTextOutA(Hdc(dc), x, y, options,
                       rect != nullptr ? &real : nullptr, text, length, spacing)
             ? 1
             : 0;
}

} // namespace w16
