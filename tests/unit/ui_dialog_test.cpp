// The main dialog run from the real template: its start state, its
// commands, the Unzip command on an archive in a temporary drive C:, and
// the meter decision on the virtual clock.
#include "ui_test_support.h"

#include "platform/common/codepages.h"
#include "platform/posix/dos/testing.h"

#include <cstring>

namespace {

using namespace uitest;

const char kSuccess2[] = "2 file(s) unzipped successfully";
const std::vector<std::pair<std::string, std::string>> kTwo = {
    {"a.txt", "alpha\r\n"}, {"sub/b.txt", "beta\r\n"}};

class UiDialog : public UiTest {};
class UiDialogStop : public UiTest {};

TEST_F(UiDialog, CentredOnTheScreen) {
  struct Case {
    int cx, cy;
  } cases[] = {{640, 480}, {1024, 768}, {301, 200}};
  for (const Case &c : cases) {
    wt::SetScreenSize(c.cx, c.cy);
    RunMainDialog({[&](HWND dlg) {
      RECT r;
      GetWindowRect(dlg, &r);
      const int w = r.right - r.left;
      const int h = r.bottom - r.top;
      // Signed division that truncates toward zero, also for a screen
      // smaller than the dialog.
      EXPECT_EQ(r.left, (c.cx - w) / 2) << c.cx;
      EXPECT_EQ(r.top, (c.cy - h) / 2) << c.cy;
    }});
  }
}

TEST_F(UiDialog, StartStateShowsTheProgramAndTheConfiguredFolder) {
  lstrcpy(g_unzipFolder, "C:\\CONF\x82"); // OEM e-acute
  g_overwriteSilently = OPT_OVERWRITE_DEFAULT;
  RunMainDialog({[](HWND dlg) {
    EXPECT_EQ(g_hDlg, dlg);
    EXPECT_EQ(wt::Text(dlg), "Tarvik Self-Extractor [Sample Program.exe]");
    EXPECT_EQ(wt::Text(GetDlgItem(dlg, ID_INSTRUCTION)),
              "To unzip all files in Sample Program.exe to the specified "
              "folder press the Unzip button.");
    EXPECT_EQ(wt::Text(GetDlgItem(dlg, ID_FOLDER)), "C:\\CONF\xe9");
    EXPECT_EQ(SendDlgItemMessage(dlg, ID_OVERWRITE, BM_GETCHECK, 0, 0), 1);
    EXPECT_EQ(GetFocus(), GetDlgItem(dlg, ID_FOLDER));
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dlg, ID_METER)));
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(dlg, ID_STATUS)));
    EXPECT_EQ(wt::Text(GetDlgItem(dlg, ID_STATUS)), "");
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dlg, ID_RUN)));
    EXPECT_EQ(SendDlgItemMessage(dlg, ID_RUN, BM_GETCHECK, 0, 0), 0);
    EXPECT_EQ(LOWORD(static_cast<DWORD>(SendMessage(dlg, DM_GETDEFID, 0, 0))),
              ID_UNZIP);
  }});
  // Nothing done by a person or a script: the dialog closes at once.
  EXPECT_NE(wt::Transcript().find("[dialog] end 1\n"), std::string::npos);
}

