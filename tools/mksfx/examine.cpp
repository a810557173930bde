// --inspect: the header record, the checks the extractor makes at start-up,
// the configuration texts, and the members as the extractor's walk meets
// them, each with its data verified, held against what other ZIP tools read
// from the central directory. The file is read where needed, a bounded
// piece at a time, so memory does not grow with its size.
#include "mksfx.h"

#include "platform/common/codepages.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace mksfx {
namespace {

// A configuration text in quotes, in the safe form.
std::string Printable(const std::string &oem) {
  // Double quotes inside the text get a backslash after Shown has run, so the closing quote added
  // at the end is the only bare one. A text of say "hi" with its quotes prints as "say \"hi\"".
  std::string out = "\"";
  for (char c : Shown(cp::OemToUtf8(oem))) {
    out += c == '"' ? std::string("\\\"") : std::string(1, c);
  }
  return out + "\"";
}

// Problems are collected rather than thrown, so one inspection can go on after a failed check and
// list what else it finds. Every check function gets the same Report, and the problems come out in
// the order they were added.
struct Report {
  std::vector<std::string> problems;
  void Problem(const std::string &what) { problems.push_back(what); }
  // The verdict ends the listing; the exit code follows it.
  int Finish() const {
    // The result doubles as the exit code: 0 when no check added a problem, 1 otherwise, however
    // many there are.
    if (problems.empty()) {
      std::printf("Verdict: ok\n");
      return 0;
    }
    for (const std::string &p : problems) {
      std::printf("Problem: %s\n", p.c_str());
    }
    std::printf("Verdict: %zu problem(s)\n", problems.size());
    return 1;
  }
};

// Only methods 0 (stored) and 8 (deflate) can be verified by ShowMembers. The other numbers share
// one label here, and the problem text there gives the number itself.
const char *MethodName(std::uint16_t m) {
  return m == 0 ? "Stored" : m == 8 ? "Defl" : "Other";
}

// What the extractor's name buffer holds of a stored name: up to a NUL,
// at most 261 bytes.
constexpr std::size_t kNameBuffer = 261;

// One local header as the walk meets it.
struct Met {
  std::uint64_t offset = 0; // of its signature
  std::string name;         // as stored
  bool isDir = false;
  bool skipped = false; // the extractor passes over it
  // The local header's fields, for the central directory to be held to.
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t csize = 0; // the ZIP64 field's where the header asks
  std::uint64_t usize = 0;
  bool zip64 = false;      // a ZIP64 field: a data descriptor has 8-byte sizes
  std::string unicodePath; // the Unicode Path field's name, when it counts
};

std::string ShownName(const std::string &oem) {
  return Quote(cp::OemToUtf8(oem));
}

// What the extractor does with a name it meets, as problems: members it
// passes over, names it cannot make, and files that land elsewhere.
void JudgeName(Met *m, Report *r) {
  // Taken from the full stored name, so a message shows also what lies behind a NUL or past the
  // buffer's end.
  const std::string shown = ShownName(m->name);
  // The last byte as stored decides a folder; what the buffer keeps is the
  // name the rest of the walk works with.
  m->isDir =
      !m->name.empty() && (m->name.back() == '/' || m->name.back() == '\\');
  // With no NUL in the name, find returns npos and substr keeps everything. A 270-byte name
  // without a NUL is then cut to 261, and the size comparison further down notices either kind of
  // loss.
  std::string kept = m->name.substr(0, m->name.find('\0'));
  if (kept.size() > kNameBuffer) {
    kept.resize(kNameBuffer);
  }
  // Folder entries leave here with 'skipped' still false, so none of the name checks below apply
  // to them.
  if (m->isDir) {
    return;
  }
  // This is reached for a name of length zero and also for one that begins with a NUL. Marking it
  // skipped keeps ShowMembers from verifying its data and from counting it as a file.
  if (kept.empty()) {
    m->skipped = true;
    r->Problem("an entry at " + std::to_string(m->offset) +
               " has an empty name: the extractor passes over it");
    return;
  }
  if (kept.size() != m->name.size()) {
    r->Problem(shown + ": the name is longer than the extractor's " +
               std::to_string(kNameBuffer) +
               " characters or holds a NUL: it would stop there or write "
               "another file");
    return;
  }
  // Starting with one empty component makes a leading separator visible: "/a" splits into "" and
  // "a", while "a/b" gives "a" and "b". The test for an absolute name relies on that empty first
  // part.
  std::vector<std::string> parts(1);
  for (char c : kept) {
    if (c == '/' || c == '\\') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  // This runs over all components before the other checks, because a skipped member needs no
  // verdict on where it would land or whether it could be created.
  for (const std::string &part : parts) {
    if (part == "..") {
      m->skipped = true;
      r->Problem(shown + ": a \"..\" component: the extractor passes over "
                         "it, other ZIP tools may not");
      return;
    }
  }
  // There is no return here: an absolute name is still written, so its components have to pass the
  // check below as well.
  if (parts.front().empty()) {
    r->Problem(shown + ": an absolute name: the extractor writes it below "
                       "its folder");
  }
  for (const std::string &part : parts) {
    if (std::string fault = ComponentFault(part); !fault.empty()) {
      r->Problem(shown + ": the name has " + fault +
                 "; the extractor cannot create it");
      return;
    }
  }
}

constexpr std::size_t kChunk = 1 << 20;

// The inspected file, read by position.
class InspectedFile {
public:
  explicit InspectedFile(const std::string &path) : path_(path) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      throw Failure(Quote(path) + ": " + std::strerror(errno));
    }
    struct stat st;
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd_);
      throw Failure(Quote(path) + ": not a regular file");
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
  }
  ~InspectedFile() { close(fd_); }
  InspectedFile(const InspectedFile &) = delete;
  InspectedFile &operator=(const InspectedFile &) = delete;

  std::uint64_t Size() const { return size_; }
  bool Has(std::uint64_t at, std::uint64_t n) const {
    return at <= size_ && n <= size_ - at;
  }
  // Exactly n bytes at `at`; false when the file ends before them.
  bool Read(std::uint64_t at, void *p, std::size_t n) const {
    if (!Has(at, n)) {
      return false;
    }
    auto *b = static_cast<std::uint8_t *>(p);
    while (n > 0) {
      ssize_t got = pread(fd_, b, n, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        throw Failure(Quote(path_) + ": " +
                      std::strerror(got < 0 ? errno : EIO));
      }
      b += got;
      n -= static_cast<std::size_t>(got);
      at += static_cast<std::uint64_t>(got);
    }
    return true;
  }
  std::vector<std::uint8_t> Bytes(std::uint64_t at, std::size_t n) const {
    std::vector<std::uint8_t> v(n);
    if (!Read(at, v.data(), n)) {
      v.clear();
    }
    return v;
  }
  // Calls use(p, n) for each piece of [at, at + n), in order.
  template <typename F>
  void Stream(std::uint64_t at, std::uint64_t n, F use) const {
    std::vector<std::uint8_t> buf(
        static_cast<std::size_t>(std::min<std::uint64_t>(n, kChunk)));
    while (n > 0) {
      const auto k =
          static_cast<std::size_t>(std::min<std::uint64_t>(n, buf.size()));
      Read(at, buf.data(), k);
      use(buf.data(), k);
      at += k;
      n -= k;
    }
  }

