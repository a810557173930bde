// The in-process extraction fixture: drive C: on a fresh folder, the
// program's buffers as start-up makes them, the scripted presenter, and one
// ExtractAll over an archive written after a stand-in program image.
#include "extract_fixture.h"

#include "platform/winsys/testing.h"

#include <algorithm>
#include <cstring>

namespace extracttest {

namespace {
// SetUp points g_msgBuf here for the length of a test and TearDown puts the old pointer back, so
// this storage has to outlive each fixture object.
char g_testMsgBuf[MSG_BUF_SIZE];

// The header record is volatile: copied byte by byte.
void CopyHeader(const volatile StubHeader *from, volatile StubHeader *to) {
  // The casts keep volatile on both sides. memcpy takes plain pointers, so it could not be used
  // without casting volatile away.
  auto *f = reinterpret_cast<const volatile BYTE *>(from);
  auto *t = reinterpret_cast<volatile BYTE *>(to);
  for (std::size_t i = 0; i < sizeof(StubHeader); ++i) {
    t[i] = f[i];
  }
}

// A newline at the very end adds no empty element, while blank lines in the middle are kept:
// "a\n\nb\n" gives "a", "" and "b". Empty text gives an empty vector.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    lines.push_back(line);
  }
  return lines;
}

// Status lines and boxes share one index. The two inner loops move it on, so a line inside a box
// is not looked at again as a status line or as the start of another box.
void ParseTranscript(const std::string &text, RunResult *result) {
  const std::vector<std::string> lines = Lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("[status] ", 0) == 0) {
      result->status.push_back(lines[i].substr(9));
      continue;
    }
    if (lines[i] != "[box]") {
      continue;
    }
    Box box;
    for (++i; i < lines.size() && lines[i] != "text:"; ++i) {
      const std::string &l = lines[i];
      // Only the first ": " splits the line, so a value may hold more of them. Without one, substr
      // up to npos makes the whole line the key and the value stays empty.
      const auto colon = l.find(": ");
      const std::string key = l.substr(0, colon);
      const std::string value =
          colon == std::string::npos ? std::string() : l.substr(colon + 2);
      if (key == "owner") {
        box.owner = value;
      } else if (key == "caption") {
        box.caption = value;
      } else if (key == "icon") {
        box.icon = value;
      } else if (key == "buttons") {
        box.buttons = value;
      } else if (key == "answer") {
        box.answer = value;
      }
    }
    std::string body;
    for (++i; i < lines.size() && lines[i] != "[end]"; ++i) {
      // The newline goes in front of each line but the first, which leaves none at the end, so
      // tests can compare the text directly.
      body += (body.empty() ? "" : "\n") + lines[i];
    }
    box.text = body;
    result->boxes.push_back(box);
  }
}
} // namespace

// The buffers belong to the process and are not freed here. The null checks let each later suite
// in the same program reuse them.
void ExtractFixture::SetUpTestSuite() {
  BuildCrcTable();
  if (g_window == nullptr) {
    g_window = LocalAlloc(LMEM_ZEROINIT, WINDOW_BLOCK_SIZE);
  }
  if (g_inBuf == nullptr) {
    g_inBuf = LocalAlloc(LMEM_ZEROINIT, IO_BUFFER_SIZE);
  }
  if (g_outBuf == nullptr) {
    g_outBuf = LocalAlloc(LMEM_ZEROINIT, IO_BUFFER_SIZE);
  }
  if (g_messages == nullptr) {
    UnpackMessageTable();
  }
}

void ExtractFixture::SetUp() {
  ASSERT_NE(g_window, nullptr);
  ASSERT_NE(g_inBuf, nullptr);
  ASSERT_NE(g_outBuf, nullptr);
  ASSERT_NE(g_messages, nullptr);
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/tv-extract-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  root_ = pattern;
  posixdos::Reset();
  posixdos::ClearFaults();
  ASSERT_TRUE(posixdos::MapDrive('C', root_.string()));
  posixdos::SetLongNames(true);
  winsys::testing::Reset();

  savedMsgBuf_ = g_msgBuf;
  CopyHeader(&g_stubHeader, &savedHeader_);
  g_msgBuf = g_testMsgBuf;
  g_hDlg = nullptr;
  g_meterShown = 0;
  g_overwriteSilently = 0;
  g_isWin31 = 0;
  g_isWin95 = 1;
  g_memoryMode = 0;
  g_outputFile = 0;
  std::strcpy(g_unzipFolder, "C:\\OUT");
  std::strcpy(g_ownPath, "C:\\SFX.EXE");
  answers_.clear();
  totalSize_ = 0;
  beforeExtract_ = nullptr;
}

