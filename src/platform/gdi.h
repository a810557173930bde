// GDI: what the progress meter draws with.
#pragma once

#include "platform/types.h"
#include "platform/user.h"

namespace w16 {

constexpr int LOGPIXELSY = 90;
constexpr UINT TA_TOP = 0;
constexpr UINT TA_CENTER = 6;
// The two option values are separate bits, so a call may combine them with OR to fill the
// rectangle and clip the text to it.
constexpr UINT ETO_OPAQUE = 0x0002;
constexpr UINT ETO_CLIPPED = 0x0004;

// Red sits in the low byte and blue in the third: RGB(0x12, 0x34, 0x56) is 0x563412, the reverse
// of the usual web order.
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) |
         (static_cast<COLORREF>(b) << 16);
}

constexpr int LF_FACESIZE = 32;
// Five 16-bit fields, eight single bytes and 32 characters of name make 10 + 8 + 32 = 50 bytes.
// Widening a field to int would break the assertion below.
struct LOGFONT {
  INT16 lfHeight;
  INT16 lfWidth;
  INT16 lfEscapement;
  INT16 lfOrientation;
  INT16 lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  char lfFaceName[LF_FACESIZE];
};
static_assert(sizeof(LOGFONT) == 50, "the Windows 3.x logical font record");

HDC CreateDC(LPCSTR driver, LPCSTR device, LPCSTR output, const void *init);
BOOL DeleteDC(HDC dc);
int GetDeviceCaps(HDC dc, int index);
HFONT CreateFontIndirect(const LOGFONT *font);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);
COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF SetTextColor(HDC dc, COLORREF color);
UINT SetTextAlign(HDC dc, UINT align);
// Low word: width, high word: height of the text in the selected font.
DWORD GetTextExtent(HDC dc, LPCSTR text, int length);
BOOL ExtTextOut(HDC dc, int x, int y, UINT options, const RECT *rect,
                LPCSTR text, UINT length, const int *spacing);

} // namespace w16
