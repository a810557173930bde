// The shell: 3-D controls through a run-time library, the I/O buffers and
// the release of everything start-up took.
#include "bytes/io.h"
#include "dosfile/dosfile.h"
#include "extract/extract.h"
#include "image/image.h"
#include "inflate/inflate.h"
#include "platform/posix/dos/testing.h"
#include "platform/posix/kernel/posix.h"
#include "platform/posix/kernel/testing.h"
#include "platform/winsys/testing.h"
#include "shell/shell.h"
#include "target/target.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// Start-up takes these afresh; blocks other tests left in them go first.
void DropStartupBlocks() {
  // The list holds the addresses of the globals, so each can be set to null once its block is
  // freed and no dead handle stays behind for a later release.
  for (HLOCAL *block : {&g_window, &g_inBuf, &g_outBuf, &g_messages}) {
    if (*block) {
      LocalFree(*block);
      *block = nullptr;
    }
  }
}

// The fakes log their names here in the order they are called, so a test can check the sequence as
// well as the calls.
std::vector<std::string> g_calls;
HINSTANCE g_seenInstance;

BOOL FakeRegister(HINSTANCE i) {
  g_calls.push_back("register");
  g_seenInstance = i;
  return TRUE;
}
BOOL FakeAutoSubclass(HINSTANCE i) {
  g_calls.push_back("autosubclass");
  g_seenInstance = i;
  return TRUE;
}
BOOL FakeUnregister(HINSTANCE i) {
  g_calls.push_back("unregister");
  g_seenInstance = i;
  return TRUE;
}

// The address of a static object gives an instance value that is not null and stays the same on
// each call. It serves only to be recognised again in g_seenInstance.
HINSTANCE TestInstance() {
  static int anchor;
  return reinterpret_cast<HINSTANCE>(&anchor);
}

// The state of the 3-D controls lives in globals, so this fixture clears it on both sides of each
// test and removes the fake libraries afterwards.
class ThreeD : public ::testing::Test {
protected:
  void SetUp() override { Forget(); }
  void TearDown() override {
    Forget();
    TestClearFakeLibraries();
  }
  // This is also called between the cases of a table, where SetUp does not run again.
  static void Forget() {
    g_calls.clear();
    g_seenInstance = nullptr;
    g_isWin95 = 0;
    g_ctl3dLibrary = nullptr;
    g_ctl3dRegistered = 0;
    g_ctl3dUnregister = nullptr;
  }
  static void RegisterFull(const std::string &name) {
    TestRegisterFakeLibrary(name, {{"Ctl3dAutoSubclass", FakeAutoSubclass},
                                   {"Ctl3dRegister", FakeRegister},
                                   {"Ctl3dUnregister", FakeUnregister}});
  }
};

TEST_F(ThreeD, RegistersAndUnregistersThroughTheLibrary) {
  // Both libraries are on offer, so the load counts below show which one is preferred and that the
  // other is not even loaded.
  RegisterFull("CTL3DV2.DLL");
  RegisterFull("CTL3D.DLL");
  Setup3dControls(1, TestInstance());
  // Registering has to come before the automatic subclassing.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"register", "autosubclass"}));
  EXPECT_EQ(g_seenInstance, TestInstance());
  EXPECT_EQ(g_ctl3dRegistered, 1);
  EXPECT_NE(g_ctl3dLibrary, nullptr);
  EXPECT_EQ(TestFakeLibraryLoads("CTL3DV2.DLL"), 1u);
  EXPECT_EQ(TestFakeLibraryLoads("CTL3D.DLL"), 0u);

  // A first argument of 0 takes the controls down again, which must reach the library's unregister
  // function exactly once.
  Setup3dControls(0, TestInstance());
  EXPECT_EQ(g_calls.back(), "unregister");
  EXPECT_EQ(g_calls.size(), 3u);
}

TEST_F(ThreeD, FallsBackToTheOlderLibrary) {
  RegisterFull("ctl3d.dll"); // names match without regard to case
  Setup3dControls(1, TestInstance());
  EXPECT_EQ(g_ctl3dRegistered, 1);
  EXPECT_EQ(TestFakeLibraryLoads("CTL3D.DLL"), 1u);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"register", "autosubclass"}));
}

