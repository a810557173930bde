// --inspect: the header record, the checks the extractor makes at start-up,
// the configuration texts, and the members as the extractor's walk meets
// them, each with its data verified.
#include "mksfx.h"

#include "platform/common/codepages.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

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

// The block is the bytes from 'from' up to, not including, 'to'. The caller must make sure that
// from <= to and that 'to' does not exceed the file size: the subtraction is unsigned and would
// wrap, and the unpacker reads straight from the file buffer. Inspect checks both before the call.
void ShowConfig(const std::vector<std::uint8_t> &file, std::uint32_t from,
                std::uint32_t to, Report *r) {
  std::printf("Configuration block: %u bytes at %u\n", to - from, from);
  // This compares the packed size. The unpacked size is bounded separately, by the size of the
  // output buffer below.
  if (to - from > kConfigArea) {
    r->Problem("the block is larger than the extractor's 1000-byte area");
    return;
  }
  std::vector<std::uint8_t> plain(kConfigArea);
  std::size_t made = 0;
  libdeflate_decompressor *d = libdeflate_alloc_decompressor();
  // Passing &made lets libdeflate accept output shorter than the buffer and report its real
  // length; without it, anything but an exact fill would count as an error. Output that does not
  // fit is an error either way. A decompressor that could not be allocated takes the same path as
  // bad data.
  libdeflate_result res =
      d == nullptr
          ? LIBDEFLATE_BAD_DATA
          : libdeflate_deflate_decompress(d, &file[from], to - from,
                                          plain.data(), plain.size(), &made);
  libdeflate_free_decompressor(d);
  if (res != LIBDEFLATE_SUCCESS) {
    r->Problem("the block does not unpack into 1000 bytes");
    return;
  }
  // Built from 'made' bytes, not the whole buffer. The zeros left in the unused tail would
  // otherwise pass for empty texts and hide a block that ends too early.
  std::string texts(reinterpret_cast<const char *>(plain.data()), made);
  const char *labels[4] = {"Folder", "Command", "Third text",
                           "Start-up message"};
  const std::size_t limits[4] = {kMaxFolder, kMaxCommand, 1000, kMaxMessage};
  std::size_t pos = 0;
  // Four texts follow each other in fixed order, each closed by a NUL, so an empty text is a lone
  // NUL. With "AB", NUL, NUL, "C", NUL, NUL the search starts at 0, 3, 4 and 6 and gives "AB", "",
  // "C" and "". A missing NUL stops the loop, since the texts after it cannot be located.
  for (int i = 0; i < 4; ++i) {
    std::size_t nul = texts.find('\0', pos);
    if (nul == std::string::npos) {
      r->Problem(std::string("the block ends before the ") + labels[i]);
      return;
    }
    std::string t = texts.substr(pos, nul - pos);
    std::printf("  %-17s %s\n", (std::string(labels[i]) + ":").c_str(),
                Printable(t).c_str());
    // The length is counted in code page 437 bytes without the closing NUL, before any conversion
    // for display. A text that is too long is still printed, and the loop goes on to the next one.
    if (t.size() > limits[i]) {
      r->Problem(std::string(labels[i]) + " is longer than " +
                 std::to_string(limits[i]) + " characters");
    }
    pos = nul + 1;
  }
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

// The walk: local headers in file order from the archive's start, then the
// central directory and the end record, exactly as the extractor steps.
// Returns the sum of the sizes; the end record the walk ends on goes to
// *walkEnd (0 when it ends otherwise).
std::uint64_t ShowMembers(const std::vector<std::uint8_t> &file,
                          std::uint32_t start, std::vector<Met> *met,
                          std::uint64_t *walkEnd, Report *r) {
  std::printf("Members, in the order the extractor reads them:\n");
  std::printf(" Length   Method    Size  Cmpr    Date    Time   CRC-32   "
              "Check  Name\n");
  std::printf("--------  ------  ------- ---- ---------- ----- --------  "
              "-----  ----\n");
  // The position is 64 bits wide, so adding 32-bit sizes from a header cannot wrap around. It may
  // run past the end of the file; each pass therefore asks need() before it reads a field.
  std::uint64_t pos = start;
  std::uint64_t sumPlain = 0;
  std::uint64_t sumPacked = 0;
  unsigned files = 0;
  *walkEnd = 0;
  libdeflate_decompressor *d = libdeflate_alloc_decompressor();
  auto need = [&](std::uint64_t n) { return pos + n <= file.size(); };
  for (;;) {
    if (!need(4)) {
      r->Problem("the archive ends before its end record (at " +
                 std::to_string(pos) + ")");
      break;
    }
    std::uint32_t sig = Get32(&file[pos]);
    if (sig == 0x04034B50) {
      if (!need(30)) {
        r->Problem("a local header is cut short");
        break;
      }
      Met m;
      m.offset = pos;
      const std::uint8_t *h = &file[pos];
      std::uint16_t flags = Get16(h + 6);
      std::uint16_t method = Get16(h + 8);
      std::uint16_t time = Get16(h + 10);
      std::uint16_t date = Get16(h + 12);
      std::uint32_t crc = Get32(h + 14);
      std::uint32_t csize = Get32(h + 18);
      std::uint32_t usize = Get32(h + 22);
      std::uint16_t nlen = Get16(h + 26);
      std::uint16_t xlen = Get16(h + 28);
      pos += 30;
      // The lengths are added in 64 bits because csize alone can be close to 4 GiB. Name, extra
      // field and data must all lie inside the file before any of them is touched.
      if (!need(std::uint64_t{nlen} + xlen + csize)) {
        r->Problem("a member is cut short");
        break;
      }
      m.name.assign(reinterpret_cast<const char *>(&file[pos]), nlen);
      pos += nlen + xlen;
      const std::uint8_t *data = &file[pos];
      // The position moves past the data before the data is verified, so a damaged member does not
      // stop the walk. Only a record that is cut short or unknown does.
      pos += csize;
      // This must come before the checks below: it sets isDir and skipped, which decide how the
      // data is treated.
      JudgeName(&m, r);
      const std::string shown = ShownName(m.name);
      std::string check = "ok";
      if (m.isDir) {
        // A folder entry passes only with no packed data and without flag bit 3, which announces a
        // data descriptor after the member.
        check = csize == 0 && !(flags & 8) ? "dir" : "BAD";
        if (check == "BAD") {
          r->Problem(shown + ": a folder entry carries data");
        }
      } else if (m.skipped) {
        check = "skip";
      } else if (flags & 1) {
        check = "BAD";
        r->Problem(shown + ": encrypted");
      } else if (method == 0) {
        // Stored data is its own plain text, so both sizes must agree and the CRC-32 can be taken
        // directly from the file buffer.
        if (csize != usize || libdeflate_crc32(0, data, csize) != crc) {
          check = "BAD";
        }
      } else if (method == 8 && d != nullptr) {
        std::vector<std::uint8_t> out(usize);
        std::size_t in = 0;
        std::size_t made = 0;
        // The _ex variant also reports how much input was used. The member passes only if the
        // stream ends exactly at csize, yields exactly usize bytes and matches the CRC. A valid
        // stream followed by stray bytes within csize is therefore BAD too.
        if (libdeflate_deflate_decompress_ex(d, data, csize, out.data(),
                                             out.size(), &in,
                                             &made) != LIBDEFLATE_SUCCESS ||
            made != usize || in != csize ||
            libdeflate_crc32(0, out.data(), out.size()) != crc) {
          check = "BAD";
        }
      } else {
        check = "BAD";
        r->Problem(shown + ": compression method " + std::to_string(method) +
                   " cannot be unpacked");
      }
      // This message covers stored and deflated file data only. Folders with data, encrypted
      // members and other methods have had their own problem added above and would otherwise be
      // reported twice.
      if (check == "BAD" && !m.isDir && (method == 0 || method == 8) &&
          !(flags & 1)) {
        r->Problem(shown + ": data does not match its CRC-32");
      }
      if (flags & 8) {
        pos += 16; // the extractor skips a data descriptor blind
        r->Problem(shown + ": has a data descriptor");
      }
      // The share saved by packing, in percent: 1000 bytes packed to 250 give 100 - 25 = 75. The
      // product is formed in 64 bits, since csize * 100 overflows 32 bits from about 43 MB on, and
      // an empty member would divide by zero.
      int ratio =
          usize == 0
              ? 0
              : static_cast<int>(100 - (std::uint64_t{csize} * 100 / usize));
      // The packed date holds years since 1980 in the top 7 bits, then 4 bits of month and 5 of
      // day. The time holds 5 bits of hour, 6 of minute and the seconds, which are not printed.
      std::printf(
          "%8u  %-6s %8u %3d%% %04u-%02u-%02u %02u:%02u %08x  %-5s  %s\n",
          usize, MethodName(method), csize, ratio, 1980u + (date >> 9),
          (date >> 5) & 15u, date & 31u, time >> 11, (time >> 5) & 63u, crc,
          check.c_str(), Shown(cp::OemToUtf8(m.name)).c_str());
      // Folders and skipped members count towards the sizes but not towards the number of files.
      // Inspect compares this sum with the total in the header record.
      sumPlain += usize;
      sumPacked += csize;
      files += m.isDir || m.skipped ? 0 : 1;
      met->push_back(std::move(m));
    } else if (sig == 0x02014B50) {
      if (!need(46)) {
        r->Problem("a central directory entry is cut short");
        break;
      }
      const std::uint8_t *h = &file[pos];
      // The entry is stepped over without comparing anything: 46 fixed bytes plus its name, extra
      // field and comment. CompareCentral reads the directory on its own, starting from the end
      // record.
      pos += 46 + std::uint64_t{Get16(h + 28)} + Get16(h + 30) + Get16(h + 32);
    } else if (sig == 0x06054B50) {
      // Only a complete end record sets *walkEnd. A zero there tells CompareCentral that it has no
      // position to compare.
      if (!need(22)) {
        r->Problem("the end record is cut short");
      } else {
        *walkEnd = pos;
      }
      break;
    } else {
      r->Problem("an unknown record at " + std::to_string(pos) +
                 " ends the walk");
      break;
    }
  }
  libdeflate_free_decompressor(d);
  int ratio =
      sumPlain == 0 ? 0 : static_cast<int>(100 - sumPacked * 100 / sumPlain);
  std::printf("--------          ------- ----                            "
              "       -------\n");
  std::printf("%8llu         %8llu %3d%%                                   "
              "%u files\n",
              static_cast<unsigned long long>(sumPlain),
              static_cast<unsigned long long>(sumPacked), ratio, files);
  // Two files of one name (DOS names ignore case): the second replaces the
  // first, or brings the overwrite question.
  std::map<std::string, std::string> written;
  for (const Met &m : *met) {
    if (m.isDir || m.skipped) {
      continue;
    }
    // The key brings spellings of one target together: separators become '/', one leading
    // separator goes, and the rest is folded. Thus "\A\b.txt" and "A/b.txt" collide. Skipped
    // members are left out above, so the name is not empty here.
    std::string key = m.name;
    std::replace(key.begin(), key.end(), '\\', '/');
    key = FoldName(key.substr(key[0] == '/' ? 1 : 0));
    auto [it, fresh] = written.emplace(key, m.name);
    if (!fresh) {
      r->Problem(ShownName(m.name) + ": the same file as " +
                 ShownName(it->second) + " for the extractor");
    }
  }
  return sumPlain;
}

// The end record other ZIP tools read: the last one, searched from the end
// of the file (where a comment may follow it).
std::uint64_t FindEndRecord(const std::vector<std::uint8_t> &file) {
  if (file.size() < 22) {
    return 0;
  }
  const std::uint64_t last = file.size() - 22;
  // The comment length is a 16-bit field, so the record can start at most 65535 bytes before the
  // last place where its 22 bytes fit. Searching further back would be of no use.
  const std::uint64_t first = last > 0xFFFF ? last - 0xFFFF : 0;
  // The decrement sits in the condition, so the body sees p from 'last' down to 'first' inclusive,
  // and the unsigned counter never has to go below zero to end the loop. For a file of 100 bytes p
  // runs from 78 to 0.
  for (std::uint64_t p = last + 1; p-- > first;) {
    // The signature alone could also turn up inside a comment. The record's own comment length
    // must fit in the file as well, though bytes after that comment are tolerated.
    if (Get32(&file[p]) == 0x06054B50 &&
        p + 22 + Get16(&file[p + 20]) <= file.size()) {
      return p;
    }
  }
  return 0;
}

// The members as other ZIP tools list them, from the central directory,
// against what the walk met: every local header listed once under its own
// name, and nothing listed that the walk does not meet.
void CompareCentral(const std::vector<std::uint8_t> &file,
                    const std::vector<Met> &met, std::uint64_t walkEnd,
                    Report *r) {
  const std::uint64_t end = FindEndRecord(file);
  if (end == 0) {
    std::printf("Central directory: none that other ZIP tools find\n");
    r->Problem("other ZIP tools find no end record");
    return;
  }
  // A walk that ended elsewhere has already added its own problem and left walkEnd at 0, so only
  // two real positions are compared.
  if (walkEnd != 0 && walkEnd != end) {
    r->Problem("the extractor's walk ends at the end record at " +
               std::to_string(walkEnd) + ", other ZIP tools read the one at " +
               std::to_string(end));
  }
  const std::uint16_t count = Get16(&file[end + 10]);
  const std::uint32_t size = Get32(&file[end + 12]);
  const std::uint32_t recorded = Get32(&file[end + 16]);
  if (size > end) {
    std::printf("Central directory: cannot be read\n");
    r->Problem("the central directory would start before the file");
    return;
  }
  // Where it really is; like other tools, offsets are taken as shifted by
  // as much as the directory itself is.
  const std::uint64_t at = end - size;
  // The shift covers archives whose offsets do not count the bytes in front. If the directory lies
  // at 25000 but is recorded at 5000, the shift is 20000, and a member listed at 0 is looked for
  // at 20000. When the offsets count from the start of the file, the shift is 0. It is signed
  // because the recorded value may be the larger one.
  const std::int64_t shift =
      static_cast<std::int64_t>(at) - static_cast<std::int64_t>(recorded);
  std::printf("Central directory: %u entries at %llu\n", count,
              static_cast<unsigned long long>(at));
  // One offset can carry several names, because several directory entries may point at the same
  // local header. Keeping them all lets the loop below report both repeats and differing names.
  std::map<std::uint64_t, std::vector<std::string>> listed; // offset -> names
  std::uint64_t pos = at;
  for (unsigned i = 0; i < count; ++i) {
    // The directory has to end before the end record, so 'end' is the limit here and not the file
    // size. Damage ends the comparison, since a half-read list would make the remaining members
    // look hidden.
    if (pos + 46 > end || Get32(&file[pos]) != 0x02014B50) {
      r->Problem("the central directory is damaged at entry " +
                 std::to_string(i + 1) + " of " + std::to_string(count));
      return;
    }
    const std::uint8_t *h = &file[pos];
    const std::uint16_t nlen = Get16(h + 28);
    const std::uint64_t next =
        pos + 46 + std::uint64_t{nlen} + Get16(h + 30) + Get16(h + 32);
    if (next > end) {
      r->Problem("the central directory is damaged at entry " +
                 std::to_string(i + 1) + " of " + std::to_string(count));
      return;
    }
    const std::int64_t local = std::int64_t{Get32(h + 42)} + shift;
    listed[static_cast<std::uint64_t>(local < 0 ? 0 : local)].emplace_back(
        reinterpret_cast<const char *>(h + 46), nlen);
    pos = next;
  }
  for (const Met &m : met) {
    auto it = listed.find(m.offset);
    if (it == listed.end()) {
      r->Problem(ShownName(m.name) +
                 ": hidden: the central directory does not list it, so other "
                 "ZIP tools do not see it, but the extractor " +
                 (m.isDir || m.skipped ? "meets" : "writes") + " it");
      continue;
    }
    if (it->second.size() > 1) {
      r->Problem(ShownName(m.name) + ": the central directory lists it " +
                 std::to_string(it->second.size()) + " times");
    }
    for (const std::string &name : it->second) {
      // The names are compared byte for byte, so a difference in case or in the kind of separator
      // is reported too.
      if (name != m.name) {
        r->Problem(ShownName(m.name) + ": the central directory calls it " +
                   ShownName(name) +
                   "; other ZIP tools write it there, the extractor does not");
      }
    }
    // Matched offsets are taken out, which leaves in 'listed' just those entries that no walked
    // member accounts for. The last loop reports these.
    listed.erase(it);
  }
  for (const auto &[offset, names] : listed) {
    for (const std::string &name : names) {
      r->Problem(ShownName(name) + ": the central directory lists it at " +
                 std::to_string(offset) +
                 ", where the extractor's walk meets no member");
    }
  }
}

} // namespace

