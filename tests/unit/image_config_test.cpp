// The configuration block: the folder, the command and the start-up
// message taken from the block between the image and the archive, and
// every limit refused before anything is copied.
#include "image_test_support.h"

#include "platform/posix/kernel/testing.h"

#include <cstring>

namespace {

using imagetest::Bytes;

// Joins the four texts in the order the block stores them, each with its own NUL, so the unpacked
// size is the sum of the lengths plus 4. The NULs are appended as characters because a string
// literal added with += would stop at the first one.
std::string Texts(const std::string &folder, const std::string &command,
                  const std::string &third, const std::string &startup) {
  std::string s = folder;
  s += '\0';
  s += command;
  s += '\0';
  s += third;
  s += '\0';
  s += startup;
  s += '\0';
  return s;
}

class ConfigBlock : public imagetest::DriveC {
protected:
  // The folder and the command start out as "untouched", not empty, so that a test can tell a
  // refused load from one that copied an empty text.
  void SetUp() override {
    DriveC::SetUp();
    std::strcpy(g_unzipFolder, "untouched");
    std::strcpy(g_runCommand, "untouched");
    g_startupMessage = nullptr;
  }
  // These globals outlive the fixture. A start-up message left by a test is freed here, and the
  // pointer cleared so that the next test doesn't free it again.
  void TearDown() override {
    if (g_startupMessage) {
      LocalFree(g_startupMessage);
      g_startupMessage = nullptr;
    }
    g_unzipFolder[0] = 0;
    g_runCommand[0] = 0;
    DriveC::TearDown();
  }

  // A file of 'imageBytes' filler, the block, then an archive stand-in;
  // the header points at the block (or as told) and the block is loaded.
  int Load(const Bytes &block, DWORD imageBytes = 64, long configShift = 0,
           long archiveShift = 0) {
    Bytes file(imageBytes, 0xEE);
    for (BYTE b : block) {
      file.push_back(b);
    }
    // Only these 4 bytes follow the block, so an archive offset shifted by more than 4 points past
    // the end of the file.
    for (BYTE b : {BYTE{'P'}, BYTE{'K'}, BYTE{3}, BYTE{4}}) {
      file.push_back(b);
    }
    OpenAsOwnFile(file);
    StubHeader h = imagetest::ReadStubHeader();
    h.configOffset = static_cast<DWORD>(imageBytes + configShift);
    h.archiveOffset =
        static_cast<DWORD>(imageBytes + block.size() + archiveShift);
    imagetest::WriteStubHeader(h);
    // Gives 0 when the load returns normally and the unwind's code when it is refused. The file
    // stays open in g_archiveFile, so a test that loads twice closes it in between.
    return Catch(&g_abortFrame, [] { LoadConfigBlock(); });
  }
  void ExpectUntouched() {
    EXPECT_STREQ(g_unzipFolder, "untouched");
    EXPECT_STREQ(g_runCommand, "untouched");
    EXPECT_EQ(g_startupMessage, nullptr);
  }
};

TEST_F(ConfigBlock, TextsAreCopiedUnchanged) {
  // A folder of exactly 260 characters (with an OEM letter that must stay
  // OEM), a command of exactly 99, a start-up message of exactly 513.
  std::string folder = "C:\\\x82T\\";
  // The prefix is 6 characters, so 254 fillers follow. All four texts with their NULs come to 260
  // + 99 + 5 + 513 + 4 = 881 bytes, which keeps the 1,000-byte limit out of this test.
  folder += std::string(260 - folder.size(), 'f');
  const std::string command(99, 'c');
  const std::string startup(513, 's');
  ASSERT_EQ(
      Load(imagetest::StoredDeflate(Texts(folder, command, "third", startup))),
      0);
  EXPECT_EQ(std::string(g_unzipFolder), folder);
  EXPECT_EQ(std::string(g_runCommand), command);
  ASSERT_NE(g_startupMessage, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(g_startupMessage)),
            startup);
}

TEST_F(ConfigBlock, EmptyStartupMessageAllocatesNothing) {
  const unsigned liveBefore = TestLiveBlocks();
  ASSERT_EQ(Load(imagetest::StoredDeflate(Texts("D:\\OUT", "", "x", ""))), 0);
  EXPECT_STREQ(g_unzipFolder, "D:\\OUT");
  EXPECT_STREQ(g_runCommand, "");
  // No message is a null pointer, not an empty string. The live count also shows that whatever the
  // load allocated on the way was given back.
  EXPECT_EQ(g_startupMessage, nullptr);
  EXPECT_EQ(TestLiveBlocks(), liveBefore);
}