void ExtractFixture::TearDown() {
  // Leave no member behind: start-up code that runs the input layer in
  // memory mode relies on a remaining compressed count of 0.
  g_localHeader = LocalHeader{};
  g_memberName[0] = '\0';
  g_displayName[0] = '\0';
  g_inCount = 0;
  g_outCount = 0;
  g_hDlg = nullptr;
  g_meterShown = 0;
  g_overwriteSilently = 0;
  g_msgBuf = savedMsgBuf_;
  CopyHeader(&savedHeader_, &g_stubHeader);
  posixdos::ClearFaults();
  posixdos::Reset();
  winsys::testing::Reset();
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

// Counters, transcript and script are set afresh here, but the target folder, the overwrite
// setting and the files on disk carry over, so a test calling this in a loop must reset those
// itself.
RunResult ExtractFixture::Run(const Bytes &archive, std::size_t prefix) {
  RunResult result;
  WriteHostFile(root_ / "SFX.EXE", std::string(prefix, 'M') + archive);
  g_archiveFile = DosOpen("C:\\SFX.EXE", OPEN_RAW);
  EXPECT_NE(g_archiveFile, -1);
  // The early return keeps the default code 0xFFFF, which differs from the 0, 1 and 2 that the
  // tests expect.
  if (g_archiveFile == -1) {
    return result;
  }
  g_stubHeader.archiveOffset = static_cast<DWORD>(prefix);
  g_stubHeader.totalSize =
      totalSize_ != 0 ? totalSize_ : static_cast<DWORD>(archive.size());
  g_bytesWritten = 0;
  g_progressMark = 0;
  g_filesUnzipped = 0;
  winsys::testing::ClearTranscript();
  winsys::testing::SetScript(answers_);
  if (beforeExtract_) {
    beforeExtract_();
  }

  result.code = ExtractAll();

  // The globals are copied before the handle is closed, so the result shows the state as
  // ExtractAll left it.
  result.filesUnzipped = g_filesUnzipped;
  result.bytesWritten = g_bytesWritten;
  result.busyAfter = g_busy != 0;
  result.outputFileAfter = g_outputFile;
  DosClose(g_archiveFile);
  g_archiveFile = 0;
  EXPECT_EQ(posixdos::OpenHandleCount(), 0) << "a file was left open";
  ParseTranscript(winsys::testing::Transcript(), &result);
  return result;
}

std::string ExtractFixture::Message(int n, const std::string &argument) {
  char text[1024];
  wnsprintf(text, sizeof text, GetMessageText(n), argument.c_str());
  return text;
}

// Directory iteration has no fixed order, hence the sort. RunPython's scratch files ("py." names)
// and anything whose path starts with "src" are left out, so tests can keep their inputs in the
// same root.
std::vector<std::string> ExtractFixture::Tree() const {
  std::vector<std::string> names;
  for (const auto &entry :
       std::filesystem::recursive_directory_iterator(root_)) {
    std::string name = entry.path().lexically_relative(root_).generic_string();
    if (name == "SFX.EXE" || name.rfind("py.", 0) == 0 ||
        name.rfind("src", 0) == 0) {
      continue;
    }
    if (entry.is_directory()) {
      name += '/';
    }
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool HostDosStamp(const std::filesystem::path &path, WORD *date, WORD *time) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    return false;
  }
  // Local time is used because ZIP stamps carry no zone. DosTime halves the seconds, so 43 and 42
  // compare equal.
  struct tm tm {};
  localtime_r(&st.st_mtime, &tm);
  *date = DosDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  *time = DosTime(tm.tm_hour, tm.tm_min, tm.tm_sec);
  return true;
}

void ExpectStamp(const std::filesystem::path &path, WORD date, WORD time) {
  WORD hostDate = 0;
  WORD hostTime = 0;
  ASSERT_TRUE(HostDosStamp(path, &hostDate, &hostTime)) << path;
  EXPECT_EQ(hostDate, date) << path;
  EXPECT_EQ(hostTime, time) << path;
}

} // namespace extracttest