private:
  std::string path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// The first place of the marker, and how often it occurs in the file.
std::uint64_t FindMarkerIn(const InspectedFile &f, int *count) {
  constexpr std::size_t kLen = sizeof kMarker;
  std::uint64_t first = UINT64_MAX;
  *count = 0;
  std::vector<std::uint8_t> buf(kChunk + kLen);
  std::size_t kept = 0; // bytes carried over from the last piece
  std::uint64_t base = 0;
  for (std::uint64_t at = 0; at < f.Size();) {
    const auto n = static_cast<std::size_t>(
        std::min<std::uint64_t>(kChunk, f.Size() - at));
    f.Read(at, buf.data() + kept, n);
    const std::size_t len = kept + n;
    for (std::size_t p = 0; p + kLen <= len; ++p) {
      if (buf[p] == kMarker[0] && std::memcmp(&buf[p], kMarker, kLen) == 0) {
        first = std::min(first, base + p);
        ++*count;
      }
    }
    kept = std::min(len, kLen - 1);
    std::memmove(buf.data(), buf.data() + len - kept, kept);
    at += n;
    base = at - kept;
  }
  return first;
}

void ShowConfig(const InspectedFile &f, std::uint32_t from, std::uint32_t to,
                Report *r) {
  std::printf("Configuration block: %u bytes at %u\n", to - from, from);
  if (to - from > kConfigArea) {
    r->Problem("the block is larger than the extractor's 1000-byte area");
    return;
  }
  std::vector<std::uint8_t> block = f.Bytes(from, to - from);
  std::vector<std::uint8_t> plain(kConfigArea);
  std::size_t made = 0;
  libdeflate_decompressor *d = libdeflate_alloc_decompressor();
  libdeflate_result res =
      d == nullptr || block.empty()
          ? LIBDEFLATE_BAD_DATA
          : libdeflate_deflate_decompress(d, block.data(), block.size(),
                                          plain.data(), plain.size(), &made);
  libdeflate_free_decompressor(d);
  if (res != LIBDEFLATE_SUCCESS) {
    r->Problem("the block does not unpack into 1000 bytes");
    return;
  }
  std::string texts(reinterpret_cast<const char *>(plain.data()), made);
  const char *labels[4] = {"Folder", "Command", "Third text",
                           "Start-up message"};
  const std::size_t limits[4] = {kMaxFolder, kMaxCommand, 1000, kMaxMessage};
  std::size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    std::size_t nul = texts.find('\0', pos);
    if (nul == std::string::npos) {
      r->Problem(std::string("the block ends before the ") + labels[i]);
      return;
    }
    std::string t = texts.substr(pos, nul - pos);
    std::printf("  %-17s %s\n", (std::string(labels[i]) + ":").c_str(),
                Printable(t).c_str());
    if (t.size() > limits[i]) {
      r->Problem(std::string(labels[i]) + " is longer than " +
                 std::to_string(limits[i]) + " characters");
    }
    pos = nul + 1;
  }
}