TEST_F(UiDialog, DefaultFolder) {
  struct Case {
    const char *name;
    const char *configured; // OEM
    const char *temp;       // nullptr: none
    const char *lowerTemp;
    std::string expected; // ANSI as shown
  } cases[] = {
      {"configured wins", "C:\\CONF", "C:\\TMPX", nullptr, "C:\\CONF"},
      {"TEMP", "", "C:\\TMPX", nullptr, "C:\\TMPX"},
      {"lower-case name is not TEMP", "", "C:\\UPPER", "C:\\LOWER",
       "C:\\UPPER"},
      {"empty TEMP: the Windows folder", "", "", nullptr, "C:\\WINDOWS\\TEMP"},
      // The value is taken without conversion: the OEM byte stays.
      {"TEMP unconverted", "", "C:\\\xc3\xa9", nullptr, "C:\\\x82"},
  };
  ScopedEnv windows("TARVIK_WINDOWS_DIR", "C:\\WINDOWS");
  for (const Case &c : cases) {
    ScopedEnv clearTemp("TEMP", nullptr);
    ScopedEnv clearLower("temp", nullptr);
    // Set in this order, so that the block holds "temp=" before "TEMP=":
    // only the upper-case name counts, wherever the other one stands.
    ScopedEnv lower("temp", c.lowerTemp);
    ScopedEnv temp("TEMP", c.temp);
    if (c.lowerTemp != nullptr) {
      std::string order;
      for (LPCSTR p = GetDOSEnvironment(); *p != '\0'; p += lstrlen(p) + 1) {
        if (std::strncmp(p, "temp=", 5) == 0 ||
            std::strncmp(p, "TEMP=", 5) == 0) {
          order += std::string(p, 4) + " ";
        }
      }
      EXPECT_EQ(order, "temp TEMP ");
    }
    lstrcpy(g_unzipFolder, c.configured);
    RunMainDialog({[&](HWND dlg) {
      EXPECT_EQ(wt::Text(GetDlgItem(dlg, ID_FOLDER)), c.expected) << c.name;
    }});
  }
  const std::string longValue = "C:\\" + std::string(300, 'D');
  ScopedEnv temp("TEMP", longValue.c_str());
  g_unzipFolder[0] = '\0';
  RunMainDialog({[&](HWND dlg) {
    EXPECT_EQ(wt::Text(GetDlgItem(dlg, ID_FOLDER)), longValue.substr(0, 260));
  }});
}

TEST_F(UiDialog, RunBoxLabelByCommandLength) {
  struct Case {
    const char *command;
    bool shown;
    std::string label;
    std::string below;
  } cases[] = {
      {"", false, "", ""},
      {"NOTEPAD.EX", true, "When Done Unzipping &Run: NOTEPAD.EX", ""},
      {"NOTEPAD.EXE", true, "When Done Unzipping &Run: ", "NOTEPAD.EXE"},
  };
  for (const Case &c : cases) {
    lstrcpy(g_runCommand, c.command);
    RunMainDialog({[&](HWND dlg) {
      HWND box = GetDlgItem(dlg, ID_RUN);
      EXPECT_EQ(IsWindowVisible(box) != 0, c.shown) << c.command;
      EXPECT_EQ(SendMessage(box, BM_GETCHECK, 0, 0), c.shown ? 1 : 0);
      EXPECT_EQ(wt::Text(box), c.label);
      EXPECT_EQ(wt::Text(GetDlgItem(dlg, ID_LONG_COMMAND)), c.below);
    }});
  }
}

TEST_F(UiDialog, HelpAboutAndClose) {
  wt::SetScript("click 104\nclick 112\nclick 2\n");
  RunMainDialog();
  const std::string t = wt::Transcript();
  EXPECT_NE(t.find("text:\nTo unzip all files in Sample Program.exe press the "
                   "\"Unzip\" button."),
            std::string::npos)
      << t;
  EXPECT_EQ(Count("owner: dialog\n"), 2);
  EXPECT_EQ(Count("buttons: OK*\n"), 2);
  EXPECT_NE(t.find("text:\n" + cp::AnsiToUtf8(GetMessageText(MSG_ABOUT))),
            std::string::npos);
  EXPECT_EQ(Count("nothing left to do"), 0) << "Close ended it";
}

TEST_F(UiDialog, LongNamesAreShortenedToFitTheirBuffers) {
  // The longest path the program takes: 261 characters.
  const std::string name(258, 'N');
  lstrcpy(g_ownPath, ("C:\\" + name).c_str());
  wt::SetScript("click 104\n");
  RunMainDialog({[&](HWND dlg) {
    EXPECT_EQ(wt::Text(dlg), "Tarvik Self-Extractor [" + name + "]");
    const std::string instruction = wt::Text(GetDlgItem(dlg, ID_INSTRUCTION));
    EXPECT_EQ(instruction.size(), 299u);
    EXPECT_NE(instruction.find("N... to the specified folder"),
              std::string::npos);
  }});
  const std::string t = wt::Transcript();
  const auto start = t.find("text:\n") + 6;
  const auto end = t.find("\n[end]", start);
  EXPECT_LE(end - start, 499u);
  EXPECT_NE(t.find("N... press the"), std::string::npos);
}

