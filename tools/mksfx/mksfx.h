// The builder of self-extractors: shared declarations of its parts (input
// gathering, writing, inspection).
#pragma once

#include "image/stub_header.h"
#include "winpe.h"

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace mksfx {

// Text from outside (names, paths, settings) as it may be shown on a
// terminal: control characters as visible escapes (names.cpp).
std::string Shown(const std::string &utf8);

// "path" in double quotes, as messages name files; in the safe form.
inline std::string Quote(const std::string &s) {
  // Appended, not "\"" + Shown(s): GCC 12 warns falsely about that form.
  std::string q = "\"";
  q += Shown(s);
  q += '"';
  return q;
}

// A failure that ends the run: one line for stderr (or several, one a
// refusal).
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A member or an output the build cannot take as it stands: noted, and the
// build goes on gathering so that every refusal is told in one run.
struct Refusal : Failure {
  using Failure::Failure;
};

// Fixed by the stub's buffers and by the ZIP format without ZIP64.
constexpr std::size_t kMaxFolder = 260;
constexpr std::size_t kMaxCommand = 99;
constexpr std::size_t kMaxMessage = 513;
constexpr std::size_t kConfigArea = 1000;
// The longest path either program makes: Windows' MAX_PATH of 260 also
// bounds the stub's 261-character buffer.
constexpr std::size_t kMaxPath = 260;
constexpr std::size_t kMaxMembers = 0xFFFF;
constexpr std::uint64_t kMaxZip32 = 0xFFFFFFFF;
// ZIP64 is written only where a value does not fit its 32-bit field
// (0xFFFFFFFF itself says "see the ZIP64 field"), or where more than
// kMaxMembers members need the ZIP64 end record: every other archive is
// the same bytes as without it.
constexpr std::uint32_t kInZip64 = 0xFFFFFFFF;
// General-purpose flag: the member's name is UTF-8.
constexpr std::uint32_t kFlagUtf8 = 0x800;
constexpr std::uint16_t kVersionZip64 = 45;
constexpr bool NeedsZip64(std::uint64_t value) {
  return value >= kMaxZip32;
}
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
constexpr std::size_t kAtTotal64 = offsetof(StubHeader, totalSize64);
constexpr std::size_t kAtEndRecord64 = offsetof(StubHeader, endRecordOffset64);

// Option bits of the header record.
constexpr std::uint8_t kOpt3dControls = OPT_3D_CONTROLS;
constexpr std::uint8_t kOptOverwriteDefault = OPT_OVERWRITE_DEFAULT;
constexpr std::uint8_t kOptWarnNoLongNames = OPT_WARN_NO_LONG_NAMES;
constexpr std::uint8_t kOptZip64 = OPT_ZIP64;

constexpr int kDefaultLevel = 9;
constexpr int kBestLevel = 12;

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
  // libdeflate's 9 beats zip -9 in time on one thread and in size; 12
  // (--best) is the smallest. 0 stores everything.
  int level = kDefaultLevel;
  bool quiet = false;
  int jobs = 0; // compressing threads; 0: one per processor
  // SOURCE_DATE_EPOCH: no time written is later, and times are taken in
  // UTC, so that the output does not depend on when or where it is built.
  std::int64_t sourceDate = -1;
  WindowsOptions pe; // icon, version record, signature (winpe.h)
};

// Where a member's bytes come from.
enum class Source { Directory, File, ArchiveEntry };

