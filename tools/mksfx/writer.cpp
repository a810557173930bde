// Writing a self-extractor: the stub with its header record filled in, the
// configuration block, and a ZIP archive in the one shape the extractor's
// sequential walk reads correctly.
#include "mksfx.h"

#include "platform/common/codepages.h"

#include <libdeflate.h>

#include <algorithm>
#include <malloc.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace mksfx {
namespace {

// The temporary output, removed on every way out but success (also on
// SIGINT/SIGTERM/SIGHUP, so an interrupted build leaves nothing).
char g_tempPath[4096];

void RemoveTemp() {
  if (g_tempPath[0] != '\0') {
    unlink(g_tempPath);
    g_tempPath[0] = '\0';
  }
}

extern "C" void OnSignal(int sig) {
  if (g_tempPath[0] != '\0') {
    unlink(g_tempPath);
  }
  if (g_progressShown != 0) {
    ssize_t n = write(STDERR_FILENO, "\r\033[K", 4);
    (void)n;
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

struct TempGuard {
  ~TempGuard() { RemoveTemp(); }
};

// The end record, with the ZIP64 end record and its locator before it
// where a count, a size or an offset does not fit (the count from 65,536
// members on; the end record's fields then hold their largest values).
std::vector<std::uint8_t> EndRecords(std::uint64_t count,
                                     std::uint64_t centralSize,
                                     std::uint64_t centralOffset) {
  std::vector<std::uint8_t> end;
  const bool wide = count > kMaxMembers || NeedsZip64(centralSize) ||
                    NeedsZip64(centralOffset);
  if (wide) {
    const std::uint64_t at = centralOffset + centralSize;
    Put32(&end, 0x06064B50);
    Put64(&end, 44); // the record's size after this field
    Put16(&end, kMadeByUnix | kVersionZip64);
    Put16(&end, kVersionZip64);
    Put32(&end, 0); // this disk
    Put32(&end, 0); // the directory's disk
    Put64(&end, count);
    Put64(&end, count);
    Put64(&end, centralSize);
    Put64(&end, centralOffset);
    Put32(&end, 0x07064B50);
    Put32(&end, 0); // the ZIP64 end record's disk
    Put64(&end, at);
    Put32(&end, 1); // disks
  }
  auto field32 = [](std::uint64_t v) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, kMaxZip32));
  };
  const std::uint32_t count16 =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(count, kMaxMembers));
  Put32(&end, 0x06054B50);
  Put16(&end, 0);
  Put16(&end, 0);
  Put16(&end, count16);
  Put16(&end, count16);
  Put32(&end, field32(centralSize));
  Put32(&end, field32(centralOffset));
  Put16(&end, 0);
  return end;
}

void CheckOffset(std::uint64_t pos, const char *what) {
  if (pos > kMaxZip32) {
    throw Failure(std::string("the self-extractor would pass 4 GiB at ") +
                  what + "; the archive format used here cannot hold that");
  }
}

// The settings reach the dialog, message boxes and the terminal as they
// stand: no control characters, only the line breaks a message is meant to
// have.
void RefuseControls(const std::string &utf8, const char *option,
                    bool lineBreaks) {
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const bool c1 = c == 0xC2 && i + 1 < utf8.size() &&
                    static_cast<unsigned char>(utf8[i + 1]) < 0xA0 &&
                    static_cast<unsigned char>(utf8[i + 1]) >= 0x80;
    if (c >= 0x20 && c != 0x7F && !c1) {
      continue;
    }
    if (lineBreaks && (c == '\n' || (c == '\r' && i + 1 < utf8.size() &&
                                     utf8[i + 1] == '\n'))) {
      continue;
    }
    if (c == '\0') {
      break; // told apart below
    }
    throw Failure(std::string(option) +
                  ": text contains the control "
                  "character " +
                  Shown(utf8.substr(i, c1 ? 2 : 1)) +
                  (lineBreaks ? "; only line breaks may stand in it" : ""));
  }
}

std::string OemText(const std::string &utf8, const char *option,
                    std::size_t max, bool lineBreaks = false) {
  RefuseControls(utf8, option, lineBreaks);
  std::string oem;
  if (!cp::Utf8ToOem(utf8, &oem)) {
    throw Failure(std::string(option) +
                  ": a character has no place in code page 437");
  }
  if (oem.find('\0') != std::string::npos) {
    throw Failure(std::string(option) + ": text contains a NUL character");
  }
  if (oem.size() > max) {
    throw Failure(std::string(option) + ": " + std::to_string(oem.size()) +
                  " characters, at most " + std::to_string(max));
  }
  return oem;
}

