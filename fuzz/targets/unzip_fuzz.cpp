// One whole Unzip in process over a fuzzed archive behind a stand-in
// image: drive C: on a fresh folder, the scripted presenter answering from
// the input. After each run: the result is 0, 1 or 2, nothing exists
// outside the Unzip To folder, every box shows one of the program's texts,
// and no file, block or table was left behind; every file there holds
// data that some local header of the input declares, by size and CRC-32.
//
// Input: byte 0 holds the switches (bit 0 overwrite silently, bit 1 no long
// names, bits 2-4 the number of answers that follow, one byte each); the
// rest is the archive.
#include "fuzz_common.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

constexpr std::size_t kImageBytes = 64;
const char *const kAnswers[] = {"Yes", "No", "Cancel", "OK"};

void CheckTree() {
  namespace fs = std::filesystem;
  const fs::path &root = fuzzsupport::Root();
  for (auto it = fs::recursive_directory_iterator(root);
       it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel =
        it->path().lexically_relative(root).generic_string();
    if (rel == "SFX.EXE" || rel == "OUT" || rel.rfind("OUT/", 0) == 0) {
      continue;
    }
    fuzzsupport::Fail("a file or folder outside the Unzip To folder", rel);
  }
}

// Whatever the walk met, a file it left under a member's name must have the
// size and the CRC-32 of one local header: every place the signature stands
// is looked at, as the walk may have reached any of them.
void CheckFilesMatchHeaders(const std::string &archive) {
  namespace fs = std::filesystem;
  std::vector<std::pair<DWORD, DWORD>> declared; // size, CRC
  for (std::size_t at = archive.find("PK\x03\x04"); at != std::string::npos;
       at = archive.find("PK\x03\x04", at + 1)) {
    if (at + 26 > archive.size()) {
      break;
    }
    DWORD crc = 0, size = 0;
    std::memcpy(&crc, archive.data() + at + 14, 4);
    std::memcpy(&size, archive.data() + at + 22, 4);
    declared.emplace_back(size, crc);
  }
  const fs::path out = fuzzsupport::Root() / "OUT";
  if (!fs::exists(out)) {
    return;
  }
  for (auto it = fs::recursive_directory_iterator(out);
       it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file()) {
      continue;
    }
    std::FILE *f = std::fopen(it->path().c_str(), "rb");
    fuzzsupport::Require(f != nullptr, "read back an extracted file");
    g_crc = 0xFFFFFFFF;
    DWORD length = 0;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
      Crc32Update(buffer, static_cast<DWORD>(n));
      length += static_cast<DWORD>(n);
    }
    std::fclose(f);
    const std::pair<DWORD, DWORD> found{length, ~g_crc};
    if (std::find(declared.begin(), declared.end(), found) == declared.end()) {
      fuzzsupport::Fail("a file whose size and CRC no header declares",
                        it->path().string());
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  if (size < 1) {
    return 0;
  }
  fuzzsupport::StartProgram();
  const std::uint8_t switches = data[0];
  std::size_t at = 1;
  std::string answers;
  for (unsigned n = (switches >> 2) & 7; n > 0 && at < size; --n) {
    answers += kAnswers[data[at++] & 3];
    answers += '\n';
  }
  fuzzsupport::DriveC((switches & 2) == 0);
  std::string file(kImageBytes, 'M');
  file.append(reinterpret_cast<const char *>(data + at), size - at);
  fuzzsupport::WriteHost(fuzzsupport::Root() / "SFX.EXE", file.data(),
                         file.size());

  StubHeader h = fuzzsupport::ReadStubHeader();
  h.archiveOffset = kImageBytes;
  h.totalSize = static_cast<DWORD>(size - at);
  fuzzsupport::WriteStubHeader(h);
  std::strcpy(g_unzipFolder, "C:\\OUT");
  std::strcpy(g_ownPath, "C:\\SFX.EXE");
  g_hDlg = nullptr;
  g_meterShown = 0;
  g_memoryMode = 0;
  g_outputFile = 0;
  g_overwriteSilently = (switches & 1) != 0 ? 1 : 0;
  g_isWin95 = (switches & 2) == 0 ? 1 : 0;
  g_isWin31 = g_isWin95 != 0 ? 0 : 1;
  g_bytesWritten = 0;
  g_progressMark = 0;
  g_filesUnzipped = 0;
  winsys::testing::SetScript(answers);

  g_archiveFile = DosOpen("C:\\SFX.EXE", OPEN_RAW);
  fuzzsupport::Require(g_archiveFile != -1, "open the archive");
  const unsigned blocksBefore = TestLiveBlocks();
  const WORD code = ExtractAll();
  DosClose(g_archiveFile);
  g_archiveFile = 0;

  fuzzsupport::Require(code <= 2, "result outside 0, 1, 2");
  fuzzsupport::Require(g_outputFile == 0, "the output file is still named");
  fuzzsupport::Require(g_busy == 0, "still busy after the run");
  fuzzsupport::Require(posixdos::OpenHandleCount() == 0, "a file left open");
  fuzzsupport::Require(TestLiveBlocks() == blocksBefore, "a block leaked");
  fuzzsupport::Require(g_huftBlocksInUse == 0, "a table block leaked");
  CheckTree();
  CheckFilesMatchHeaders(file.substr(kImageBytes));
  fuzzsupport::CheckTranscript(winsys::testing::Transcript(), file);

  g_localHeader = LocalHeader{};
  g_inCount = 0;
  g_outCount = 0;
  return 0;
}
