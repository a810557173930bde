// The AUTO switch of the command line, starting programs, and the launch of
// the archive utility associated with ZIP files.
#include "ui_test_support.h"

#include "platform/posix/kernel/testing.h"

#include <chrono>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace {

using namespace uitest;

// Checks how ParseCommandLine fills g_autoMode and g_unzipFolder, and how RunCommand and
// LaunchArchiveUtility start programs or report that they could not. The launcher reads its
// association from a WIN.INI that the tests write into the temporary drive. A refused or failed
// start is recognised by the return value 0 and by the text of the message box in the transcript.
// Globals and transcript outlast a single case, so the loops reset them before each one.
class UiCommandLine : public UiTest {};

// What follows the four letters of the switch becomes the folder: "/automatic" leaves "matic", and
// clearing 0x20 makes it "MATIC" ('m' 0x6D becomes 0x4D, just as ':' 0x3A becomes 0x1A). An
// unquoted folder keeps its spaces, a quoted one ends at the closing quote or at the end of the
// line, and 300 characters are cut to 260.
TEST_F(UiCommandLine, AutoSwitchAndFolder) {
  struct Case {
    std::string line;
    bool autoMode;
    std::string folder; // "CONF" when the configured one stays
  } cases[] = {
      {"", false, "CONF"},
      {"/auto", true, "CONF"},
      {"-AUTO", true, "CONF"},
      {"/AUT", false, "CONF"},
      {"/X AUTO", false, "CONF"},
      {"C:\\my-dir /AUTO", false, "CONF"}, // the first '-' decides
      {"/AUTO   C:\\My Folder", true, "C:\\My Folder"},
      {"/AUTO \"C:\\Quoted Dir\" rest", true, "C:\\Quoted Dir"},
      {"/AUTO \"C:\\Unclosed dir", true, "C:\\Unclosed dir"},
      {"/automatic", true, "MATIC"},
      // Everything up to the first space loses bit 0x20.
      {"/auto:C:\\x", true,
       "\x1A"
       "C\x1A\\X"},
      {"/AUTO   ", true, "CONF"},
      {"/AUTO " + std::string(300, 'F'), true, std::string(260, 'F')},
  };
  for (const Case &c : cases) {
    g_autoMode = 0;
    // "CONF" acts as a marker: finding it afterwards shows that the parser left the folder alone.
    lstrcpy(g_unzipFolder, "CONF");
    // The parser takes a writable, null-terminated buffer; working on a copy keeps c.line intact
    // for the failure messages.
    std::vector<char> line(c.line.begin(), c.line.end());
    line.push_back('\0');
    ParseCommandLine(line.data());
    EXPECT_EQ(g_autoMode != 0, c.autoMode) << c.line;
    EXPECT_EQ(std::string(g_unzipFolder), c.folder) << c.line;
  }
}

TEST_F(UiCommandLine, RunCommandReportsWhatCouldNotStart) {
  EXPECT_EQ(RunCommand("C:\\NOPE\\MISSING.EXE"), 0);
  EXPECT_NE(wt::Transcript().find(
                "buttons: OK*\nanswer: OK\ntext:\nError running command "
                "C:\\NOPE\\MISSING.EXE\n"),
            std::string::npos)
      << wt::Transcript();
}

class UiLauncher : public UiTest {
protected:
  // root_ comes from the base fixture, so its SetUp runs first. The WINDOWS folder must exist
  // because the ofstream in Associate creates a file but no folders.
  void SetUp() override {
    UiTest::SetUp();
    std::filesystem::create_directories(root_ + "/WINDOWS");
  }
  // Opening the stream truncates WIN.INI, so each call replaces the previous association.
  void Associate(const std::string &value) {
    std::ofstream(root_ + "/WINDOWS/WIN.INI")
        << "[windows]\nload=\n[extensions]\nzip=" << value << "\n";
  }
  // The launcher passes its own path in short form, so the expected text is built with the same
  // conversion.
  std::string ShortOwnPath() {
    char path[PATH_BUFFER_SIZE];
    DosLongPathName(path, g_ownPath, PATH_SHORT_FORM);
    return path;
  }
  int NotFound() { return Count("text:\nTarvik not found on your system."); }
  ScopedEnv windows_{"TARVIK_WINDOWS_DIR", "C:\\WINDOWS"};
};

