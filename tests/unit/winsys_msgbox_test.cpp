// Message boxes of the in-process window system: scripted answers, the
// answer that loses nothing, and the transcript's exact form.
#include "platform/platform.h"
#include "platform/winsys/testing.h"

#include <gtest/gtest.h>

namespace wt = winsys::testing;

namespace {

// Every test starts from a reset window system, because an answer left in the script or a box left
// in the transcript would change what the next test sees.
class WinsysMsgBox : public ::testing::Test {
protected:
  void SetUp() override { wt::Reset(); }
};

// The whole transcript is compared, so any change of line order or wording fails here. The star
// marks the default button, which is the first one when no MB_DEFBUTTON flag is given.
TEST_F(WinsysMsgBox, TranscriptBlockHasTheFixedForm) {
  wt::SetScript("No\n");
  const int answer =
      MessageBox(nullptr, "File a.txt already exists.  Overwrite file?",
                 "Tarvik Self-Extractor", MB_YESNOCANCEL | MB_ICONQUESTION);
  EXPECT_EQ(answer, IDNO);
  EXPECT_EQ(wt::Transcript(), "[box]\n"
                              "owner: none\n"
                              "caption: Tarvik Self-Extractor\n"
                              "icon: question\n"
                              "buttons: Yes* No Cancel\n"
                              "answer: No\n"
                              "text:\n"
                              "File a.txt already exists.  Overwrite file?\n"
                              "[end]\n");
}

// The blank line must survive, and the single ANSI byte E9 must come out as the two UTF-8 bytes C3
// A9.
TEST_F(WinsysMsgBox, TextKeepsLineBreaksAndBecomesUtf8) {
  MessageBox(nullptr, "Line one\n\nCaf\xe9", "T", MB_OK | MB_ICONHAND);
  const std::string t = wt::Transcript();
  EXPECT_NE(t.find("icon: hand\n"), std::string::npos);
  EXPECT_NE(t.find("buttons: OK*\n"), std::string::npos);
  EXPECT_NE(t.find("text:\nLine one\n\nCaf\xc3\xa9\n[end]\n"),
            std::string::npos);
}

// Each box uses up one line of the script, so the fourth call finds none left.
TEST_F(WinsysMsgBox, AnswersAreTakenInOrder) {
  wt::SetScript("Yes\nCancel\nOK\n");
  EXPECT_EQ(MessageBox(nullptr, "q", "T", MB_YESNO), IDYES);
  EXPECT_EQ(MessageBox(nullptr, "q", "T", MB_OKCANCEL), IDCANCEL);
  EXPECT_EQ(MessageBox(nullptr, "q", "T", MB_OK), IDOK);
  // Out of answers: the safe one.
  EXPECT_EQ(MessageBox(nullptr, "q", "T", MB_YESNOCANCEL), IDNO);
}

// The expected answer is not simply the default button: the overwrite box has Yes as its default,
// yet No is expected.
TEST_F(WinsysMsgBox, AnswerThatLosesNothingWithoutAScript) {
  struct Case {
    const char *text;
    UINT type;
    int expected;
  } cases[] = {
      {"File x already exists.  Overwrite file?", MB_YESNOCANCEL, IDNO},
      {"File x is in use by the system.  Skipping ...", MB_OKCANCEL, IDOK},
      {"Continue anyway?", MB_YESNO | MB_ICONQUESTION, IDYES},
      {"Abort unzip operation?", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2,
       IDNO},
      {"3 file(s) unzipped successfully", MB_OK, IDOK},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(MessageBox(nullptr, c.text, "T", c.type), c.expected) << c.text;
  }
}

// A box with only OK cannot return the scripted Yes.
TEST_F(WinsysMsgBox, AnswerNotOfferedFallsBackToTheSafeOne) {
  wt::SetScript("Yes\n");
  EXPECT_EQ(MessageBox(nullptr, "done", "T", MB_OK), IDOK);
}

// MB_DEFBUTTON2 moves the star to the second button.
TEST_F(WinsysMsgBox, DefaultButtonIsMarked) {
  MessageBox(nullptr, "Abort unzip operation?", "T",
             MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
  EXPECT_NE(wt::Transcript().find("buttons: Yes No*\n"), std::string::npos);
}

} // namespace