// Made by Unix, a name is taken by peers as bytes of the host's own
// encoding, no longer as code page 437; the name in UTF-8 beside it (the
// Info-ZIP Unicode Path field, tied to the stored name by its CRC-32) keeps
// non-ASCII names readable to them. The extractor reads only the stored
// name.
} // namespace

std::vector<std::uint8_t> UnicodePathExtra(const Member &m) {
  std::vector<std::uint8_t> x;
  bool ascii = true;
  for (char c : m.name) {
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  }
  const std::size_t size = 5 + m.display.size();
  if (ascii || m.utf8 || 4 + size > 0xFFFF) {
    return x;
  }
  Put16(&x, 0x7075);
  Put16(&x, static_cast<std::uint32_t>(size));
  x.push_back(1); // version
  Put32(&x, static_cast<std::uint32_t>(
                libdeflate_crc32(0, m.name.data(), m.name.size())));
  x.insert(x.end(), m.display.begin(), m.display.end());
  return x;
}

namespace {

std::string OutputDir(const std::string &output) {
  std::size_t slash = output.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : output.substr(0, slash);
}

void WriteAt(int fd, const std::uint8_t *p, std::size_t n, std::uint64_t at) {
  while (n > 0) {
    ssize_t w = pwrite(fd, p, n, static_cast<off_t>(at));
    if (w < 0 && errno == EINTR) {
      continue;
    }
    if (w <= 0) {
      throw Failure(std::string("cannot write the output: ") +
                    std::strerror(w < 0 ? errno : ENOSPC));
    }
    p += w;
    n -= static_cast<std::size_t>(w);
    at += static_cast<std::uint64_t>(w);
  }
}

} // namespace

void Output::Write(const void *p, std::size_t n) {
  const auto *b = static_cast<const std::uint8_t *>(p);
  buf.insert(buf.end(), b, b + n);
  pos += n;
  if (buf.size() >= (1u << 20)) {
    Flush();
  }
}

void Output::Flush() {
  WriteAt(fd, buf.data(), buf.size(), flushed);
  flushed = pos;
  end = std::max(end, pos);
  buf.clear();
}

void Output::Seek(std::uint64_t to) {
  Flush();
  pos = to;
  flushed = to;
}

void Output::Patch(std::uint64_t at, const std::uint8_t *p, std::size_t n) {
  // The part already in the file is rewritten there, the rest in the buffer.
  if (at < flushed) {
    std::size_t inFile =
        static_cast<std::size_t>(std::min<std::uint64_t>(n, flushed - at));
    WriteAt(fd, p, inFile, at);
    at += inFile;
    p += inFile;
    n -= inFile;
  }
  if (n > 0) {
    std::memcpy(buf.data() + (at - flushed), p, n);
  }
}

std::vector<std::uint8_t> ReadWholeFile(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw Failure(Quote(path) + ": " + std::strerror(errno));
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    throw Failure(Quote(path) + ": not a regular file");
  }
  std::vector<std::uint8_t> data(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = read(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      int e = n < 0 ? errno : EIO;
      close(fd);
      throw Failure(Quote(path) + ": " + std::strerror(e));
    }
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  return data;
}

// The first place of the marker, and how often it occurs.
std::size_t FindMarker(const std::vector<std::uint8_t> &bytes, int *count) {
  std::size_t first = std::string::npos;
  *count = 0;
  for (std::size_t p = 0; p + sizeof kMarker <= bytes.size(); ++p) {
    if (bytes[p] == kMarker[0] &&
        std::memcmp(&bytes[p], kMarker, sizeof kMarker) == 0) {
      if (first == std::string::npos) {
        first = p;
      }
      ++*count;
    }
  }
  return first;
}

