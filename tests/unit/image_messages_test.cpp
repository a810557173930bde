// The message table as the program unpacks it: every text, the code page of
// the texts, the template of the main dialog, and the block around them.
#include "image/image.h"
#include "image/message_data.h"
#include "inflate/inflate.h"
#include "platform/posix/kernel/testing.h"
#include "shell/shell.h"
#include "ui/ui.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The texts as the program must show them (ANSI). 18 and 31 are our own
// wording and are checked for their fixed parts below.
const char *const kTexts[34] = {
    "Setup",
    "AUTO",
    "Abort unzip operation?",
    "File %s is in use by the system.  Skipping ...",
    "Unzip Aborted",
    "Error running command %s",
    "Error changing to \"Unzip To\" folder",
    "File %s already exists.  Overwrite file?",
    "No folder specified.",
    "This file is intended for use under Windows 95 or a system with "
    "compatible long filename support.\nOn the version of Windows you are "
    "currently running, any long filenames will probably be truncated and "
    "improper operation may result.\n\nContinue anyway?",
    "\\TEMP",
    "TEMP=",
    "%d file(s) unzipped successfully",
    "To unzip all files in %s to the specified folder press the Unzip "
    "button.",
    "Tarvik",
    "extensions",
    "When Done Unzipping &Run: ",
    "",
    nullptr, // 18
    "Can't create output file: %s",
    "Unsupported compression method",
    "ZIP damaged: file %s: Bad CRC %08lx (should be %08lx).  Possible "
    "cause: file transfer error.",
    "Invalid ZIP header.  Possible cause: file transfer error.",
    "Could not create \"%s\" - aborting unzip operation",
    "Error in Directory Name specfied on the command line.",
    "Unzipping %s",
    "Error writing to %s.  Possible cause: disk full.",
    "Error reading %s.  Possible cause: bad disk or file transfer error.",
    "I/O error on file.  Possible cause: file transfer error.",
    "To unzip all files in %s press the \"Unzip\" button. Files will be "
    "unzipped to the folder specified in the \"Unzip To Folder\" field. "
    "This folder will be created if it does not exist.\n\nYou can also "
    "unzip this file with a standard zip utility like Tarvik or PKUNZIP.",
    "ZIP is damaged or has been changed since it was created",
    nullptr, // 31
    "",
    "",
};

// The tests share one unpacked table: g_messages is filled once for the suite and then only read,
// so a test that changes it must put it back before it ends.
class MessageTable : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (g_window == nullptr) {
      g_window = LocalAlloc(LMEM_ZEROINIT, WINDOW_BLOCK_SIZE);
    }
    if (g_messages == nullptr) {
      // Catch gives 0 when the lambda returns normally and the exit code when the program unwinds
      // through g_abortFrame. A failed unpack thus becomes a failed assertion here.
      ASSERT_EQ(Catch(&g_abortFrame, [] { UnpackMessageTable(); }), 0);
    }
  }
  // g_messages is used directly as the address of the block. The unsigned view matters for bytes
  // of 0x80 and above, which would be negative as plain char on some platforms.
  static const BYTE *Table() {
    return reinterpret_cast<const BYTE *>(g_messages);
  }
};

TEST_F(MessageTable, EveryTextAsShown) {
  for (int n = 0; n < 34; ++n) {
    SCOPED_TRACE(n);
    // The length of this copy gives the expected start of the next entry: "Setup" has 5
    // characters, so entry 1 starts at offset 6, and "AUTO" puts entry 2 at 11. An empty text
    // still takes one byte. For n = 33 the next entry is the template, so its offset is checked
    // here too.
    const std::string text = GetMessageText(n);
    if (kTexts[n]) {
      EXPECT_EQ(text, kTexts[n]);
    }
    // Entries lie back to back, each behind the previous one's NUL.
    EXPECT_EQ(GetMessageText(n + 1), GetMessageText(n) + text.size() + 1);
  }
  EXPECT_EQ(GetMessageText(0), reinterpret_cast<LPSTR>(g_messages));

  const std::string notFound = GetMessageText(18);
  const std::string first = "Tarvik not found on your system.\n\n";
  EXPECT_EQ(notFound.substr(0, first.size()), first);
  // The fixed opening alone is not enough: more than 20 further characters must follow it.
  EXPECT_GT(notFound.size(), first.size() + 20);
  EXPECT_EQ(notFound.find("http"), std::string::npos);

  const std::string about = GetMessageText(31);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(about.rfind("Tarvik Self-Extractor", 0), 0u);
  EXPECT_NE(about.find("version"), std::string::npos);
  EXPECT_NE(about.find("Copyright"), std::string::npos);
}