// The first association names a full program path, so Shift alone causes the refusal. No case may
// get as far as trying a start, hence the zero count of "Error running command".
TEST_F(UiLauncher, NotFoundCases) {
  struct Case {
    const char *name;
    const char *association; // nullptr: no entry
    bool shift;
  } cases[] = {
      {"Shift held", "C:\\TOOLS\\TARVIK.EXE ^.ZIP", true},
      {"no association", nullptr, false},
      {"bare word without an extension", "Tarvik ^.ZIP", false},
      {"any case", "C:\\TOOLS\\tarvik", false},
  };
  for (const Case &c : cases) {
    wt::ClearTranscript();
    if (c.association != nullptr) {
      Associate(c.association);
    } else {
      std::filesystem::remove(root_ + "/WINDOWS/WIN.INI");
    }
    wt::SetKeyDown(VK_SHIFT, c.shift);
    EXPECT_EQ(LaunchArchiveUtility(), 0) << c.name;
    EXPECT_EQ(NotFound(), 1) << c.name;
    EXPECT_EQ(Count("Error running command"), 0) << c.name;
  }
  wt::SetKeyDown(VK_SHIFT, false);
}

// The program part ends at the first space, which drops "^.ZIP" but also cuts "C:\Program
// Files\TARVIK.EXE" down to "C:\Program".
TEST_F(UiLauncher, CommandLineIsTheProgramPartAndTheShortOwnPath) {
  struct Case {
    const char *association;
    std::string started; // before the space and the short path
  } cases[] = {
      {"C:\\NOPE\\TARVIK.EXE ^.ZIP", "C:\\NOPE\\TARVIK.EXE"},
      {"C:\\NOPE\\TARVIK.EXE", "C:\\NOPE\\TARVIK.EXE"},
      {"C:\\Program Files\\TARVIK.EXE ^.ZIP", "C:\\Program"},
  };
  for (const Case &c : cases) {
    wt::ClearTranscript();
    Associate(c.association);
    EXPECT_EQ(LaunchArchiveUtility(), 0) << "the program does not exist";
    EXPECT_EQ(NotFound(), 0);
    EXPECT_EQ(Count("text:\nError running command " + c.started + " " +
                    ShortOwnPath() + "\n"),
              1)
        << wt::Transcript();
  }
}

TEST_F(UiLauncher, TooLongForTheBufferStartsNothing) {
  // 3 + 250 + 4 makes 257 characters; with the space that is 258, so only three characters of the
  // short path fit before the cut at 261.
  const std::string program = "C:\\" + std::string(250, 'P') + ".EXE";
  Associate(program + " ^.ZIP");
  // An unchanged pid shows that no process was started, which the return value 0 alone would not
  // prove.
  const int before = TestLastWinExecPid();
  EXPECT_EQ(LaunchArchiveUtility(), 0);
  EXPECT_EQ(TestLastWinExecPid(), before);
  const std::string expected = (program + " " + ShortOwnPath()).substr(0, 261);
  EXPECT_EQ(Count("text:\nError running command " + expected + "\n"), 1)
      << wt::Transcript();
}

TEST_F(UiLauncher, StartsTheAssociatedProgram) {
  std::filesystem::create_directories(root_ + "/TOOLS");
  const std::string script = root_ + "/TOOLS/TARVIK.EXE";
  std::ofstream(script) << "#!/bin/sh\necho \"$#\" > \"" << root_
                        << "/args.txt\"\n";
  chmod(script.c_str(), 0755);
  Associate("C:\\TOOLS\\TARVIK.EXE ^.ZIP");
  EXPECT_EQ(LaunchArchiveUtility(), 1);
  EXPECT_EQ(Count("[box]"), 0);
  const int pid = TestLastWinExecPid();
  ASSERT_GT(pid, 0);
  // The launch may return while the script is still running, so its exit is awaited before
  // args.txt is read.
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(HostFile("args.txt"), "1\n") << "one argument: the own path";
}

} // namespace