TEST_F(ThreeD, PlainControlsWhenNothingUsableIsFound) {
  struct Case {
    const char *name;
    bool install, lackRegister, win95;
  } cases[] = {
      {"no library", false, false, false},
      {"an entry point missing", true, true, false},
      {"a system that draws 3-D itself", true, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    TestClearFakeLibraries();
    // One missing entry point is enough to give up the library: none of the functions that it does
    // have may be called.
    if (c.install && c.lackRegister) {
      TestRegisterFakeLibrary("CTL3DV2.DLL",
                              {{"Ctl3dAutoSubclass", FakeAutoSubclass},
                               {"Ctl3dUnregister", FakeUnregister}});
    } else if (c.install) {
      RegisterFull("CTL3DV2.DLL");
    }
    // This must follow Forget, which clears the flag.
    g_isWin95 = c.win95 ? 1 : 0;
    Setup3dControls(1, TestInstance());
    // Taking down controls that never came up must do nothing.
    Setup3dControls(0, TestInstance());
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(g_ctl3dLibrary, nullptr);
    EXPECT_EQ(g_ctl3dRegistered, 0);
    // The count tells a library that was never loaded from one that was loaded and then turned
    // down.
    if (c.win95) {
      EXPECT_EQ(TestFakeLibraryLoads("CTL3DV2.DLL"), 0u);
    }
  }
}

TEST(Resources, BuffersAreTakenAndEverythingIsGivenBack) {
  posixdos::Reset();
  DropStartupBlocks();
  // The baseline is taken after old blocks are dropped; taken before, it would include them and
  // the counts below would be off.
  const unsigned liveBefore = TestLiveBlocks();
  AllocIoBuffers();
  ASSERT_NE(g_inBuf, nullptr);
  ASSERT_NE(g_outBuf, nullptr);
  EXPECT_NE(g_inBuf, g_outBuf);
  const BYTE *in = reinterpret_cast<const BYTE *>(g_inBuf);
  // Only the input buffer is checked for zeros; for the output buffer the test asks just that it
  // exists and is a different block.
  for (WORD i = 0; i < IO_BUFFER_SIZE; ++i) {
    ASSERT_EQ(in[i], 0);
  }
  g_window = LocalAlloc(LMEM_ZEROINIT, WINDOW_BLOCK_SIZE);
  // The content of the file is never read. Opening it twice gives two handles, one for each global
  // that the release has to close.
  g_archiveFile = DosOpen("Z:\\etc\\passwd", OPEN_RAW | OPEN_READ);
  ASSERT_NE(g_archiveFile, -1);
  g_outputFile = DosOpen("Z:\\etc\\passwd", OPEN_RAW | OPEN_READ);
  ASSERT_NE(g_outputFile, -1);
  // The three blocks are the two buffers and the window; the open files add none.
  EXPECT_EQ(TestLiveBlocks(), liveBefore + 3);

  ReleaseResources();
  EXPECT_EQ(TestLiveBlocks(), liveBefore);
  EXPECT_EQ(posixdos::OpenHandleCount(), 0);
  EXPECT_EQ(g_window, nullptr);
  EXPECT_EQ(g_inBuf, nullptr);
  EXPECT_EQ(g_outBuf, nullptr);
  // Zero marks an empty file global, whereas a failed DosOpen gives -1.
  EXPECT_EQ(g_archiveFile, 0);
  EXPECT_EQ(g_outputFile, 0);
  // Nothing held: nothing to do.
  ReleaseResources();
  EXPECT_EQ(TestLiveBlocks(), liveBefore);
}

TEST(Resources, NoMessageBufferMeansOneMessageAndExit2) {
  posixdos::Reset();
  DropStartupBlocks();
  winsys::testing::Reset();
  const unsigned liveBefore = TestLiveBlocks();
  TestFailAllocation(1); // the message buffer is the first block taken
  // An array gives RunExtractor a writable tail, which a string literal would not.
  char tail[] = "";
  EXPECT_EQ(RunExtractor(TestInstance(), nullptr, tail, 1), EXIT_STOPPED);
  // There is no fixture here to disarm the countdown, so the test does it before going on.
  TestFailAllocation(0);
  const std::string t = winsys::testing::Transcript();
  // The message has to appear although the buffer for messages could not be had, and it has no
  // owner window.
  EXPECT_NE(t.find("owner: none\n"), std::string::npos) << t;
  EXPECT_NE(t.find("text:\nnot enough memory\n[end]"), std::string::npos) << t;
  EXPECT_EQ(TestLiveBlocks(), liveBefore);
  EXPECT_EQ(posixdos::OpenHandleCount(), 0);
  EXPECT_EQ(g_msgBuf, nullptr);
}

// The whole start-up of this test program (whose header record is blank)
// up to an end-record check made to fail, with each of its allocations
// failing in turn: every way out gives back every block and file but the
// message table, which lives as long as the program.
TEST(Resources, EveryFailedStartUpGivesBackWhatItTook) {
  posixdos::Reset();
  DropStartupBlocks();
  StubHeader saved;
  // The cast drops a qualifier of the header that memcpy's parameters do not accept.
  std::memcpy(&saved, const_cast<const StubHeader *>(&g_stubHeader),
              sizeof saved);
  g_stubHeader.endRecordOffset = 0x7FFFFFF0; // no end record there
  // One complete start-up from a clean transcript. It checks the exit code and that exactly one
  // box was shown, and returns the transcript so that the caller can judge the text.
  auto run = [] {
    winsys::testing::Reset();
    char tail[] = "";
    // Every failed start-up stops the run.
    EXPECT_EQ(RunExtractor(PosixInstanceHandle(), nullptr, tail, 1),
              EXIT_STOPPED);
    // Freeing the table here makes the next run allocate it again, so allocation n is the same
    // step in each run and the live count can return to the baseline.
    if (g_messages) {
      LocalFree(g_messages);
      g_messages = nullptr;
    }
    const std::string t = winsys::testing::Transcript();
    std::size_t boxes = 0;
    // The search resumes one character past the last find, so each box is counted once.
    for (std::size_t at = t.find("[box]"); at != std::string::npos;
         at = t.find("[box]", at + 1)) {
      ++boxes;
    }
    EXPECT_EQ(boxes, 1u) << t;
    return t;
  };

  const unsigned liveBefore = TestLiveBlocks();
  // This also sets the count back to zero, so the number read after the run is that of one whole
  // start-up.
  TestFailAllocation(0);
  const std::string full = run();
  EXPECT_NE(full.find("ZIP is damaged or has been changed since it was "
                      "created"),
            std::string::npos)
      << full;
  const unsigned allocations = TestAllocationCount();
  // The lower limit guards the loop below: a start-up that stopped early would leave few failures
  // to try and the test would prove little.
  ASSERT_GE(allocations, 6u);
  EXPECT_EQ(TestLiveBlocks(), liveBefore);

  // Allocations are numbered from 1, so the last round fails the final one that the full run made.
  for (unsigned n = 1; n <= allocations; ++n) {
    SCOPED_TRACE(n);
    TestFailAllocation(n);
    const std::string t = run();
    // The text depends on which allocation was denied, so either message is accepted, but no
    // other.
    const bool known =
        t.find("text:\nnot enough memory\n") != std::string::npos ||
        t.find("text:\nTarvik Self-Extractor header corrupt.") !=
            std::string::npos;
    EXPECT_TRUE(known) << t;
    EXPECT_EQ(TestLiveBlocks(), liveBefore);
    EXPECT_EQ(posixdos::OpenHandleCount(), 0);
  }
  TestFailAllocation(0);
  // The header is shared by the whole test program and must be whole again for later tests.
  std::memcpy(const_cast<StubHeader *>(&g_stubHeader), &saved, sizeof saved);
}

// Windows 3.1 without long names: the 3-D controls come up, the question
// is answered No, and the program ends without a dialog, having
// unregistered the controls and given back every block and file.
TEST_F(ThreeD, NoToTheLongNameQuestionEndsCleanly) {
  posixdos::Reset();
  DropStartupBlocks();
  winsys::testing::Reset();
  // The answer has to be in place before the run, which asks its question inside RunExtractor.
  winsys::testing::SetScript("No\n");
  // The low byte 3 and the high byte 10 make this version 3.10, which is what leads to g_isWin31
  // being 1 below.
  setenv("TARVIK_VERSION", "0x0A03", 1);
  posixdos::SetLongNames(false);
  RegisterFull("CTL3DV2.DLL");
  StubHeader saved;
  std::memcpy(&saved, const_cast<const StubHeader *>(&g_stubHeader),
              sizeof saved);
  g_stubHeader.options =
      OPT_3D_CONTROLS | OPT_OVERWRITE_DEFAULT | OPT_WARN_NO_LONG_NAMES;

  const unsigned liveBefore = TestLiveBlocks();
  char tail[] = "";
  // No: nothing unzipped.
  EXPECT_EQ(RunExtractor(PosixInstanceHandle(), nullptr, tail, 1),
            EXIT_NOT_ALL);
  EXPECT_EQ(g_isWin31, 1);
  EXPECT_EQ(g_isWin95, 0);
  EXPECT_EQ(g_overwriteSilently, 2);
  // The full list is compared, so the controls must be taken down on this early way out too, and
  // only once.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"register", "autosubclass",
                                               "unregister"}));
  // The instance given to RunExtractor is the one that reaches the library.
  EXPECT_EQ(g_seenInstance, PosixInstanceHandle());
  const std::string t = winsys::testing::Transcript();
  EXPECT_NE(t.find("icon: question\nbuttons: Yes* No\nanswer: No\ntext:\n"
                   "This file is intended for use under Windows 95"),
            std::string::npos)
      << t;
  // Ending without a dialog is seen from the transcript, which would record one under this mark.
  EXPECT_EQ(t.find("[dialog]"), std::string::npos) << t;
  // This assertion is fatal because the table is freed next, by hand, to bring the live count back
  // to the baseline.
  ASSERT_NE(g_messages, nullptr); // kept for the program's life
  LocalFree(g_messages);
  g_messages = nullptr;
  EXPECT_EQ(TestLiveBlocks(), liveBefore);
  EXPECT_EQ(posixdos::OpenHandleCount(), 0);

  // The fixture resets only the 3-D state, so the header, the overwrite mode, long names, the
  // version setting and g_isWin31 are put back here.
  std::memcpy(const_cast<StubHeader *>(&g_stubHeader), &saved, sizeof saved);
  g_overwriteSilently = 0;
  posixdos::SetLongNames(true);
  unsetenv("TARVIK_VERSION");
  g_isWin31 = 0;
}

} // namespace
