// The progress meter control: its four messages and the pixels it paints.
#include "ui_test_support.h"

namespace {

using namespace uitest;

const COLORREF kHighlight = RGB(0, 0, 128);
const COLORREF kHighlightText = RGB(255, 255, 255);

class UiMeter : public UiTest {
protected:
  // A meter 300 pixels wide and 12 high, painted once.
  HWND MakeMeter(int width = 300, int height = 12) {
    HWND m = wt::CreateControl("meter", ID_METER, width, height);
    EXPECT_NE(m, nullptr);
    wt::DispatchAll();
    return m;
  }
  // Row 0 is never covered by a character cell: it shows the fill.
  static COLORREF Fill(HWND m, int x) { return wt::Pixel(m, x, 0); }
  // Colours found in a column's text rows.
  static std::vector<COLORREF> Column(HWND m, int x) {
    std::vector<COLORREF> out;
    for (int y = 0; y < 12; ++y) {
      out.push_back(wt::Pixel(m, x, y));
    }
    return out;
  }
};

TEST_F(UiMeter, MessagesStoreAndReturnTheValues) {
  HWND m = MakeMeter();
  // Created with total 100 and position 50.
  EXPECT_EQ(SendMessage(m, METER_GETTOTAL, 0, 0), 100);
  EXPECT_EQ(SendMessage(m, METER_GETPOS, 0, 0), 50);
  SendMessage(m, METER_SETTOTAL, 65535, 0);
  SendMessage(m, METER_SETPOS, 40000, 0);
  EXPECT_EQ(SendMessage(m, METER_GETTOTAL, 0, 0), 65535) << "zero-extended";
  EXPECT_EQ(SendMessage(m, METER_GETPOS, 0, 0), 40000);
  EXPECT_EQ(SendMessage(m, WM_GETDLGCODE, 0, 0), DLGC_STATIC);
}

TEST_F(UiMeter, DonePartAndRestInSwappedColours) {
  HWND m = MakeMeter();
  struct Case {
    WPARAM total, pos;
    int doneWidth;
  } cases[] = {
      {100, 0, 0},
      {100, 50, 150},
      {100, 100, 300},
      {0, 70, 0},
      {100, 150, 300}, // past the end: all done
      // The product is 16-bit: 250 x 300 wraps to 9,464 before the
      // division.
      {100, 250, 94},
  };
  for (const Case &c : cases) {
    SendMessage(m, METER_SETTOTAL, c.total, 0);
    SendMessage(m, METER_SETPOS, c.pos, 0); // each set repaints at once
    for (int x : {0, c.doneWidth - 1, c.doneWidth, 299}) {
      if (x < 0 || x > 299) {
        continue;
      }
      EXPECT_EQ(Fill(m, x), x < c.doneWidth ? kHighlight : kHighlightText)
          << c.pos << "/" << c.total << " at " << x;
    }
  }
  EXPECT_EQ(wt::LiveFonts(), 0u) << "the meter font lives only in a paint";
  EXPECT_EQ(wt::LiveDeviceContexts(), 0u);
}

TEST_F(UiMeter, TextChangesColourWhereTheBarEnds) {
  lstrcpy(g_displayName, "C:\\OUT\\MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM.TXT");
  HWND m = MakeMeter();
  SendMessage(m, METER_SETPOS, 50, 0);
  // Around the middle the centred text covers both sides of x = 150.
  const auto left = Column(m, 148);
  const auto right = Column(m, 152);
  EXPECT_NE(std::find(left.begin(), left.end(), kHighlightText), left.end())
      << "text in the done part is in the highlight-text colour";
  EXPECT_NE(std::find(right.begin(), right.end(), kHighlight), right.end())
      << "text in the rest is in the highlight colour";
}

TEST_F(UiMeter, TextTopIsAQuarterOfTheSpareHeight) {
  struct Case {
    int dpi;
    int height;
    int firstTextRow; // the cell's top row plus the one-pixel gap
  } cases[] = {
      {96, 12, 2},  // 8-pixel font: (12 - 8) >> 2 = 1
      {120, 12, 1}, // 10-pixel font: (12 - 10) >> 2 = 0
      {96, 24, 5},  // (24 - 8) >> 2 = 4
  };
  lstrcpy(g_displayName, "WWWWWWWWWW");
  for (const Case &c : cases) {
    wt::SetLogPixelsY(c.dpi);
    HWND m = MakeMeter(300, c.height);
    SendMessage(m, METER_SETPOS, 0, 0);
    int first = -1;
    for (int y = 0; y < c.height && first < 0; ++y) {
      for (int x = 0; x < 300; ++x) {
        if (wt::Pixel(m, x, y) == kHighlight) {
          first = y;
          break;
        }
      }
    }
    EXPECT_EQ(first, c.firstTextRow) << c.dpi << " dpi, height " << c.height;
  }
}

TEST_F(UiMeter, EmptyNameStillPaintsTheWordAndResizeRepaints) {
  HWND m = MakeMeter(100, 12);
  SendMessage(m, METER_SETPOS, 0, 0);
  int textPixels = 0;
  for (int x = 0; x < 100; ++x) {
    for (int y = 0; y < 12; ++y) {
      textPixels += wt::Pixel(m, x, y) == kHighlight ? 1 : 0;
    }
  }
  EXPECT_GT(textPixels, 0) << "\"Unzipping \" with nothing after it";
  SetWindowPos(m, nullptr, 0, 0, 200, 12, SWP_NOMOVE);
  wt::DispatchAll();
  EXPECT_EQ(wt::PixelWidth(m), 200);
  EXPECT_EQ(Fill(m, 199), kHighlightText);
}

} // namespace