int Inspect(const std::string &path) {
  std::vector<std::uint8_t> file = ReadWholeFile(path);
  Report r;
  std::printf("File: %s, %zu bytes\n", Shown(path).c_str(), file.size());
  int markers = 0;
  std::size_t at = FindMarker(file, &markers);
  // The whole record must fit in the file before its fields are read below. Without a record there
  // is nothing to inspect, so this throws instead of adding a problem.
  if (markers == 0 || at + kHeaderSize > file.size()) {
    throw Failure(Quote(path) + ": no header record found");
  }
  const std::uint8_t *rec = &file[at];
  std::uint32_t imageCrc = Get32(rec + kAtImageCrc);
  std::uint32_t archiveOffset = Get32(rec + kAtArchive);
  std::uint32_t configOffset = Get32(rec + kAtConfig);
  std::uint32_t endOffset = Get32(rec + kAtEndRecord);
  std::uint32_t total = Get32(rec + kAtTotal);
  std::uint8_t options = rec[kAtOptions];
  std::printf("Header record at %zu\n", at);
  if (markers > 1) {
    r.Problem("the marker occurs " + std::to_string(markers) +
              " times; the extractor takes the first");
  }
  std::printf("  Archive offset:  %u\n", archiveOffset);
  std::printf("  Config offset:   %u\n", configOffset);
  std::printf("  End record:      %u\n", endOffset);
  std::printf("  Total size:      %u\n", total);
  std::printf("  Options:         0x%02x%s%s%s\n", options,
              options & kOpt3dControls ? " 3d-controls" : "",
              options & kOptOverwriteDefault ? " overwrite-default" : "",
              options & kOptWarnNoLongNames ? " warn-short-names" : "");
  if (imageCrc == 0) {
    std::printf("  Image CRC:       0, not checked\n");
  } else if (archiveOffset < kHeaderSize || archiveOffset > file.size() ||
             at + kHeaderSize > archiveOffset) {
    std::printf("  Image CRC:       %08x, FAILED: the prefix does not hold "
                "the record\n",
                imageCrc);
    r.Problem("image CRC check fails");
  } else {
    // The check covers the bytes before the archive with the CRC field itself set to zero, because
    // a checksum cannot include its own value. The work is done on a copy, so 'file' and the
    // record pointer into it stay unchanged.
    std::vector<std::uint8_t> prefix(file.begin(),
                                     file.begin() + archiveOffset);
    Set32(&prefix[at + kAtImageCrc], 0);
    auto crc = static_cast<std::uint32_t>(
        libdeflate_crc32(0, prefix.data(), prefix.size()));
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
  if (endOffset == 0) {
    // Widening to 64 bits keeps an offset near 4 GiB from wrapping to a small number and passing
    // the bounds test.
    std::printf("  End record check: not made\n");
  } else if (std::uint64_t{endOffset} + 4 <= file.size() &&
             Get32(&file[endOffset]) == 0x06054B50) {
    std::printf("  End record check: ok\n");
  } else {
    std::printf("  End record check: FAILED, no end record at %u\n", endOffset);
    r.Problem("end record check fails");
  }
  // The configuration block ends at this offset and the walk starts there, so neither can be
  // examined when it lies outside the file. The problems found so far are still printed.
  if (archiveOffset > file.size()) {
    r.Problem("the archive offset lies past the end of the file");
    return r.Finish();
  }
  if (configOffset == 0) {
    std::printf("Configuration block: none\n");
  } else if (configOffset > archiveOffset) {
    r.Problem("the configuration block would end before it starts");
  } else {
    ShowConfig(file, configOffset, archiveOffset, &r);
  }
  // ShowMembers fills 'met' and 'walkEnd', and CompareCentral then checks the central directory
  // against them, so the order of the two calls matters.
  std::vector<Met> met;
  std::uint64_t walkEnd = 0;
  std::uint64_t sum = ShowMembers(file, archiveOffset, &met, &walkEnd, &r);
  CompareCentral(file, met, walkEnd, &r);
  if (sum != total) {
    r.Problem("the header's total size " + std::to_string(total) +
              " differs from the members' " + std::to_string(sum));
  }
  return r.Finish();
}

} // namespace mksfx
