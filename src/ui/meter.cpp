// The progress meter: a control that stores a total and a position and
// paints the done part and the rest in swapped highlight colours, with the
// "Unzipping" text centred across both.
#include "dosfile/dosfile.h"
#include "ui/ui.h"

namespace {

// Byte offsets of two 16-bit words, which together fill the four extra window bytes that
// RegisterMeterClass reserves in cbWndExtra.
constexpr int METER_TOTAL_WORD = 0;
constexpr int METER_POS_WORD = 2;
constexpr int METER_FONT_POINTS = 6;

// Each setter returns the colour it replaces, so the first call, with a dummy 0, is there to read
// the text colour. A second call to this function restores the original pair.
void SwapColours(HDC dc) {
  const COLORREF text = SetTextColor(dc, 0);
  const COLORREF background = SetBkColor(dc, text);
  SetTextColor(dc, background);
}

// The text's top stands a quarter of the spare height below the top edge.
int TextTop(HDC dc, int height) {
  const WORD textHeight = HIWORD(GetTextExtent(dc, "X", 1));
  // With a height of 20 and text 8 high, 12 >> 2 puts the top at 3.
  return static_cast<WORD>(static_cast<WORD>(height) - textHeight) >> 2;
}

void PaintMeter(HWND hwnd) {
  WORD total = static_cast<WORD>(SendMessage(hwnd, METER_GETTOTAL, 0, 0));
  WORD position = static_cast<WORD>(SendMessage(hwnd, METER_GETPOS, 0, 0));
  // A zero total would divide by zero below. With 1 and 0 the done part is empty and the rest
  // covers the whole control.
  if (total == 0) {
    total = 1;
    position = 0;
  }
  char text[STATUS_BUFFER_SIZE];
  FormatUnzippingText(text);
  const int length = lstrlen(text);

  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  // Keeps the font that was displaced, since the closing call needs it to take the made font out
  // and delete it.
  HFONT oldFont = SelectMeterFont(dc, nullptr, 1);
  SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
  SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHT));
  // Centring makes x the middle of the text, so both draws place it on the same pixels and only
  // the clipping differs.
  SetTextAlign(dc, TA_CENTER | TA_TOP);
  SwapColours(dc);

  RECT client;
  GetClientRect(hwnd, &client);
  const int width = client.right;
  const int height = client.bottom;
  // 16-bit unsigned, as the control always computed it: the product wraps
  // before the division (exact for widths below 656 pixels at 100).
  const WORD product = static_cast<WORD>(position * static_cast<WORD>(width));
  // Position 50 of 100 at width 200 gives 10000 / 100, a right edge of 100.
  RECT done{0, 0, static_cast<WORD>(product / total), height};
  const int x = static_cast<INT16>(width) / 2;
  ExtTextOut(dc, x, TextTop(dc, height), ETO_OPAQUE | ETO_CLIPPED, &done, text,
             static_cast<UINT>(length), nullptr);

  // Starts where the done part ends, so the two opaque rectangles cover the client area without a
  // gap. This is why StoreAndRepaint asks for no erase.
  RECT rest{done.right, 0, width, height};
  SwapColours(dc);
  ExtTextOut(dc, x, TextTop(dc, height), ETO_OPAQUE | ETO_CLIPPED, &rest, text,
             static_cast<UINT>(length), nullptr);

  SelectMeterFont(dc, oldFont, 0);
  EndPaint(hwnd, &ps);
}

void StoreAndRepaint(HWND hwnd, int offset, WPARAM value) {
  SetWindowWord(hwnd, offset, value);
  InvalidateRect(hwnd, nullptr, FALSE);
  // Paints at once instead of waiting for the message loop, which matters while a long run keeps
  // the caller busy.
  UpdateWindow(hwnd);
}

} // namespace

ATOM RegisterMeterClass(HINSTANCE instance) {
  WNDCLASS wc;
  FillBytes(&wc, 0, sizeof wc);
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = MeterWndProc;
  wc.cbClsExtra = 0;
  wc.cbWndExtra = 4;
  wc.hInstance = instance;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.lpszClassName = "Meter";
  return RegisterClass(&wc);
}

LRESULT MeterWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
  case WM_CREATE:
    SendMessage(hwnd, METER_SETTOTAL, 100, 0);
    SendMessage(hwnd, METER_SETPOS, 50, 0);
    return 0;
  case WM_PAINT:
    PaintMeter(hwnd);
    return 0;
  case WM_GETDLGCODE:
    return DLGC_STATIC;
  case METER_SETTOTAL:
    StoreAndRepaint(hwnd, METER_TOTAL_WORD, wParam);
    return 0;
  case METER_GETTOTAL:
    return GetWindowWord(hwnd, METER_TOTAL_WORD);
  case METER_SETPOS:
    StoreAndRepaint(hwnd, METER_POS_WORD, wParam);
    return 0;
  case METER_GETPOS:
    return GetWindowWord(hwnd, METER_POS_WORD);
  default:
    return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

// Works as a pair: a nonzero make creates and selects the font and returns the one displaced, and
// a zero make puts that one back and deletes the made font. If creation failed, the null result
// turns the closing call into a no-op.
HFONT SelectMeterFont(HDC dc, HFONT font, WORD make) {
  if (make == 0) {
    if (font != nullptr) {
      HGDIOBJ removed = SelectObject(dc, font);
      if (removed != nullptr) {
        DeleteObject(removed);
      }
    }
    return nullptr;
  }
  HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
  LOGFONT lf;
  FillBytes(&lf, 0, sizeof lf);
  lstrcpy(lf.lfFaceName, "Helv");
  // A negative height asks for character height rather than cell height. At 96 dots per inch, 96 *
  // 6 / -72 gives -8.
  lf.lfHeight =
      static_cast<INT16>(static_cast<INT16>(GetDeviceCaps(screen, LOGPIXELSY) *
                                            METER_FONT_POINTS) /
                         -72);
  HFONT made = CreateFontIndirect(&lf);
  if (screen != nullptr) {
    DeleteDC(screen);
  }
  if (made == nullptr) {
    return nullptr;
  }
  return SelectObject(dc, made);
}
