// --inspect: the header record, the checks the extractor makes at start-up,
// the configuration texts, and the members as the extractor's walk meets
// them, each with its data verified.
#include "mksfx.h"

#include "platform/common/codepages.h"

#include <libdeflate.h>

#include <cstdio>
#include <string>

namespace mksfx {
namespace {

std::string Printable(const std::string &oem) {
  std::string s = cp::OemToUtf8(oem);
  std::string out = "\"";
  for (char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

struct Report {
  std::vector<std::string> problems;
  void Problem(const std::string &what) { problems.push_back(what); }
  // The verdict ends the listing; the exit code follows it.
  int Finish() const {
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

const char *MethodName(std::uint16_t m) {
  return m == 0 ? "Stored" : m == 8 ? "Defl" : "Other";
}

void ShowConfig(const std::vector<std::uint8_t> &file, std::uint32_t from,
                std::uint32_t to, Report *r) {
  std::printf("Configuration block: %u bytes at %u\n", to - from, from);
  if (to - from > kConfigArea) {
    r->Problem("the block is larger than the extractor's 1000-byte area");
    return;
  }
  std::vector<std::uint8_t> plain(kConfigArea);
  std::size_t made = 0;
  libdeflate_decompressor *d = libdeflate_alloc_decompressor();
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

// The walk: local headers in file order from the archive's start, then the
// central directory and the end record, exactly as the extractor steps.
std::uint64_t ShowMembers(const std::vector<std::uint8_t> &file,
                          std::uint32_t start, Report *r) {
  std::printf("Members, in the order the extractor reads them:\n");
  std::printf(" Length   Method    Size  Cmpr    Date    Time   CRC-32   "
              "Check  Name\n");
  std::printf("--------  ------  ------- ---- ---------- ----- --------  "
              "-----  ----\n");
  std::uint64_t pos = start;
  std::uint64_t sumPlain = 0;
  std::uint64_t sumPacked = 0;
  unsigned files = 0;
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
      if (!need(std::uint64_t{nlen} + xlen + csize)) {
        r->Problem("a member is cut short");
        break;
      }
      std::string name(reinterpret_cast<const char *>(&file[pos]), nlen);
      pos += nlen + xlen;
      const std::uint8_t *data = &file[pos];
      pos += csize;
      bool isDir = !name.empty() && (name.back() == '/' || name.back() == '\\');
      std::string check = "ok";
      if (isDir) {
        check = csize == 0 && !(flags & 8) ? "dir" : "BAD";
        if (check == "BAD") {
          r->Problem(name + ": a folder entry carries data");
        }
      } else if (flags & 1) {
        check = "BAD";
        r->Problem(cp::OemToUtf8(name) + ": encrypted");
      } else if (method == 0) {
        if (csize != usize || libdeflate_crc32(0, data, csize) != crc) {
          check = "BAD";
        }
      } else if (method == 8 && d != nullptr) {
        std::vector<std::uint8_t> out(usize);
        std::size_t in = 0;
        std::size_t made = 0;
        if (libdeflate_deflate_decompress_ex(d, data, csize, out.data(),
                                             out.size(), &in,
                                             &made) != LIBDEFLATE_SUCCESS ||
            made != usize || in != csize ||
            libdeflate_crc32(0, out.data(), out.size()) != crc) {
          check = "BAD";
        }
      } else {
        check = "BAD";
        r->Problem(cp::OemToUtf8(name) + ": compression method " +
                   std::to_string(method) + " cannot be unpacked");
      }
      if (check == "BAD" && !isDir && (method == 0 || method == 8) &&
          !(flags & 1)) {
        r->Problem(cp::OemToUtf8(name) + ": data does not match its CRC-32");
      }
      if (flags & 8) {
        pos += 16; // the extractor skips a data descriptor blind
        r->Problem(cp::OemToUtf8(name) + ": has a data descriptor");
      }
      int ratio =
          usize == 0
              ? 0
              : static_cast<int>(100 - (std::uint64_t{csize} * 100 / usize));
      std::printf(
          "%8u  %-6s %8u %3d%% %04u-%02u-%02u %02u:%02u %08x  %-5s  %s\n",
          usize, MethodName(method), csize, ratio, 1980u + (date >> 9),
          (date >> 5) & 15u, date & 31u, time >> 11, (time >> 5) & 63u, crc,
          check.c_str(), cp::OemToUtf8(name).c_str());
      sumPlain += usize;
      sumPacked += csize;
      files += isDir ? 0 : 1;
    } else if (sig == 0x02014B50) {
      if (!need(46)) {
        r->Problem("a central directory entry is cut short");
        break;
      }
      const std::uint8_t *h = &file[pos];
      pos += 46 + std::uint64_t{Get16(h + 28)} + Get16(h + 30) + Get16(h + 32);
    } else if (sig == 0x06054B50) {
      if (!need(22)) {
        r->Problem("the end record is cut short");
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
  return sumPlain;
}

} // namespace

int Inspect(const std::string &path) {
  std::vector<std::uint8_t> file = ReadWholeFile(path);
  Report r;
  std::printf("File: %s, %zu bytes\n", path.c_str(), file.size());
  int markers = 0;
  std::size_t at = FindMarker(file, &markers);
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
    std::printf("  End record check: not made\n");
  } else if (std::uint64_t{endOffset} + 4 <= file.size() &&
             Get32(&file[endOffset]) == 0x06054B50) {
    std::printf("  End record check: ok\n");
  } else {
    std::printf("  End record check: FAILED, no end record at %u\n", endOffset);
    r.Problem("end record check fails");
  }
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
  std::uint64_t sum = ShowMembers(file, archiveOffset, &r);
  if (sum != total) {
    r.Problem("the header's total size " + std::to_string(total) +
              " differs from the members' " + std::to_string(sum));
  }
  return r.Finish();
}

} // namespace mksfx
