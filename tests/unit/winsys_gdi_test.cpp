// Text output into a window's pixels: an opaque, clipped output that still
// stands is not drawn again, and whatever could have changed its pixels
// makes the next one draw.
#include "platform/platform.h"
#include "platform/winsys/testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace wt = winsys::testing;

namespace {

constexpr int kWidth = 200;
constexpr int kHeight = 12;
const COLORREF kBlue = RGB(0, 0, 128);
const COLORREF kWhite = RGB(255, 255, 255);
const COLORREF kRed = RGB(200, 0, 0);

LRESULT PlainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(hwnd, message, wParam, lParam);
}

class WinsysGdi : public ::testing::Test {
protected:
  void SetUp() override {
    wt::Reset();
    static bool registered = false;
    if (!registered) {
      WNDCLASS wc{};
      wc.lpfnWndProc = PlainProc;
      wc.lpszClassName = "GdiCanvas";
      ASSERT_NE(RegisterClass(&wc), 0);
      registered = true;
    }
    canvas_ = wt::CreateControl("GdiCanvas", 7, kWidth, kHeight);
    ASSERT_NE(canvas_, nullptr);
    wt::DispatchAll();
  }

  // One paint of two outputs, the split at `at`, as a meter paints.
  void PaintBar(int at, const char *text, UINT options = 0) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(canvas_, &ps);
    LOGFONT lf;
    std::memset(&lf, 0, sizeof lf);
    lf.lfHeight = -8;
    HFONT font = CreateFontIndirect(&lf);
    HGDIOBJ old = SelectObject(dc, font);
    SetTextAlign(dc, TA_CENTER | TA_TOP);
    const UINT how = options != 0 ? options : ETO_OPAQUE | ETO_CLIPPED;
    const UINT n = static_cast<UINT>(std::strlen(text));
    const RECT done{0, 0, at, kHeight};
    SetBkColor(dc, kBlue);
    SetTextColor(dc, kWhite);
    ExtTextOut(dc, kWidth / 2, 1, how, &done, text, n, nullptr);
    const RECT rest{at, 0, kWidth, kHeight};
    SetBkColor(dc, kWhite);
    SetTextColor(dc, kBlue);
    ExtTextOut(dc, kWidth / 2, 1, how, &rest, text, n, nullptr);
    SelectObject(dc, old);
    DeleteObject(font);
    EndPaint(canvas_, &ps);
  }

  std::vector<COLORREF> Pixels() {
    std::vector<COLORREF> out;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < wt::PixelWidth(canvas_); ++x) {
        out.push_back(wt::Pixel(canvas_, x, y));
      }
    }
    return out;
  }

  HWND canvas_ = nullptr;
};

TEST_F(WinsysGdi, RepeatedOutputsLeaveThePixelsAsADrawingWould) {
  PaintBar(50, "Unzipping A.TXT");
  const auto at50 = Pixels();
  EXPECT_EQ(wt::Pixel(canvas_, 10, 0), kBlue);
  EXPECT_EQ(wt::Pixel(canvas_, 150, 0), kWhite);
  PaintBar(50, "Unzipping A.TXT");
  EXPECT_EQ(Pixels(), at50);

  // Moved on and back: the outputs at 50 were overdrawn and must draw.
  PaintBar(120, "Unzipping A.TXT");
  const auto at120 = Pixels();
  EXPECT_NE(at120, at50);
  EXPECT_EQ(wt::Pixel(canvas_, 100, 0), kBlue);
  PaintBar(50, "Unzipping A.TXT");
  EXPECT_EQ(Pixels(), at50);

  // Another text in the same rectangles.
  PaintBar(50, "Unzipping BB.TXT");
  EXPECT_NE(Pixels(), at50);
  PaintBar(50, "Unzipping A.TXT");
  EXPECT_EQ(Pixels(), at50);

  // Text drawn without filling, over the bar, in another colour.
  {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(canvas_, &ps);
    SetTextColor(dc, kRed);
    ExtTextOut(dc, 10, 0, 0, nullptr, "XXXX", 4, nullptr);
    EndPaint(canvas_, &ps);
  }
  ASSERT_NE(Pixels(), at50);
  PaintBar(50, "Unzipping A.TXT");
  EXPECT_EQ(Pixels(), at50);

  // Clipped but not opaque: the fill stays as it is, so it must draw.
  PaintBar(50, "Unzipping WWWWWWWWWWWWW.TXT", ETO_CLIPPED);
  ASSERT_NE(Pixels(), at50);
  PaintBar(50, "Unzipping A.TXT");
  EXPECT_EQ(Pixels(), at50);
}

TEST_F(WinsysGdi, ANewPixelBufferIsDrawnAgain) {
  PaintBar(50, "Unzipping A.TXT");
  const auto before = Pixels();
  // A resize starts a new, white buffer; back at the old size it is white
  // again, and the same outputs must fill it.
  auto paintNothing = [this] {
    PAINTSTRUCT ps;
    BeginPaint(canvas_, &ps);
    EndPaint(canvas_, &ps);
  };
  SetWindowPos(canvas_, nullptr, 0, 0, kWidth - 40, kHeight, SWP_NOMOVE);
  paintNothing();
  EXPECT_EQ(wt::PixelWidth(canvas_), kWidth - 40);
  SetWindowPos(canvas_, nullptr, 0, 0, kWidth, kHeight, SWP_NOMOVE);
  paintNothing();
  EXPECT_EQ(wt::Pixel(canvas_, 10, 0), kWhite);
  PaintBar(50, "Unzipping A.TXT");
  EXPECT_EQ(Pixels(), before);
}

} // namespace