TEST_F(MessageTable, TextsAreAnsiAndTheTemplateIsUntouched) {
  // The About text carries a middle dot: 0xFA in OEM, 0xB7 in ANSI.
  const std::string about = GetMessageText(31);
  EXPECT_NE(about.find('\xB7'), std::string::npos);
  EXPECT_EQ(about.find('\xFA'), std::string::npos);
  // The conversion covers the texts with their NULs and no more.
  std::size_t textBytes = 0;
  // The sum ends just behind the NUL of text 33, which must be the template's first byte. A gap or
  // an overlap would shift the range that the conversion may touch.
  for (int n = 0; n < 34; ++n) {
    textBytes += std::strlen(GetMessageText(n)) + 1;
  }
  EXPECT_EQ(static_cast<std::size_t>(GetMessageText(TEMPLATE_ENTRY) -
                                     GetMessageText(0)),
            textBytes);
  // The template's first bytes are its style, 0x90C800C4: the 0xC4 and
  // 0x90 bytes would change under the conversion.
  const BYTE *t = reinterpret_cast<const BYTE *>(GetMessageText(34));
  // The style is stored low byte first, as C4 00 C8 90, so its lowest byte is at index 0 and its
  // highest at index 3.
  EXPECT_EQ(t[0], 0xC4);
  EXPECT_EQ(t[3], 0x90);
}

TEST_F(MessageTable, BlockAfterTheTemplateIsZero) {
  const std::size_t end = g_messageOffsets[TEMPLATE_ENTRY] + TEMPLATE_SIZE;
  // This must hold before the bytes are read: with a larger end the loop would not run at all, and
  // the last check would read behind the block.
  ASSERT_LE(end, MESSAGE_TABLE_SIZE);
  for (std::size_t i = end; i < MESSAGE_TABLE_SIZE; ++i) {
    ASSERT_EQ(Table()[i], 0) << "offset " << i;
  }
  // The last template byte is the meter's creation-data count, 0; the one
  // before it is the NUL of its empty text.
  EXPECT_EQ(Table()[end - 1], 0);
}

TEST_F(MessageTable, NoBlockForTheTableIsHeaderCorrupt) {
  // The unpack overwrites g_messages even when it fails, so the good block is kept here. The
  // checks below are EXPECT, not ASSERT, so that a failure still reaches the line that restores
  // it; the suite's set-up does not run again for the tests that follow.
  const HLOCAL kept = g_messages;
  TestFailAllocation(1);
  EXPECT_EQ(Catch(&g_abortFrame, [] { UnpackMessageTable(); }), 2);
  TestFailAllocation(0);
  EXPECT_EQ(g_messages, nullptr);
  g_messages = kept;
}

// Reads the template back field by field.
class TemplateReader {
public:
  // The reader knows no length and checks no bounds. The fields must be read in the order in which
  // they are stored, since each call moves the one shared position.
  explicit TemplateReader(const BYTE *p) : p_(p) {}
  // Low byte first and without alignment: the bytes 5E 00 give 94.
  WORD Word() {
    const WORD v = static_cast<WORD>(p_[at_] | (p_[at_ + 1] << 8));
    at_ += 2;
    return v;
  }
  DWORD Long() {
    // The low word is read in a statement of its own, because the order of two Word() calls within
    // one expression is not fixed. C4 00 C8 90 gives 0x00C4, then 0x90C8, together 0x90C800C4.
    const DWORD lo = Word();
    return lo | (static_cast<DWORD>(Word()) << 16);
  }
  BYTE Byte() { return p_[at_++]; }
  std::string String() {
    std::string s(reinterpret_cast<const char *>(p_ + at_));
    // The NUL is skipped as well, so an empty string still moves the position by one byte.
    at_ += s.size() + 1;
    return s;
  }
  std::size_t at() const { return at_; }

private:
  const BYTE *p_;
  std::size_t at_ = 0;
};