TEST_F(UiDialog, UnzipWithAnEmptyFolderChangesOnlyTheDefaultButton) {
  lstrcpy(g_unzipFolder, "X");
  RunMainDialog({[](HWND dlg) {
                   SetDlgItemText(dlg, ID_FOLDER, "");
                   wt::Click(GetDlgItem(dlg, ID_OVERWRITE));
                   wt::Click(GetDlgItem(dlg, ID_UNZIP));
                 },
                 [](HWND dlg) {
                   EXPECT_TRUE(wt::Enabled(GetDlgItem(dlg, ID_UNZIP)));
                   EXPECT_EQ(LOWORD(static_cast<DWORD>(
                                 SendMessage(dlg, DM_GETDEFID, 0, 0))),
                             ID_CLOSE);
                   EXPECT_EQ(g_overwriteSilently, 1);
                 }});
  EXPECT_NE(
      wt::Transcript().find("icon: hand\nbuttons: OK*\nanswer: OK\ntext:\n"
                            "No folder specified.\n"),
      std::string::npos)
      << wt::Transcript();
}

TEST_F(UiDialog, SuccessfulRunReportsTheCountAndEnterThenCloses) {
  UseArchive(kTwo);
  lstrcpy(g_unzipFolder, "C:\\OUT");
  wt::SetScript("click 1\nOK\nkey Enter\n");
  RunMainDialog();
  EXPECT_EQ(HostFile("OUT/a.txt"), "alpha\r\n");
  EXPECT_EQ(HostFile("OUT/sub/b.txt"), "beta\r\n");
  const std::string t = wt::Transcript();
  EXPECT_NE(t.find("[status] Unzipping a.txt\n[status] Unzipping b.txt\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find(std::string("[status] ") + kSuccess2), std::string::npos);
  EXPECT_NE(t.find(std::string("text:\n") + kSuccess2), std::string::npos);
  // Enter pressed Close: one run, and the dialog ended by it.
  EXPECT_EQ(Count("[status] Unzipping a.txt"), 1);
  EXPECT_EQ(Count("nothing left to do"), 0);
}

TEST_F(UiDialog, AutoModeUnzipsWithoutABoxAndCloses) {
  UseArchive(kTwo);
  lstrcpy(g_unzipFolder, "C:\\OUT");
  g_autoMode = 1;
  RunMainDialog();
  EXPECT_EQ(HostFile("OUT/a.txt"), "alpha\r\n");
  EXPECT_EQ(Count("[box]"), 0);
  EXPECT_EQ(Count(std::string("[status] ") + kSuccess2), 1);
  EXPECT_EQ(Count("nothing left to do"), 0) << "the posted Close ended it";
}

TEST_F(UiDialog, FailedOrCancelledRunShowsUnzipAbortedAndEnds) {
  struct Case {
    const char *name;
    bool damaged;
    const char *script;
  } cases[] = {
      {"error", true, "click 1\n"},
      {"cancelled question", false, "click 1\nCancel\n"},
  };
  for (const Case &c : cases) {
    wt::Reset();
    if (c.damaged) {
      Bytes zip = StoredZip(kTwo);
      zip[0] = 'X';
      OpenAsOwnFile(zip, "archive.zip");
    } else {
      UseArchive(kTwo);
      std::filesystem::create_directories(root_ + "/OUT");
      Touch("OUT/a.txt", "old");
    }
    lstrcpy(g_unzipFolder, "C:\\OUT");
    wt::SetScript(c.script);
    RunMainDialog();
    EXPECT_EQ(Count("[status] Unzip Aborted\n"), 1) << c.name;
    EXPECT_EQ(Count("nothing left to do"), 0) << c.name;
    DosClose(g_archiveFile);
    g_archiveFile = 0;
  }
  EXPECT_EQ(HostFile("OUT/a.txt"), "old");
}

TEST_F(UiDialog, RunCommandFromTheFolderOrAFailedFolderChange) {
  // An archive with no members: the folder is never created by the run.
  UseArchive({});
  lstrcpy(g_runCommand, "NOPE.EXE");
  lstrcpy(g_unzipFolder, "C:\\MISSING");
  wt::SetScript("click 1\nOK\nOK\n");
  RunMainDialog(
      {[](HWND) {}, [](HWND) {}, [](HWND dlg) { EXPECT_EQ(g_hDlg, dlg); }});
  EXPECT_NE(wt::Transcript().find("text:\nError changing to \"Unzip To\" "
                                  "folder\n"),
            std::string::npos);
  EXPECT_EQ(Count("Error running command"), 0);
  EXPECT_EQ(Count("nothing left to do"), 1) << "the dialog stayed open";

  wt::Reset();
  std::filesystem::create_directories(root_ + "/THERE");
  lstrcpy(g_runCommand, "NOPE.EXE");
  lstrcpy(g_unzipFolder, "C:\\THERE");
  wt::SetScript("click 1\nOK\nOK\n");
  RunMainDialog();
  EXPECT_EQ(posixdos::CurrentFolder('C'), "C:\\THERE");
  EXPECT_NE(wt::Transcript().find("text:\nError running command NOPE.EXE\n"),
            std::string::npos)
      << wt::Transcript();
  EXPECT_EQ(Count("nothing left to do"), 0) << "ended all the same";
}

// The meter decision on the virtual clock: each output write moves it by
// 100 ms, so the first tick (500 ms) comes after five writes of 2 KB.
TEST_F(UiDialog, MeterDecision) {
  struct Case {
    const char *name;
    long size;  // of the one member
    long total; // in the header; -1: the member's size
    const char *script;
    bool shown;
  } cases[] = {
      {"ends before the first tick", 4000, -1, "clock step 100\nclick 1\nOK\n",
       false},
      {"long run, little done by the tick", 200000, -1,
       "clock step 100\nclick 1\nOK\n", true},
      {"a third done by the tick", 24000, -1, "clock step 100\nclick 1\nOK\n",
       false},
      {"total of 0", 200000, 0, "clock step 100\nclick 1\nOK\n", false},
      {"no timer: shown at once", 4000, -1, "no-timers\nclick 1\nOK\n", true},
  };
  for (const Case &c : cases) {
    wt::Reset();
    std::filesystem::remove_all(root_ + "/OUT");
    UseArchive(
        {{"big.bin", std::string(static_cast<std::size_t>(c.size), 'z')}},
        c.total);
    lstrcpy(g_unzipFolder, "C:\\OUT");
    wt::SetScript(c.script);
    RunMainDialog();
    EXPECT_EQ(Count("[dialog] show 201\n"), c.shown ? 1 : 0)
        << c.name << "\n"
        << wt::Transcript();
    // Afterwards the status line is back with the count.
    EXPECT_EQ(Count("[status] 1 file(s) unzipped successfully\n"), 1) << c.name;
    if (c.shown) {
      EXPECT_TRUE(Before("[dialog] show 201\n", "[dialog] show 109\n"));
    }
    DosClose(g_archiveFile);
    g_archiveFile = 0;
  }
}

TEST_F(UiDialog, BoxOpenAcrossTheTickDelaysTheMeterDecision) {
  UseArchive({{"a.txt", "new"}, {"big.bin", std::string(15000, 'z')}});
  std::filesystem::create_directories(root_ + "/OUT");
  Touch("OUT/a.txt", "keep");
  lstrcpy(g_unzipFolder, "C:\\OUT");
  // The overwrite question stays open for 1.2 s: the ticks at 0.5 and 1 s
  // find it active and wait (nothing was written then: the meter would
  // have been shown). The tick at 1.5 s comes after three writes, more
  // than a third of the total: the status line stays.
  wt::SetScript("clock step 100\nclick 1\nNo after 1200\nOK\n");
  RunMainDialog();
  EXPECT_EQ(Count("already exists"), 1) << wt::Transcript();
  EXPECT_EQ(Count("[dialog] show 201\n"), 0) << wt::Transcript();
  EXPECT_EQ(HostFile("OUT/a.txt"), "keep");
  EXPECT_EQ(wt::TimerCount(), 0u) << "the one-shot timer was stopped";
}

} // namespace

namespace {

using namespace uitest;

// Every way a person has to stop a run asks the abort question; No goes on
// to the end, and none of them ends the dialog under the running walk.
TEST_F(UiDialogStop, EveryWayToStopARunAsksAndNoneEndsTheDialog) {
  const struct Case {
    const char *name;
    const char *action;
  } cases[] = {
      {"Esc", "key Esc"},
      {"a letter after Unzip was clicked", "key x"},
      {"Enter", "key Enter"},
      {"Alt and a letter", "key Alt+C"},
      {"Alt+Space", "key Alt+Space"},
      {"the close box", "close-box"},
      {"a click on Close", "click 2"},
      {"a press on the caption", "caption-click"},
  };
  for (const Case &c : cases) {
    wt::Reset();
    std::filesystem::remove_all(root_ + "/OUT");
    const std::string big(200000, 'z');
    UseArchive({{"big.bin", big}});
    lstrcpy(g_unzipFolder, "C:\\OUT");
    wt::SetScript(std::string("click 1\n") + c.action +
                  " after-write 3\nNo\nOK\n");
    RunMainDialog();
    EXPECT_EQ(Count("text:\nAbort unzip operation?\n"), 1) << c.name << "\n"
                                                           << wt::Transcript();
    EXPECT_EQ(Count("[status] 1 file(s) unzipped successfully\n"), 1) << c.name;
    EXPECT_EQ(HostFile("OUT/big.bin"), big) << c.name;
    // The dialog outlived the run: the script's end closed it.
    EXPECT_EQ(Count("nothing left to do"), 1) << c.name;
    DosClose(g_archiveFile);
    g_archiveFile = 0;
  }
}

// The count is 32 bits wide: 65,537 members are not one. All of them have
// the same name and no data, so the run rewrites one empty file.
TEST_F(UiDialogStop, MoreThan65535MembersAreCountedInFull) {
  std::vector<std::pair<std::string, std::string>> members(65537,
                                                           {"e.txt", ""});
  UseArchive(members);
  lstrcpy(g_unzipFolder, "C:\\OUT");
  g_overwriteSilently = 1;
  g_autoMode = 1;
  RunMainDialog();
  EXPECT_EQ(Count("[status] 65537 file(s) unzipped successfully\n"), 1)
      << wt::Transcript().substr(wt::Transcript().size() > 2000
                                     ? wt::Transcript().size() - 2000
                                     : 0);
}

// Counts past 32 bits, as a ZIP64 archive may hold, are told in full.
TEST_F(UiDialogStop, TheCountIsToldInSixtyFourBits) {
  const std::uint64_t saved = g_filesUnzipped;
  for (const std::uint64_t count :
       {std::uint64_t{0}, std::uint64_t{4294967296}, ~std::uint64_t{0}}) {
    g_filesUnzipped = count;
    char text[TEXT_BUFFER_SIZE];
    FormatResult(text);
    EXPECT_EQ(std::string(text),
              std::to_string(count) + " file(s) unzipped successfully");
  }
  g_filesUnzipped = saved;
}

} // namespace

namespace {

using namespace uitest;

// The transcript follows the meter: a line each time the percentage shown
// changes, rising from 0 to 100.
TEST_F(UiDialogStop, TranscriptRecordsTheMeterAsItMoves) {
  UseArchive({{"big.bin", std::string(600000, 'z')}});
  lstrcpy(g_unzipFolder, "C:\\OUT");
  wt::SetScript("clock step 100\nclick 1\nOK\n");
  RunMainDialog();
  std::vector<int> shown;
  const std::string t = wt::Transcript();
  for (std::size_t at = t.find("[meter] "); at != std::string::npos;
       at = t.find("[meter] ", at + 1)) {
    shown.push_back(std::atoi(t.c_str() + at + 8));
  }
  ASSERT_GE(shown.size(), 5u) << t.substr(0, 3000);
  EXPECT_EQ(shown.front(), 0);
  EXPECT_EQ(shown.back(), 100);
  for (std::size_t i = 1; i < shown.size(); ++i) {
    EXPECT_LT(shown[i - 1], shown[i]) << "one line per percent, rising";
  }
  EXPECT_TRUE(Before("[dialog] show 201\n", "[meter] 0\n"));
}

} // namespace