// What the extractor makes of a member's data: the bytes it copies or the
// stream it inflates must come to exactly the declared size and CRC-32.
struct DataCheck {
  bool good = false;
  std::uint64_t trailing = 0; // bytes after the stream's end, inside csize
  std::string why;            // for a damaged member
};

DataCheck CheckData(const InspectedFile &f, std::uint64_t at, const Met &m) {
  DataCheck c;
  std::uint32_t crc = 0;
  if (m.method == 0) {
    f.Stream(at, m.csize, [&](const std::uint8_t *p, std::size_t n) {
      crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, p, n));
    });
    if (m.csize != m.usize) {
      c.why = "its " + std::to_string(m.csize) +
              " stored bytes are not the declared " + std::to_string(m.usize);
    } else if (crc != m.crc) {
      c.why = "data does not match its CRC-32";
    }
    c.good = c.why.empty();
    return c;
  }
  z_stream s{};
  if (inflateInit2(&s, -15) != Z_OK) {
    throw Failure("out of memory");
  }
  std::vector<std::uint8_t> in(kChunk);
  std::vector<std::uint8_t> out(kChunk);
  std::uint64_t made = 0;
  std::uint64_t left = m.csize;
  bool ended = false;
  bool broken = false;
  while (!ended && !broken && made <= m.usize) {
    if (s.avail_in == 0) {
      if (left == 0) {
        break; // the stream needs more than the member's data
      }
      const auto n =
          static_cast<std::size_t>(std::min<std::uint64_t>(left, in.size()));
      f.Read(at + (m.csize - left), in.data(), n);
      left -= n;
      s.next_in = in.data();
      s.avail_in = static_cast<uInt>(n);
    }
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    const int r = inflate(&s, Z_NO_FLUSH);
    const std::size_t got = out.size() - s.avail_out;
    crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, out.data(), got));
    made += got;
    ended = r == Z_STREAM_END;
    broken = r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR;
  }
  c.trailing = ended ? left + s.avail_in : 0;
  inflateEnd(&s);
  if (broken) {
    c.why = "the deflate stream is damaged";
  } else if (made > m.usize) {
    c.why = "it unpacks to more than the declared " + std::to_string(m.usize) +
            " bytes";
  } else if (!ended) {
    c.why = "the deflate stream runs past the member's " +
            std::to_string(m.csize) + " bytes";
  } else if (made != m.usize) {
    c.why = "it unpacks to " + std::to_string(made) + " bytes, not the " +
            "declared " + std::to_string(m.usize);
  } else if (crc != m.crc) {
    c.why = "data does not match its CRC-32";
  }
  c.good = c.why.empty();
  return c;
}

// An extra field's records: id, length, data; false when they do not fill
// it exactly.
template <typename F>
bool ForEachExtra(const std::vector<std::uint8_t> &x, F use) {
  std::size_t p = 0;
  while (p + 4 <= x.size()) {
    const std::uint16_t id = Get16(&x[p]);
    const std::uint16_t len = Get16(&x[p + 2]);
    if (p + 4 + len > x.size()) {
      return false;
    }
    use(id, &x[p + 4], len);
    p += 4 + std::size_t{len};
  }
  return p == x.size();
}

// The name other tools take from an Info-ZIP Unicode Path field: only one
// tied by its CRC-32 to the stored name counts.
std::string UnicodePathOf(const std::vector<std::uint8_t> &extra,
                          const std::string &name) {
  std::string found;
  ForEachExtra(
      extra, [&](std::uint16_t id, const std::uint8_t *p, std::uint16_t len) {
        if (id == 0x7075 && len >= 5 && p[0] == 1 &&
            Get32(p + 1) == libdeflate_crc32(0, name.data(), name.size())) {
          found.assign(reinterpret_cast<const char *>(p + 5), len - 5u);
        }
      });
  return found;
}

// Problems of one header's extra field, as other tools would read it.
void JudgeExtra(const std::vector<std::uint8_t> &extra,
                const std::string &shown, const char *which, Report *r) {
  if (!ForEachExtra(
          extra, [](std::uint16_t, const std::uint8_t *, std::uint16_t) {})) {
    r->Problem(shown + ": the " + which +
               " extra field's records do not fill its length; other ZIP "
               "tools may stop at it or read it otherwise");
  }
}