// The id stands first here for reading, but the template stores it after the four coordinates.
struct Control {
  int id;
  std::string cls; // "button", "edit", "static", or a class name
  std::string text;
  int x, y, cx, cy;
  DWORD style;
};

TEST_F(MessageTable, TemplateIsTheMainDialog) {
  TemplateReader r(reinterpret_cast<const BYTE *>(GetMessageText(34)));
  const DWORD style = r.Long();
  EXPECT_EQ(style, WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU |
                       DS_MODALFRAME | DS_SETFONT | DS_3DLOOK);
  EXPECT_EQ(style, 0x90C800C4u);
  // The count must match the array below, or the loop would read past the last control or leave
  // some unread.
  ASSERT_EQ(r.Byte(), 13);
  EXPECT_EQ(r.Word(), 94);
  EXPECT_EQ(r.Word(), 23);
  EXPECT_EQ(r.Word(), 230);
  EXPECT_EQ(r.Word(), 114);
  EXPECT_EQ(r.String(), ""); // menu
  EXPECT_EQ(r.String(), ""); // class
  EXPECT_EQ(r.String(), ""); // caption
  // The point size and the font name are present only because DS_SETFONT is in the style.
  EXPECT_EQ(r.Word(), 8);    // points
  EXPECT_EQ(r.String(), "MS Sans Serif");

  const DWORD kChild = WS_CHILD | WS_VISIBLE;
  const Control expected[13] = {
      {101, "static", "", 6, 6, 162, 19, kChild | WS_GROUP | SS_LEFT},
      {105, "static", "Unzip To &Folder: ", 6, 27, 74, 8,
       kChild | WS_GROUP | SS_LEFT},
      {106, "edit", "", 6, 39, 162, 12,
       kChild | WS_BORDER | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL},
      {102, "button", "&Overwrite Files Without Prompting", 6, 56, 161, 10,
       kChild | WS_TABSTOP | BS_AUTOCHECKBOX},
      {111, "button", "", 6, 70, 166, 10,
       kChild | WS_TABSTOP | BS_AUTOCHECKBOX},
      {1, "button", "&Unzip", 174, 6, 50, 14,
       kChild | WS_TABSTOP | BS_DEFPUSHBUTTON},
      {113, "button", "Run &Tarvik", 174, 24, 50, 14,
       kChild | WS_TABSTOP | BS_PUSHBUTTON},
      {2, "button", "&Close", 174, 42, 50, 14,
       kChild | WS_TABSTOP | BS_PUSHBUTTON},
      {104, "button", "&Help", 174, 78, 50, 14,
       kChild | WS_TABSTOP | BS_PUSHBUTTON},
      {112, "button", "&About", 174, 60, 50, 14,
       kChild | WS_TABSTOP | BS_PUSHBUTTON},
      {103, "static", "", 17, 82, 153, 8, kChild | WS_GROUP | SS_LEFT},
      {109, "static", "", 0, 101, 230, 8, kChild | WS_GROUP | SS_CENTER},
      {201, "meter", "", 6, 98, 218, 12, kChild | WS_BORDER},
  };
  for (const Control &c : expected) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(r.Word(), c.x);
    EXPECT_EQ(r.Word(), c.y);
    EXPECT_EQ(r.Word(), c.cx);
    EXPECT_EQ(r.Word(), c.cy);
    EXPECT_EQ(r.Word(), c.id);
    EXPECT_EQ(r.Long(), c.style);
    // This byte is either a predefined class code or the first letter of a class name. For control
    // 201 it is 'm', and String() then reads the remaining "eter".
    const BYTE cls = r.Byte();
    std::string name;
    if (cls == DLG_CLASS_BUTTON) {
      name = "button";
    } else if (cls == DLG_CLASS_EDIT) {
      name = "edit";
    } else if (cls == DLG_CLASS_STATIC) {
      name = "static";
    } else {
      name = std::string(1, static_cast<char>(cls)) + r.String();
    }
    EXPECT_EQ(name, c.cls);
    EXPECT_EQ(r.String(), c.text);
    EXPECT_EQ(r.Byte(), 0); // no creation data
  }
  // Nothing may be left over. The fields before the controls take 32 bytes, and a control with a
  // predefined class takes 17 plus the length of its text.
  EXPECT_EQ(r.at(), TEMPLATE_SIZE);
}

} // namespace
