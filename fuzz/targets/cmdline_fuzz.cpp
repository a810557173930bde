// The command line: ParseCommandLine on a fuzzed line, compared with a
// plain model of the switch: the first '-' or '/', at least four bytes
// after it, the word up to the first space with bit 0x20 cleared, AUTO in
// its first four bytes, then an optional folder, plain or quoted, of at
// most 260 characters. The line sits in a block of its own exact size so
// that any read past its end is caught.
#include "fuzz_common.h"

#include "ui/ui.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

struct Model {
  std::string line; // as the routine leaves it
  bool autoMode = false;
  std::string folder;
};

Model Expected(std::string line, const std::string &configured) {
  Model m;
  m.folder = configured;
  const std::size_t sw = line.find_first_of("-/");
  if (sw == std::string::npos || line.size() - (sw + 1) < 4) {
    m.line = line;
    return m;
  }
  std::size_t p = sw + 1;
  for (std::size_t q = p; q < line.size() && line[q] != ' '; ++q) {
    line[q] = static_cast<char>(line[q] & ~0x20);
  }
  m.line = line;
  if (line.compare(p, 4, "AUTO") != 0) {
    return m;
  }
  m.autoMode = true;
  p += 4;
  while (p < line.size() && line[p] == ' ') {
    ++p;
  }
  if (p == line.size()) {
    return m;
  }
  const bool quoted = line[p] == '"';
  if (quoted) {
    ++p;
  }
  m.folder = line.substr(p, 260);
  if (quoted) {
    m.folder = m.folder.substr(0, m.folder.find('"'));
  }
  return m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  fuzzsupport::StartProgram();
  std::string line(reinterpret_cast<const char *>(data), size);
  line = line.substr(0, line.find('\0'));
  const Model want = Expected(line, "CONF");

  auto buffer = std::make_unique<char[]>(line.size() + 1);
  std::memcpy(buffer.get(), line.c_str(), line.size() + 1);
  std::memset(g_unzipFolder, 0, sizeof g_unzipFolder);
  std::strcpy(g_unzipFolder, "CONF");
  g_autoMode = 0;

  ParseCommandLine(buffer.get());

  fuzzsupport::Require((g_autoMode != 0) == want.autoMode, "AUTO recognised",
                       line);
  fuzzsupport::Require(std::string(g_unzipFolder) == want.folder, "the folder",
                       line + "\ngot: " + g_unzipFolder);
  fuzzsupport::Require(std::string(buffer.get(), line.size()) == want.line,
                       "the line changed in place", line);
  g_autoMode = 0;
  return 0;
}