// ---- ZIP64 ------------------------------------------------------------------
// A header's fields that hold 0xFFFFFFFF take their values from its ZIP64
// field (0x0001), in the order given; each one missing, and each value
// past what a seek can reach, is a problem. A ZIP64 field that no field
// asks for is told too: every reader goes by the header then. Returns
// whether the values the header asks for are all there.
bool ReadZip64(const std::vector<std::uint8_t> &extra,
               std::initializer_list<std::uint64_t *> fields,
               const std::string &shown, const char *which, bool *present,
               Report *r) {
  const std::uint8_t *data = nullptr;
  std::uint16_t len = 0;
  ForEachExtra(extra,
               [&](std::uint16_t id, const std::uint8_t *p, std::uint16_t n) {
                 if (id == 1 && data == nullptr) {
                   data = p;
                   len = n;
                 }
               });
  *present = data != nullptr;
  const std::string stops = std::string(which) == "local"
                                ? "; the extractor stops there"
                                : "; other ZIP tools may not read it";
  bool asked = false;
  std::size_t at = 0;
  for (std::uint64_t *field : fields) {
    if (*field != kInZip64) {
      continue;
    }
    asked = true;
    if (at + 8 > len) {
      r->Problem(shown + ": the " + which +
                 " header gives 0xFFFFFFFF where its ZIP64 field holds no "
                 "value" +
                 stops);
      return false;
    }
    *field = Get64(data + at);
    at += 8;
    if (*field > static_cast<std::uint64_t>(INT64_MAX)) {
      r->Problem(shown + ": the " + which + " ZIP64 field gives " +
                 std::to_string(*field) + ", past any file" + stops);
      return false;
    }
  }
  if (data != nullptr && !asked) {
    r->Problem(shown + ": the " + which +
               " extra field holds ZIP64 sizes that its header does not ask "
               "for; every reader goes by the header's");
  }
  return true;
}

// The ZIP64 end record that a locator just before the end record points
// to, as a central directory's count, size and offset, or false.
bool ReadZip64End(const InspectedFile &f, std::uint64_t end, std::uint64_t *at,
                  std::uint64_t *count, std::uint64_t *size,
                  std::uint64_t *offset) {
  std::uint8_t loc[20];
  std::uint8_t rec[56];
  if (end < 20 + 56 || !f.Read(end - 20, loc, sizeof loc) ||
      Get32(loc) != 0x07064B50) {
    return false;
  }
  *at = Get64(loc + 8);
  if (!f.Read(*at, rec, sizeof rec) || Get32(rec) != 0x06064B50) {
    return false;
  }
  *count = Get64(rec + 32);
  *size = Get64(rec + 40);
  *offset = Get64(rec + 48);
  return true;
}

// How a ZIP reader takes a name: the Unicode Path field tied to it, else
// UTF-8 under the flag, else code page 437.
std::string NameForOthers(const std::string &name, std::uint16_t flags,
                          const std::string &unicodePath) {
  if (!unicodePath.empty()) {
    return unicodePath;
  }
  if (flags & 0x800) {
    return Shown(name); // taken as UTF-8 as it stands
  }
  return cp::OemToUtf8(name);
}

// The name the extractor writes, in its safe form for the listing.
std::string ListedName(const Met &m) {
  if (m.unicodePath.empty() && (m.flags & 0x800)) {
    return Shown(m.name); // UTF-8 as it stands
  }
  return Shown(m.unicodePath.empty() ? cp::OemToUtf8(m.name) : m.unicodePath);
}

struct Walk {
  std::uint64_t sumPlain = 0;
  std::uint64_t walkEnd = 0; // the end record the walk ends on, or 0
};