struct Member {
  std::string name;    // code page 437, '/' separators, directories end in '/'
  bool utf8 = false;   // name in UTF-8 (flag bit 11): 437 lacks a character
  std::string display; // UTF-8, for messages
  std::string origin;  // where it comes from, quoted, for messages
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

// names.cpp
bool IsDeviceName(const std::string &component);
// Why the extractor could not make a file or folder of this name component
// (code page 437) on either program, or "" when it can.
// utf8: the component is in UTF-8, not code page 437.
std::string ComponentFault(const std::string &component, bool utf8 = false);
// The name with upper case for lower, as DOS and Windows compare names.
std::string FoldName(std::string oem);
// The key under which two members are one file to the extractor: their
// names in canonical composed form, folded by the shared rule. Names that
// are equal but for case, or for composed against decomposed accents (as
// macOS writes them), share it.
std::string TwinKey(const Member &m);
// A UTF-8 name as the extractor shortens it without long names: each
// character beyond ASCII one '_'.
std::string AsciiMarks(const std::string &utf8);
// The name a system without long names gives the member (each component
// rewritten and cut to 8.3, upper case); false when a component has none.
bool ShortName(const std::string &oem, std::string *shortName);

// inputs.cpp
// Refusals go to *refused; the members that pass are returned.
std::vector<Member> GatherMembers(const Options &opt,
                                  std::vector<std::string> *refused);
// date << 16 | time; in UTC for reproducible builds, else local time.
std::uint32_t DosDateTime(std::int64_t unixTime, bool utc);

// deflate.cpp: a member's data is deflated in pieces of kPieceSize bytes
// that form one stream; a member of at most one piece is one whole-buffer
// compression. The size never depends on the number of threads.
constexpr std::size_t kPieceSize = std::size_t{2} << 20;
constexpr std::size_t kDictSize = 32768; // the deflate window

// Per-thread compressors, made on first use.
struct Engines;
Engines *NewEngines(int level);
void FreeEngines(Engines *e);
// The most bytes one compression of n input bytes may produce.
std::size_t FragmentBound(std::size_t n);
// Deflates in[0, n) into out (room for FragmentBound(n)) and returns the
// length. The dictLen bytes before in are the data that precedes it in the
// member (at most kDictSize). With final the result is a complete deflate
// stream; without, it is blocks that end on a byte boundary and do not end
// the stream, so that the next piece's output can follow it directly.
std::size_t DeflatePiece(Engines *e, const std::uint8_t *in, std::size_t n,
                         std::size_t dictLen, bool final, std::uint8_t *out);

// Buffered output that counts its position and can go back to patch a
// local header or to rewrite a member.
struct Output {
  int fd = -1;
  std::uint64_t pos = 0;     // where the next byte goes
  std::uint64_t flushed = 0; // the file holds everything before this
  std::uint64_t end = 0;     // the furthest byte ever written
  std::vector<std::uint8_t> buf;

  void Write(const void *p, std::size_t n);
  void Write(const std::vector<std::uint8_t> &v) { Write(v.data(), v.size()); }
  void Flush();
  void Seek(std::uint64_t to); // back to an earlier position
  void Patch(std::uint64_t at, const std::uint8_t *p, std::size_t n);
};

// The name in UTF-8 for peers, as an extra field (empty for ASCII names).
std::vector<std::uint8_t> UnicodePathExtra(const Member &m);

// Set while the progress line is on the terminal, so that an interrupt
// can clear it.
extern volatile std::sig_atomic_t g_progressShown;

// pack.cpp: writes every member (local header and data) in order at out,
// compressing on `jobs` threads, and appends its central directory entry.
struct PackTotals {
  std::uint64_t plain = 0;  // uncompressed bytes, as read
  std::uint64_t packed = 0; // member data bytes written
  std::size_t files = 0;
};
PackTotals PackMembers(const Options &opt, const std::vector<Member> &members,
                       Output *out, std::vector<std::uint8_t> *central);
int WorkerCount(const Options &opt); // the threads -j asks for, within bounds

// writer.cpp
std::vector<std::uint8_t> BuildConfigBlock(const Options &opt);
std::vector<std::string> OutputRefusals(const Options &opt);
void WarnAboutSettings(const Options &opt, const std::vector<Member> &members);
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
inline std::uint64_t Get64(const std::uint8_t *p) {
  return Get32(p) | std::uint64_t{Get32(p + 4)} << 32;
}
inline void Put64(std::vector<std::uint8_t> *v, std::uint64_t x) {
  Put32(v, static_cast<std::uint32_t>(x));
  Put32(v, static_cast<std::uint32_t>(x >> 32));
}
// The ZIP64 extended-information field (0x0001) holding these values.
inline std::vector<std::uint8_t>
Zip64Extra(const std::vector<std::uint64_t> &values) {
  std::vector<std::uint8_t> v;
  Put16(&v, 0x0001);
  Put16(&v, static_cast<std::uint32_t>(8 * values.size()));
  for (std::uint64_t x : values) {
    Put64(&v, x);
  }
  return v;
}
inline void Set32(std::uint8_t *p, std::uint32_t x) {
  p[0] = static_cast<std::uint8_t>(x);
  p[1] = static_cast<std::uint8_t>(x >> 8);
  p[2] = static_cast<std::uint8_t>(x >> 16);
  p[3] = static_cast<std::uint8_t>(x >> 24);
}
inline void Set64(std::uint8_t *p, std::uint64_t x) {
  Set32(p, static_cast<std::uint32_t>(x));
  Set32(p + 4, static_cast<std::uint32_t>(x >> 32));
}

} // namespace mksfx