namespace {

// Whether a file holds the stub's marker: the one sign of a self-extractor
// that a build may replace. Read a piece at a time; it may be large.
bool IsSelfExtractor(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  constexpr std::size_t kLen = sizeof kMarker;
  std::vector<std::uint8_t> buf((1u << 20) + kLen);
  std::size_t kept = 0;
  bool found = false;
  for (;;) {
    ssize_t n = read(fd, buf.data() + kept, buf.size() - kept);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    const std::size_t len = kept + static_cast<std::size_t>(n);
    for (std::size_t p = 0; p + kLen <= len && !found; ++p) {
      found = std::memcmp(&buf[p], kMarker, kLen) == 0;
    }
    if (found) {
      break;
    }
    kept = std::min(len, kLen - 1);
    std::memmove(buf.data(), buf.data() + len - kept, kept);
  }
  close(fd);
  return found;
}

// A path with every link and "." or ".." resolved, or "" when it cannot be.
std::string RealPath(const std::string &path) {
  char *r = realpath(path.c_str(), nullptr);
  if (r == nullptr) {
    return std::string();
  }
  std::string s = r;
  std::free(r);
  return s;
}

} // namespace

// What the build would destroy or leave out: an OUTPUT that is something
// other than a self-extractor, or that lies in a folder being packed (the
// walk leaves it out, and an input of that name would be lost). --force
// takes the author's word.
std::vector<std::string> OutputRefusals(const Options &opt) {
  std::vector<std::string> refused;
  if (opt.force) {
    return refused;
  }
  struct stat st;
  const bool exists = stat(opt.output.c_str(), &st) == 0;
  const std::string outDir = RealPath(OutputDir(opt.output));
  for (const std::string &input : opt.inputs) {
    struct stat in;
    if (outDir.empty() || stat(input.c_str(), &in) != 0 ||
        !S_ISDIR(in.st_mode)) {
      continue;
    }
    const std::string folder = RealPath(input);
    if (!folder.empty() &&
        (outDir == folder ||
         outDir.rfind(folder == "/" ? folder : folder + "/", 0) == 0)) {
      refused.push_back(Quote(opt.output) + ": lies inside the input folder " +
                        Quote(input) + "; the build would " +
                        (exists ? "replace it and " : "") +
                        "leave it out (use --force to build it there)");
      return refused; // one line is enough for one output
    }
  }
  if (exists && S_ISREG(st.st_mode) && !IsSelfExtractor(opt.output)) {
    refused.push_back(Quote(opt.output) +
                      ": exists and is not a self-extractor; the build "
                      "would replace it (use --force to replace it)");
  }
  return refused;
}

// Settings that the extractor will meet differently from what the author
// may think: a command that is not among the members, or that the Linux
// program cannot start, and names that leave little room for another
// folder typed in the dialog.
void WarnAboutSettings(const Options &opt, const std::vector<Member> &members) {
  auto warn = [](const std::string &what) {
    std::fprintf(stderr, "tarvik-mksfx: warning: %s\n", what.c_str());
  };
  // The program is the command's first word, relative to the folder; as
  // the extractor splits it, spaces inside double quotes do not end it and
  // the quotes are dropped.
  std::string program;
  bool quoted = false;
  for (char c : opt.command) {
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (!program.empty()) {
        break;
      }
    } else {
      program += c;
    }
  }
  std::replace(program.begin(), program.end(), '\\', '/');
  while (program.rfind("./", 0) == 0) {
    program.erase(0, 2);
  }
  std::string oem;
  const bool outside = program.empty() || program[0] == '/' ||
                       (program.size() >= 2 && program[1] == ':');
  if (!outside && cp::Utf8ToOem(program, &oem)) {
    const std::string key = FoldName(oem);
    const bool bare = key.find('.', key.rfind('/') + 1) == std::string::npos;
    const Member *found = nullptr;
    for (const Member &m : members) {
      if (m.source == Source::Directory) {
        continue;
      }
      const std::string name = FoldName(m.name);
      for (const char *ext : {"", ".EXE", ".COM", ".BAT", ".CMD"}) {
        if (name == key + ext && (bare || *ext == '\0')) {
          found = &m;
        }
      }
    }
    if (found == nullptr) {
      warn("--run: " + Quote(program) +
           " names no member; the extractor starts it only if the "
           "user's system has it");
    } else if (!opt.windows && (found->mode & 0111) == 0) {
      warn("--run: " + found->origin +
           " has no execute bit; the Linux program cannot start it (chmod +x "
           "it before the build)");
    }
  }
  // A folder typed in the dialog is joined to every name as the
  // configured one is.
  constexpr std::size_t kRoomWanted = 64;
  const Member *longest = nullptr;
  for (const Member &m : members) {
    if (m.source != Source::Directory &&
        (longest == nullptr || m.name.size() > longest->name.size())) {
      longest = &m;
    }
  }
  if (longest != nullptr && longest->name.size() + 1 + kRoomWanted > kMaxPath) {
    const std::size_t room = kMaxPath > longest->name.size() + 1
                                 ? kMaxPath - longest->name.size() - 1
                                 : 0;
    warn(longest->origin + ": leaves room for a folder of at most " +
         std::to_string(room) +
         " characters; unpacked into a longer one typed in the dialog, it "
         "cannot be made");
  }
}