// The walk: local headers in file order from the archive's start, then the
// central directory and the end record, exactly as the extractor steps.
Walk ShowMembers(const InspectedFile &f, std::uint64_t start,
                 std::vector<Met> *met, Report *r) {
  std::printf("Members, in the order the extractor reads them:\n");
  std::printf(" Length   Method    Size  Cmpr    Date    Time   CRC-32   "
              "Check  Name\n");
  std::printf("--------  ------  ------- ---- ---------- ----- --------  "
              "-----  ----\n");
  Walk w;
  std::uint64_t pos = start;
  std::uint64_t sumPacked = 0;
  unsigned files = 0;
  std::string stopsAt; // the first member the extractor fails on
  std::size_t after = 0;
  for (;;) {
    std::uint8_t sigBytes[4];
    if (!f.Read(pos, sigBytes, 4)) {
      r->Problem("the archive ends before its end record (at " +
                 std::to_string(pos) + ")");
      break;
    }
    std::uint32_t sig = Get32(sigBytes);
    if (sig == 0x04034B50) {
      std::uint8_t h[30];
      if (!f.Read(pos, h, sizeof h)) {
        r->Problem("a local header at " + std::to_string(pos) +
                   " is cut short: the file ends inside it");
        break;
      }
      Met m;
      m.offset = pos;
      m.flags = Get16(h + 6);
      m.method = Get16(h + 8);
      const std::uint16_t time = Get16(h + 10);
      const std::uint16_t date = Get16(h + 12);
      m.crc = Get32(h + 14);
      m.csize = Get32(h + 18);
      m.usize = Get32(h + 22);
      const std::uint16_t nlen = Get16(h + 26);
      const std::uint16_t xlen = Get16(h + 28);
      pos += 30;
      std::vector<std::uint8_t> name = f.Bytes(pos, nlen);
      if (name.size() != nlen) {
        r->Problem("a member at " + std::to_string(m.offset) +
                   " is cut short: the file ends inside its name");
        break;
      }
      m.name.assign(name.begin(), name.end());
      const std::string shown = ShownName(m.name);
      pos += nlen;
      std::vector<std::uint8_t> extra = f.Bytes(pos, xlen);
      if (extra.size() == xlen &&
          (!ReadZip64(extra, {&m.usize, &m.csize}, shown, "local", &m.zip64,
                      r) ||
           m.csize > static_cast<std::uint64_t>(INT64_MAX))) {
        break;
      }
      if (extra.size() != xlen || !f.Has(pos + xlen, m.csize)) {
        const std::uint64_t have =
            f.Size() > pos + xlen ? f.Size() - pos - xlen : 0;
        r->Problem(shown + ": cut short: the file ends " +
                   std::to_string(have) + " bytes into its " +
                   std::to_string(m.csize) +
                   " bytes of data; the extractor stops there");
        break;
      }
      pos += xlen;
      const std::uint64_t dataAt = pos;
      pos += m.csize;
      JudgeName(&m, r);
      JudgeExtra(extra, shown, "local", r);
      m.unicodePath = UnicodePathOf(extra, m.name);
      std::string check = "ok";
      if (m.isDir) {
        check = m.csize == 0 && !(m.flags & 8) ? "dir" : "BAD";
        if (check == "BAD") {
          r->Problem(shown + ": a folder entry carries data");
        }
      } else if (m.skipped) {
        check = "skip";
      } else if (m.method == 0 || m.method == 8) {
        const DataCheck c = CheckData(f, dataAt, m);
        if (!c.good) {
          check = "BAD";
          r->Problem(shown + ": " + c.why);
        } else if (c.trailing != 0) {
          r->Problem(shown + ": " + std::to_string(c.trailing) +
                     " bytes follow the end of its deflate stream");
        }
      } else {
        check = "BAD";
        r->Problem(shown + ": compression method " + std::to_string(m.method) +
                   " cannot be unpacked");
      }
      if (m.flags & 1) {
        r->Problem(shown + ": its local header marks it encrypted; the "
                           "extractor takes the bytes as they are, other "
                           "ZIP tools ask for a password");
      }
      if (check == "BAD" && !m.isDir && stopsAt.empty()) {
        stopsAt = shown;
      } else if (!stopsAt.empty() && !m.isDir && !m.skipped) {
        ++after;
      }
      if (m.flags & 8) {
        pos += m.zip64 ? 24 : 16; // the extractor skips it blind
        r->Problem(shown + ": has a data descriptor");
      }
      // Divided first where the product would pass 64 bits.
      const std::uint64_t packedShare =
          m.usize == 0                  ? 100
          : m.csize <= UINT64_MAX / 100 ? m.csize * 100 / m.usize
          : m.usize >= 100              ? m.csize / (m.usize / 100)
                                        : 100;
      const int ratio = m.usize == 0
                            ? 0
                            : 100 - static_cast<int>(std::min<std::uint64_t>(
                                        packedShare, INT32_MAX / 2));
      std::printf(
          "%8llu  %-6s %8llu %3d%% %04u-%02u-%02u %02u:%02u %08x  %-5s  %s\n",
          static_cast<unsigned long long>(m.usize), MethodName(m.method),
          static_cast<unsigned long long>(m.csize), ratio, 1980u + (date >> 9),
          (date >> 5) & 15u, date & 31u, time >> 11, (time >> 5) & 63u, m.crc,
          check.c_str(), ListedName(m).c_str());
      w.sumPlain += m.usize;
      sumPacked += m.csize;
      files += m.isDir || m.skipped ? 0 : 1;
      met->push_back(std::move(m));
    } else if (sig == 0x02014B50) {
      std::uint8_t h[46];
      if (!f.Read(pos, h, sizeof h)) {
        r->Problem("a central directory entry is cut short");
        break;
      }
      pos += 46 + std::uint64_t{Get16(h + 28)} + Get16(h + 30) + Get16(h + 32);
    } else if (sig == 0x06064B50 || sig == 0x07064B50) {
      // The ZIP64 end record, stepped over by its size, and its locator.
      std::uint8_t h[12];
      if (!f.Read(pos, h, sizeof h)) {
        r->Problem("a ZIP64 end record is cut short");
        break;
      }
      const std::uint64_t size = sig == 0x07064B50 ? 8 : Get64(h + 4);
      if (size > static_cast<std::uint64_t>(INT64_MAX) - pos) {
        r->Problem("the ZIP64 end record's size is past any file");
        break;
      }
      pos += 12 + size;
    } else if (sig == 0x06054B50) {
      if (!f.Has(pos, 22)) {
        r->Problem("the end record is cut short");
      } else {
        w.walkEnd = pos;
      }
      break;
    } else {
      r->Problem("an unknown record at " + std::to_string(pos) +
                 " ends the walk");
      break;
    }
  }
  if (!stopsAt.empty() && after != 0) {
    r->Problem(stopsAt + ": the extractor stops there; the " +
               std::to_string(after) + " file(s) after it are not unpacked");
  }
  int ratio = w.sumPlain == 0
                  ? 0
                  : static_cast<int>(100 - sumPacked * 100 / w.sumPlain);
  std::printf("--------          ------- ----                            "
              "       -------\n");
  std::printf("%8llu         %8llu %3d%%                                   "
              "%u files\n",
              static_cast<unsigned long long>(w.sumPlain),
              static_cast<unsigned long long>(sumPacked), ratio, files);
  // Two files of one name (DOS names ignore case): the second replaces the
  // first, or brings the overwrite question.
  std::map<std::string, std::string> written;
  for (const Met &m : *met) {
    if (m.isDir || m.skipped) {
      continue;
    }
    std::string key = m.name;
    std::replace(key.begin(), key.end(), '\\', '/');
    key = FoldName(key.substr(key[0] == '/' ? 1 : 0));
    auto [it, fresh] = written.emplace(key, m.name);
    if (!fresh) {
      r->Problem(ShownName(m.name) + ": the same file as " +
                 ShownName(it->second) + " for the extractor");
    }
  }
  return w;
}