TEST_F(ConfigBlock, NoBlockReadsNothing) {
  StubHeader h = imagetest::ReadStubHeader();
  h.configOffset = 0;
  h.archiveOffset = 12345; // no file behind it: nothing may be read
  imagetest::WriteStubHeader(h);
  g_archiveFile = -1;
  // The result alone wouldn't show an attempted read, so the calls are counted as well.
  const long readsBefore = posixdos::CallCount(posixdos::Call::kRead);
  EXPECT_EQ(Catch(&g_abortFrame, [] { LoadConfigBlock(); }), 0);
  EXPECT_EQ(posixdos::CallCount(posixdos::Call::kRead), readsBefore);
  ExpectUntouched();
  g_archiveFile = 0;
}

TEST_F(ConfigBlock, EveryLimitIsRefusedBeforeAnythingIsCopied) {
  const std::string ok = Texts("C:\\X", "run.exe", "", "Hello");
  struct Case {
    const char *name;
    Bytes block;
    // Added to the true offsets 64 and 64 + block size. The shift of minus the block size minus 10
    // puts the archive at 54, before the configuration at 64.
    long configShift, archiveShift;
  } cases[] = {
      {"folder of 261 characters",
       imagetest::StoredDeflate(Texts(std::string(261, 'f'), "", "", "")), 0,
       0},
      {"command of 100 characters",
       imagetest::StoredDeflate(Texts("", std::string(100, 'c'), "", "")), 0,
       0},
      {"start-up message of 514 characters",
       imagetest::StoredDeflate(Texts("", "", "", std::string(514, 's'))), 0,
       0},
      {"only three texts",
       imagetest::StoredDeflate(std::string("a\0b\0c\0", 6)), 0, 0},
      {"last text without its NUL",
       imagetest::StoredDeflate(std::string("a\0b\0c\0d", 7)), 0, 0},
      {"empty stream", {}, 0, 0},
      {"unpacks to more than 1,000 bytes (texts inside)",
       imagetest::StoredDeflate(Texts("", "", std::string(997, 't'), "")), 0,
       0},
      {"unpacks to more than 1,000 bytes (a run)",
       imagetest::FixedDeflate(std::string(2000, 'x')), 0, 0},
      {"block longer than 1,000 bytes",
       imagetest::StoredDeflate(ok + std::string(1000, '\0')), 0, 0},
      {"configuration offset behind the archive", imagetest::StoredDeflate(ok),
       0, -static_cast<long>(imagetest::StoredDeflate(ok).size()) - 10},
      {"file shorter than the offsets say", imagetest::StoredDeflate(ok), 0,
       40},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Load(c.block, 64, c.configShift, c.archiveShift), 2);
    imagetest::ExpectOneBox(TEXT_HEADER_CORRUPT);
    // Shows that all texts are checked before the first is copied: with the 100-character command
    // the folder is valid, yet it must not be stored either.
    ExpectUntouched();
    DosClose(g_archiveFile);
    g_archiveFile = 0;
  }
}

TEST_F(ConfigBlock, ExactlyOneThousandBytesUnpackedIsAccepted) {
  // 996 characters and 4 NULs make exactly 1,000; the refused case above has 997 and so unpacks to
  // 1,001.
  const std::string texts = Texts("", "", std::string(996, 't'), "");
  ASSERT_EQ(texts.size(), 1000u);
  // Stored deflate would add at least 5 bytes of block header and push the packed block over its
  // own 1,000-byte limit, so the fixed code is used.
  const Bytes block = imagetest::FixedDeflate(texts);
  ASSERT_LE(block.size(), 1000u);
  EXPECT_EQ(Load(block), 0);
  EXPECT_STREQ(g_unzipFolder, "");
  EXPECT_STREQ(g_runCommand, "");
}

TEST_F(ConfigBlock, NoMemoryForTheStartupMessage) {
  const Bytes block =
      imagetest::StoredDeflate(Texts("C:\\X", "", "", "Welcome"));
  // The start-up text's block is the last allocation of a good load.
  TestFailAllocation(0);
  ASSERT_EQ(Load(block), 0);
  // The second load repeats the first, so this count is also the position of the allocation to
  // fail.
  const unsigned count = TestAllocationCount();
  ASSERT_GT(count, 0u);
  // The first message has to go before the live blocks are sampled, or it would count in the
  // baseline and its pointer would fail the null check below.
  LocalFree(g_startupMessage);
  g_startupMessage = nullptr;
  DosClose(g_archiveFile);
  g_archiveFile = 0;

  const unsigned liveBefore = TestLiveBlocks();
  TestFailAllocation(count);
  EXPECT_EQ(Load(block), 2);
  TestFailAllocation(0);
  // Running out of memory has its own text, unlike the damaged blocks above, though both unwind
  // with code 2.
  imagetest::ExpectOneBox(TEXT_NO_MEMORY);
  EXPECT_EQ(g_startupMessage, nullptr);
  EXPECT_EQ(TestLiveBlocks(), liveBefore);
}

} // namespace
