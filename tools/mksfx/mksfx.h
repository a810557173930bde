// The builder of self-extractors: shared declarations of its parts (input
// gathering, writing, inspection).
#pragma once

#include "image/stub_header.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace mksfx {

// "path" in double quotes, as messages name files.
inline std::string Quote(const std::string &s) {
  return "\"" + s + "\"";
}

// A failure that ends the run: one line for stderr.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Fixed by the stub's buffers and by the ZIP format without ZIP64.
constexpr std::size_t kMaxFolder = 260;
constexpr std::size_t kMaxCommand = 99;
constexpr std::size_t kMaxMessage = 513;
constexpr std::size_t kConfigArea = 1000;
constexpr std::size_t kMaxPath = 261;
constexpr std::size_t kMaxMembers = 0xFFFF;
constexpr std::uint64_t kMaxZip32 = 0xFFFFFFFF;
// "Version made by" Unix, and the modes of members whose source records
// none.
constexpr std::uint16_t kMadeByUnix = 3 << 8;
constexpr std::uint32_t kModeFile = 0100644;
constexpr std::uint32_t kModeFolder = 0040755;
// The folder a name is measured against when none is configured: the
// stub's default, the TEMP folder below a usual Windows directory.
constexpr const char *kTypicalFolder = "C:\\WINDOWS\\TEMP";

// The header record as the stub defines it.
constexpr std::uint8_t kMarker[8] = {STUB_MARKER_BYTES};
constexpr std::size_t kHeaderSize = sizeof(StubHeader);
constexpr std::size_t kAtImageCrc = offsetof(StubHeader, imageCrc);
constexpr std::size_t kAtArchive = offsetof(StubHeader, archiveOffset);
constexpr std::size_t kAtConfig = offsetof(StubHeader, configOffset);
constexpr std::size_t kAtEndRecord = offsetof(StubHeader, endRecordOffset);
constexpr std::size_t kAtTotal = offsetof(StubHeader, totalSize);
constexpr std::size_t kAtOptions = offsetof(StubHeader, options);

// Option bits of the header record.
constexpr std::uint8_t kOpt3dControls = OPT_3D_CONTROLS;
constexpr std::uint8_t kOptOverwriteDefault = OPT_OVERWRITE_DEFAULT;
constexpr std::uint8_t kOptWarnNoLongNames = OPT_WARN_NO_LONG_NAMES;

struct Options {
  std::string output;
  std::vector<std::string> inputs;
  std::string stub;
  bool windows = false;
  bool noCrc = false;
  bool noEndCheck = false;
  std::string folder;  // UTF-8 as given
  std::string command; // UTF-8 as given
  std::string message; // UTF-8 as given
  std::uint8_t options = 0;
  bool force = false;
  int level = 12; // 0 stores everything
  bool quiet = false;
};

// Where a member's bytes come from.
enum class Source { Directory, File, ArchiveEntry };

struct Member {
  std::string name;    // code page 437, '/' separators, directories end in '/'
  std::string display; // UTF-8, for messages
  Source source = Source::File;
  std::string path;        // file on disk, or the archive holding the entry
  std::uint64_t index = 0; // entry number inside that archive
  std::uint64_t size = 0;  // uncompressed size as announced
  std::uint16_t dosTime = 0;
  std::uint16_t dosDate = 0;
  // Unix type and permission bits, as ZIP tools record them in the central
  // directory; the Linux extractor gives files their execute bits from it.
  std::uint32_t mode = 0;
};

// The parts of a member as it goes into the archive.
struct Packed {
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint32_t size = 0;
  std::vector<std::uint8_t> data; // compressed (or stored) bytes
};

// inputs.cpp
std::vector<Member> GatherMembers(const Options &opt);
Packed PackMember(const Member &m, int level);
std::uint32_t DosDateTime(std::int64_t unixTime); // date << 16 | time

// writer.cpp
std::vector<std::uint8_t> BuildConfigBlock(const Options &opt);
void BuildSelfExtractor(const Options &opt);
std::vector<std::uint8_t> ReadWholeFile(const std::string &path);
std::size_t FindMarker(const std::vector<std::uint8_t> &bytes, int *count);

// examine.cpp
int Inspect(const std::string &path);

// Little-endian fields.
inline std::uint16_t Get16(const std::uint8_t *p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t Get32(const std::uint8_t *p) {
  return static_cast<std::uint32_t>(p[0]) |
         static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 |
         static_cast<std::uint32_t>(p[3]) << 24;
}
inline void Put16(std::vector<std::uint8_t> *v, std::uint32_t x) {
  v->push_back(static_cast<std::uint8_t>(x));
  v->push_back(static_cast<std::uint8_t>(x >> 8));
}
inline void Put32(std::vector<std::uint8_t> *v, std::uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}
inline void Set32(std::uint8_t *p, std::uint32_t x) {
  p[0] = static_cast<std::uint8_t>(x);
  p[1] = static_cast<std::uint8_t>(x >> 8);
  p[2] = static_cast<std::uint8_t>(x >> 16);
  p[3] = static_cast<std::uint8_t>(x >> 24);
}

} // namespace mksfx