std::vector<std::uint8_t> BuildConfigBlock(const Options &opt) {
  std::string texts;
  texts += OemText(opt.folder, "--folder", kMaxFolder);
  texts += '\0';
  texts += OemText(opt.command, "--run", kMaxCommand);
  texts += '\0';
  texts += '\0'; // the third text: read past by the extractor
  texts += OemText(opt.message, "--message", kMaxMessage, true);
  texts += '\0';
  if (texts.size() > kConfigArea) {
    throw Failure("the configuration texts take " +
                  std::to_string(texts.size()) + " bytes, at most " +
                  std::to_string(kConfigArea));
  }
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)>
      c(libdeflate_alloc_compressor(12), &libdeflate_free_compressor);
  if (c == nullptr) {
    throw Failure("out of memory");
  }
  std::vector<std::uint8_t> block(kConfigArea);
  std::size_t n = libdeflate_deflate_compress(
      c.get(), texts.data(), texts.size(), block.data(), block.size());
  if (n == 0) {
    throw Failure("the configuration block would pass " +
                  std::to_string(kConfigArea) + " bytes");
  }
  block.resize(n);
  return block;
}

void BuildSelfExtractor(const Options &opt) {
  std::vector<std::uint8_t> stub = ReadWholeFile(opt.stub);
  PrepareWindowsStub(opt.pe, opt.stub, &stub);
  int markers = 0;
  std::size_t at = FindMarker(stub, &markers);
  if (markers == 0) {
    throw Failure(Quote(opt.stub) +
                  ": no header record found (not a Tarvik stub)");
  }
  if (markers > 1) {
    throw Failure(Quote(opt.stub) + ": the header marker occurs " +
                  std::to_string(markers) +
                  " times; the extractor's check needs exactly one");
  }
  if (at + kHeaderSize > stub.size()) {
    throw Failure(Quote(opt.stub) + ": the header record is cut short");
  }
  struct stat st;
  struct stat outSt;
  if (stat(opt.output.c_str(), &outSt) == 0) {
    if (S_ISDIR(outSt.st_mode)) {
      throw Failure(Quote(opt.output) + ": is a folder");
    }
    if (stat(opt.stub.c_str(), &st) == 0 && st.st_dev == outSt.st_dev &&
        st.st_ino == outSt.st_ino) {
      throw Failure(Quote(opt.output) + ": is the stub itself");
    }
  }

  // The settings first: names are measured against the folder.
  std::vector<std::uint8_t> block = BuildConfigBlock(opt);
  std::vector<std::string> refused = OutputRefusals(opt);
  std::vector<Member> members = GatherMembers(opt, &refused);
  if (!refused.empty()) {
    std::string all;
    for (const std::string &r : refused) {
      all += (all.empty() ? "" : "\n") + r;
    }
    throw Failure(all);
  }
  WarnAboutSettings(opt, members);
  if (members.empty()) {
    throw Failure("nothing to pack: the inputs hold no files or folders");
  }
  // Big buffers come from and go back to the system whole, so memory in
  // use follows what the build holds; few arenas keep address space small.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_ARENA_MAX, 2);
  std::string tmpl = OutputDir(opt.output) + "/.tarvik-mksfx.XXXXXX";
  if (tmpl.size() >= sizeof g_tempPath) {
    throw Failure(Quote(opt.output) + ": path too long");
  }
  std::memcpy(g_tempPath, tmpl.c_str(), tmpl.size() + 1);
  TempGuard guard;
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  signal(SIGHUP, OnSignal);
  int fd = mkstemp(g_tempPath);
  if (fd < 0) {
    int e = errno;
    g_tempPath[0] = '\0';
    throw Failure(Quote(OutputDir(opt.output)) +
                  ": cannot create a file there: " + std::strerror(e));
  }
  Output out;
  out.fd = fd;
  struct FdCloser {
    int *fd;
    ~FdCloser() {
      if (*fd >= 0) {
        close(*fd);
      }
    }
  } closer{&out.fd};

  out.Write(stub);
  const std::uint64_t configOffset = out.pos;
  out.Write(block);
  const std::uint64_t archiveOffset = out.pos;
  CheckOffset(archiveOffset, "the archive's start");

  std::vector<std::uint8_t> central;
  const PackTotals totals = PackMembers(opt, members, &out, &central);
  const std::uint64_t actualTotal = totals.plain;
  const std::uint64_t centralOffset = out.pos;
  out.Write(central);
  out.Write(EndRecords(members.size(), central.size(), centralOffset));
  const std::uint64_t endOffset = out.pos - 22;
  out.Flush();
  // A member written again as stored leaves less than was once there.
  if (out.end > out.pos && ftruncate(fd, static_cast<off_t>(out.pos)) != 0) {
    throw Failure(std::string("cannot write the output: ") +
                  std::strerror(errno));
  }

  // The header record last: every field first, then the CRC over the
  // prefix with its own field counted as zero.
  std::uint8_t *rec = &stub[at];
  Set32(rec + kAtImageCrc, 0);
  Set32(rec + kAtArchive, static_cast<std::uint32_t>(archiveOffset));
  Set32(rec + kAtConfig, static_cast<std::uint32_t>(configOffset));
  const std::uint64_t endCheck = opt.noEndCheck ? 0 : endOffset;
  // The 64-bit fields only where a value needs them; the 32-bit ones then
  // say so by their largest value.
  const bool wide = actualTotal > kMaxZip32 || endCheck > kMaxZip32;
  Set32(rec + kAtEndRecord, static_cast<std::uint32_t>(
                                std::min<std::uint64_t>(endCheck, kMaxZip32)));
  Set32(rec + kAtTotal, static_cast<std::uint32_t>(
                            std::min<std::uint64_t>(actualTotal, kMaxZip32)));
  rec[kAtOptions] =
      static_cast<std::uint8_t>(opt.options | (wide ? kOptZip64 : 0));
  Set64(rec + kAtTotal64, wide ? actualTotal : 0);
  Set64(rec + kAtEndRecord64, wide ? endCheck : 0);
  std::uint32_t crc = 0;
  if (!opt.noCrc) {
    crc = StubImageCrc(stub.data(), stub.size(), 0);
    crc = static_cast<std::uint32_t>(
        libdeflate_crc32(crc, block.data(), block.size()));
  }
  Set32(rec + kAtImageCrc, crc);
  const std::size_t fieldLen = kHeaderSize - kAtImageCrc;
  if (pwrite(fd, rec + kAtImageCrc, fieldLen,
             static_cast<off_t>(at + kAtImageCrc)) !=
      static_cast<ssize_t>(fieldLen)) {
    throw Failure(std::string("cannot write the output: ") +
                  std::strerror(errno));
  }
  WritePeChecksum(fd);
  if (fchmod(fd, 0755) != 0) {
    throw Failure(std::string("cannot make the output executable: ") +
                  std::strerror(errno));
  }
  if (fsync(fd) != 0 || close(fd) != 0) {
    out.fd = -1;
    throw Failure(std::string("cannot write the output: ") +
                  std::strerror(errno));
  }
  out.fd = -1;
  if (!opt.pe.sign.empty()) {
    SignFile(opt.pe, g_tempPath, opt.sourceDate);
  }
  if (rename(g_tempPath, opt.output.c_str()) != 0) {
    throw Failure(Quote(opt.output) + ": " + std::strerror(errno));
  }
  g_tempPath[0] = '\0';

  if (!opt.quiet) {
    const std::size_t folders = members.size() - totals.files;
    std::printf("%s: %zu %s, %zu %s, %llu bytes packed into %llu "
                "(archive at %llu)\n",
                Shown(opt.output).c_str(), totals.files,
                totals.files == 1 ? "file" : "files", folders,
                folders == 1 ? "folder" : "folders",
                static_cast<unsigned long long>(actualTotal),
                static_cast<unsigned long long>(totals.packed),
                static_cast<unsigned long long>(archiveOffset));
  }
}

} // namespace mksfx