// The end record other ZIP tools read: the last one, searched from the end
// of the file (where a comment may follow it).
std::uint64_t FindEndRecord(const InspectedFile &f) {
  if (f.Size() < 22) {
    return 0;
  }
  const std::uint64_t last = f.Size() - 22;
  const std::uint64_t first = last > 0xFFFF ? last - 0xFFFF : 0;
  std::vector<std::uint8_t> tail = f.Bytes(first, f.Size() - first);
  for (std::uint64_t p = last + 1; p-- > first;) {
    const std::uint8_t *q = &tail[p - first];
    if (Get32(q) == 0x06054B50 && p + 22 + Get16(q + 20) <= f.Size()) {
      return p;
    }
  }
  return 0;
}

struct Central {
  std::uint64_t at = 0; // where the directory really lies
  std::int64_t shift = 0;
  std::uint64_t count = 0;
};

// The central directory as other tools find it, or false.
bool LocateCentral(const InspectedFile &f, std::uint64_t end, Central *c) {
  std::uint8_t e[22];
  f.Read(end, e, sizeof e);
  c->count = Get16(e + 10);
  std::uint64_t size = Get32(e + 12);
  std::uint64_t recorded = Get32(e + 16);
  // Where the end record's fields overflow, the ZIP64 end record holds
  // them, and the directory ends where that record starts.
  std::uint64_t dirEnd = end;
  if (c->count == kMaxMembers || size == kInZip64 || recorded == kInZip64) {
    ReadZip64End(f, end, &dirEnd, &c->count, &size, &recorded);
  }
  if (size > dirEnd) {
    return false;
  }
  // Like other tools, offsets are taken as shifted by as much as the
  // directory itself is.
  c->at = dirEnd - size;
  c->shift =
      static_cast<std::int64_t>(c->at) - static_cast<std::int64_t>(recorded);
  return true;
}

// A central entry's fields that the walk's local header is held to.
void CompareFields(const Met &m, const std::uint8_t *h, const std::string &name,
                   const std::vector<std::uint8_t> &extra, std::uint64_t csize,
                   std::uint64_t usize, Report *r) {
  const std::string shown = ShownName(m.name);
  const std::uint16_t flags = Get16(h + 8);
  auto differs = [&](const char *what, std::uint64_t central,
                     std::uint64_t local, bool hex) {
    if (central == local) {
      return;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, hex ? "%08llx" : "%llu",
                  static_cast<unsigned long long>(central));
    std::string c = buf;
    std::snprintf(buf, sizeof buf, hex ? "%08llx" : "%llu",
                  static_cast<unsigned long long>(local));
    r->Problem(shown + ": the central directory gives " + what + " " + c +
               ", its local header " + buf +
               "; other ZIP tools may go by the first, the extractor goes "
               "by the second");
  };
  differs("method", Get16(h + 10), m.method, false);
  differs("CRC-32", Get32(h + 16), m.crc, true);
  differs("compressed size", csize, m.csize, false);
  differs("size", usize, m.usize, false);
  const std::pair<std::uint16_t, const char *> bits[] = {
      {0x0001, "encryption"},
      {0x0008, "data descriptor"},
      {0x0800, "UTF-8 name"}};
  for (const auto &[bit, label] : bits) {
    if ((flags & bit) != (m.flags & bit)) {
      r->Problem(
          shown + ": the " + label + " flag is set in " +
          ((flags & bit) ? "the central directory" : "the local header") +
          " only");
    }
  }
  if ((flags & 1) && !(m.flags & 1)) {
    r->Problem(shown + ": the central directory marks it encrypted; other "
                       "ZIP tools ask for a password or skip it, the "
                       "extractor unpacks it");
  }
  JudgeExtra(extra, shown, "central", r);
  if (m.isDir || m.skipped || name != m.name) {
    return; // a name told apart already, or nothing written
  }
  // The extractor reads the local header's name as other tools do.
  const std::string ours = NameForOthers(m.name, m.flags, m.unicodePath);
  const std::string path = UnicodePathOf(extra, name);
  for (const auto &[others, where] :
       {std::make_pair(NameForOthers(name, flags, path), "central directory"),
        std::make_pair(NameForOthers(m.name, m.flags, m.unicodePath),
                       "local header")}) {
    if (others != ours) {
      r->Problem(shown + ": other ZIP tools take the " + where + "'s name as " +
                 Quote(others) +
                 " (UTF-8 flag or Unicode Path field); the extractor "
                 "writes " +
                 Quote(ours));
      break;
    }
  }
  if (m.name.find('\\') != std::string::npos) {
    r->Problem(shown + ": the name holds \"\\\": the extractor takes it for "
                       "a folder separator, other ZIP tools may keep it in "
                       "the file name");
  }
}

