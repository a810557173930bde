// The configuration block: fuzzed bytes between a stand-in image and the
// archive, read by LoadConfigBlock. Either the block is refused with the
// header-corrupt text, or its stream asks the decoder for a table wider
// than a local block holds and the run ends with "not enough memory" (as
// every stream's does), or the three texts fit their destinations and the
// start-up message block exists exactly when its text is not empty.
#include "fuzz_common.h"

#include <cstddef>
#include <cstdint>

namespace {
constexpr std::size_t kImageBytes = 64;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  fuzzsupport::StartProgram();
  fuzzsupport::DriveC();
  std::string file(kImageBytes, 'M');
  file.append(reinterpret_cast<const char *>(data), size);
  file += "PK\x03\x04";
  fuzzsupport::WriteHost(fuzzsupport::Root() / "SFX.EXE", file.data(),
                         file.size());
  StubHeader h = fuzzsupport::ReadStubHeader();
  h.configOffset = kImageBytes;
  h.archiveOffset = static_cast<DWORD>(kImageBytes + size);
  fuzzsupport::WriteStubHeader(h);

  std::memset(g_unzipFolder, 0, sizeof g_unzipFolder);
  std::memset(g_runCommand, 0, sizeof g_runCommand);
  g_startupMessage = nullptr;
  g_memoryMode = 0;
  g_archiveFile = DosOpen("C:\\SFX.EXE", OPEN_RAW);
  fuzzsupport::Require(g_archiveFile != -1, "open the file");
  const unsigned blocksBefore = TestLiveBlocks();

  const int code = Catch(&g_abortFrame, [] { LoadConfigBlock(); });

  DosClose(g_archiveFile);
  g_archiveFile = 0;
  fuzzsupport::Require(code == 0 || code == 2, "unwind code");
  fuzzsupport::Require(g_memoryMode == 0 || code != 0, "memory mode left on");
  g_memoryMode = 0;
  g_inCount = 0;
  g_outCount = 0;
  const std::string t = winsys::testing::Transcript();
  if (code == 2) {
    const bool corrupt = t.find(std::string("text:\n") + TEXT_HEADER_CORRUPT +
                                "\n[end]") != std::string::npos;
    const bool noMemory = t.find(std::string("text:\n") + TEXT_NO_MEMORY +
                                 "\n[end]") != std::string::npos;
    fuzzsupport::Require(corrupt != noMemory,
                         "a refused block says the header is corrupt or, "
                         "for a table no local block holds, not enough memory",
                         t);
    fuzzsupport::Require(g_startupMessage == nullptr,
                         "a refused block made a start-up message");
  } else {
    fuzzsupport::Require(t.find("[box]") == std::string::npos,
                         "a loaded block showed a box", t);
    fuzzsupport::Require(std::strlen(g_unzipFolder) <= 260, "folder too long");
    fuzzsupport::Require(std::strlen(g_runCommand) <= 99, "command too long");
    if (g_startupMessage != nullptr) {
      const auto *m = reinterpret_cast<const char *>(g_startupMessage);
      fuzzsupport::Require(strnlen(m, STARTUP_MESSAGE_SIZE) <
                               STARTUP_MESSAGE_SIZE,
                           "start-up message without its end");
      fuzzsupport::Require(m[0] != '\0', "an empty start-up message block");
      LocalFree(g_startupMessage);
      g_startupMessage = nullptr;
    }
  }
  fuzzsupport::Require(TestLiveBlocks() == blocksBefore, "a block leaked");
  fuzzsupport::Require(g_huftBlocksInUse == 0, "a table block leaked");
  fuzzsupport::Require(posixdos::OpenHandleCount() == 0, "a file left open");
  return 0;
}