// The members as other ZIP tools list them, from the central directory,
// against what the walk met: every local header listed once under its own
// name with the same fields, and nothing listed that the walk does not
// meet.
void CompareCentral(const InspectedFile &f, const std::vector<Met> &met,
                    std::uint64_t walkEnd, Report *r) {
  const std::uint64_t end = FindEndRecord(f);
  if (end == 0) {
    std::printf("Central directory: none that other ZIP tools find\n");
    r->Problem("other ZIP tools find no end record");
    return;
  }
  if (walkEnd != 0 && walkEnd != end) {
    r->Problem("the extractor's walk ends at the end record at " +
               std::to_string(walkEnd) + ", other ZIP tools read the one at " +
               std::to_string(end));
  }
  Central c;
  if (!LocateCentral(f, end, &c)) {
    std::printf("Central directory: cannot be read\n");
    r->Problem("the central directory would start before the file");
    return;
  }
  std::printf("Central directory: %llu entries at %llu\n",
              static_cast<unsigned long long>(c.count),
              static_cast<unsigned long long>(c.at));
  std::map<std::uint64_t, const Met *> byOffset;
  for (const Met &m : met) {
    byOffset.emplace(m.offset, &m);
  }
  std::map<std::uint64_t, unsigned> seen;
  std::uint64_t pos = c.at;
  for (std::uint64_t i = 0; i < c.count; ++i) {
    std::uint8_t h[46];
    if (pos + 46 > end || !f.Read(pos, h, sizeof h) || Get32(h) != 0x02014B50) {
      r->Problem("the central directory is damaged at entry " +
                 std::to_string(i + 1) + " of " + std::to_string(c.count));
      return;
    }
    const std::uint16_t nlen = Get16(h + 28);
    const std::uint16_t xlen = Get16(h + 30);
    const std::uint64_t next =
        pos + 46 + std::uint64_t{nlen} + xlen + Get16(h + 32);
    if (next > end) {
      r->Problem("the central directory is damaged at entry " +
                 std::to_string(i + 1) + " of " + std::to_string(c.count));
      return;
    }
    std::vector<std::uint8_t> nameBytes = f.Bytes(pos + 46, nlen);
    const std::string name(nameBytes.begin(), nameBytes.end());
    const std::vector<std::uint8_t> extra = f.Bytes(pos + 46 + nlen, xlen);
    std::uint64_t usize = Get32(h + 24);
    std::uint64_t csize = Get32(h + 20);
    std::uint64_t recorded = Get32(h + 42);
    bool zip64 = false;
    ReadZip64(extra, {&usize, &csize, &recorded}, ShownName(name), "central",
              &zip64, r);
    const std::int64_t local =
        static_cast<std::int64_t>(recorded & INT64_MAX) + c.shift;
    const std::uint64_t offset =
        static_cast<std::uint64_t>(local < 0 ? 0 : local);
    pos = next;
    auto it = byOffset.find(offset);
    if (it == byOffset.end()) {
      r->Problem(ShownName(name) + ": the central directory lists it at " +
                 std::to_string(offset) +
                 ", where the extractor's walk meets no member");
      continue;
    }
    const Met &m = *it->second;
    ++seen[offset];
    if (name != m.name) {
      r->Problem(ShownName(m.name) + ": the central directory calls it " +
                 ShownName(name) +
                 "; other ZIP tools write it there, the extractor does not");
    }
    if (seen[offset] == 1) {
      CompareFields(m, h, name, extra, csize, usize, r);
    }
  }
  for (const Met &m : met) {
    auto it = seen.find(m.offset);
    if (it == seen.end()) {
      r->Problem(ShownName(m.name) +
                 ": hidden: the central directory does not list it, so other "
                 "ZIP tools do not see it, but the extractor " +
                 (m.isDir || m.skipped ? "meets" : "writes") + " it");
    } else if (it->second > 1) {
      r->Problem(ShownName(m.name) + ": the central directory lists it " +
                 std::to_string(it->second) + " times");
    }
  }
}

// Where an ordinary ZIP archive's first member lies: at the start, or
// where its central directory's first entry points.
std::uint64_t PlainArchiveStart(const InspectedFile &f) {
  std::uint8_t sig[4];
  if (f.Read(0, sig, 4) && Get32(sig) == 0x04034B50) {
    return 0;
  }
  const std::uint64_t end = FindEndRecord(f);
  Central c;
  std::uint8_t h[46];
  if (end == 0 || !LocateCentral(f, end, &c)) {
    return UINT64_MAX;
  }
  if (c.count == 0) {
    return c.at;
  }
  if (!f.Read(c.at, h, sizeof h) || Get32(h) != 0x02014B50) {
    return UINT64_MAX;
  }
  const std::int64_t local = std::int64_t{Get32(h + 42)} + c.shift;
  return local < 0 ? UINT64_MAX : static_cast<std::uint64_t>(local);
}

} // namespace

int Inspect(const std::string &path) {
  InspectedFile f(path);
  Report r;
  std::printf("File: %s, %llu bytes\n", Shown(path).c_str(),
              static_cast<unsigned long long>(f.Size()));
  int markers = 0;
  const std::uint64_t at = FindMarkerIn(f, &markers);
  std::uint8_t rec[kHeaderSize];
  if (markers == 0 || !f.Read(at, rec, sizeof rec)) {
    const std::uint64_t start = PlainArchiveStart(f);
    if (start == UINT64_MAX) {
      throw Failure(Quote(path) +
                    ": no header record found, and not a ZIP archive either");
    }
    std::printf("No header record: an ordinary ZIP archive, not a "
                "self-extractor\n");
    r.Problem("no header record: an ordinary ZIP archive, not a "
              "self-extractor");
    std::vector<Met> met;
    const Walk w = ShowMembers(f, start, &met, &r);
    CompareCentral(f, met, w.walkEnd, &r);
    return r.Finish();
  }
  std::uint32_t imageCrc = Get32(rec + kAtImageCrc);
  std::uint32_t archiveOffset = Get32(rec + kAtArchive);
  std::uint32_t configOffset = Get32(rec + kAtConfig);
  std::uint64_t endOffset = Get32(rec + kAtEndRecord);
  std::uint64_t total = Get32(rec + kAtTotal);
  std::uint8_t options = rec[kAtOptions];
  if (options & kOptZip64) {
    endOffset = Get64(rec + kAtEndRecord64);
    total = Get64(rec + kAtTotal64);
  }
  std::printf("Header record at %llu\n", static_cast<unsigned long long>(at));
  if (markers > 1) {
    r.Problem("the marker occurs " + std::to_string(markers) +
              " times; the extractor takes the first");
  }
  std::printf("  Archive offset:  %u\n", archiveOffset);
  std::printf("  Config offset:   %u\n", configOffset);
  std::printf("  End record:      %llu\n",
              static_cast<unsigned long long>(endOffset));
  std::printf("  Total size:      %llu\n",
              static_cast<unsigned long long>(total));
  std::printf("  Options:         0x%02x%s%s%s%s\n", options,
              options & kOpt3dControls ? " 3d-controls" : "",
              options & kOptOverwriteDefault ? " overwrite-default" : "",
              options & kOptWarnNoLongNames ? " warn-short-names" : "",
              options & kOptZip64 ? " zip64" : "");
  if (imageCrc == 0) {
    std::printf("  Image CRC:       0, not checked\n");
  } else if (archiveOffset < kHeaderSize || archiveOffset > f.Size() ||
             at + kHeaderSize > archiveOffset) {
    std::printf("  Image CRC:       %08x, FAILED: the prefix does not hold "
                "the record\n",
                imageCrc);
    r.Problem("image CRC check fails");
  } else {
    // Over the prefix with the CRC field counted as zero.
    const std::uint64_t field = at + kAtImageCrc;
    std::uint32_t crc = 0;
    std::uint64_t done = 0;
    // So are a Windows image's checksum and certificate entry (winpe.h).
    std::vector<std::uint8_t> head(
        std::min<std::uint64_t>(archiveOffset, kPeHeadBytes));
    f.Read(0, head.data(), head.size());
    f.Stream(0, archiveOffset, [&](std::uint8_t *p, std::size_t n) {
      for (std::uint64_t i = std::max(done, field);
           i < std::min(done + n, field + 4); ++i) {
        p[i - done] = 0;
      }
      ZeroPeCrcFields(head.data(), head.size(), p, n, done);
      crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, p, n));
      done += n;
    });
    if (crc == imageCrc) {
      std::printf("  Image CRC:       %08x, ok over %u bytes\n", imageCrc,
                  archiveOffset);
    } else {
      std::printf("  Image CRC:       %08x, FAILED: the bytes give %08x\n",
                  imageCrc, crc);
      r.Problem("image CRC check fails: the file was changed or damaged "
                "before the archive");
    }
  }
  std::uint8_t endSig[4];
  if (endOffset == 0) {
    std::printf("  End record check: not made\n");
  } else if (f.Read(endOffset, endSig, 4) && Get32(endSig) == 0x06054B50) {
    std::printf("  End record check: ok\n");
  } else {
    std::printf("  End record check: FAILED, no end record at %llu\n",
                static_cast<unsigned long long>(endOffset));
    r.Problem("end record check fails");
  }
  if (archiveOffset > f.Size()) {
    r.Problem("the archive offset lies past the end of the file");
    return r.Finish();
  }
  if (configOffset == 0) {
    std::printf("Configuration block: none\n");
  } else if (configOffset > archiveOffset) {
    r.Problem("the configuration block would end before it starts");
  } else {
    ShowConfig(f, configOffset, archiveOffset, &r);
  }
  std::vector<Met> met;
  const Walk w = ShowMembers(f, archiveOffset, &met, &r);
  CompareCentral(f, met, w.walkEnd, &r);
  if (w.sumPlain != total) {
    r.Problem("the header's total size " + std::to_string(total) +
              " differs from the members' " + std::to_string(w.sumPlain));
  }
  if (const std::string p = ShowSignature(path); !p.empty()) {
    r.Problem(p);
  }
  return r.Finish();
}

} // namespace mksfx
