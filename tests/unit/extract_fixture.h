// What the extraction tests share: ZIP archives built byte by byte (so that
// any field can be wrong on purpose), raw deflate through Python's zlib, and
// a fixture that maps drive C: to a fresh folder and runs ExtractAll in
// process over an archive, as the Unzip command does.
#pragma once

#include "bytes/crc32.h"
#include "bytes/io.h"
#include "dosfile/dosfile.h"
#include "extract/extract.h"
#include "image/image.h"
#include "inflate/inflate.h"
#include "platform/posix/dos/testing.h"
#include "platform/posix/hostfs/drives.h"
#include "platform/winsys/testing.h"
#include "shell/shell.h"
#include "target/target.h"
#include "ui/ui.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace extracttest {

using Bytes = std::string;

inline void Put16(Bytes *out, unsigned v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void Put64(Bytes *out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) {
    out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
}
inline void Put32(Bytes *out, unsigned long v) {
  Put16(out, static_cast<unsigned>(v & 0xFFFF));
  Put16(out, static_cast<unsigned>((v >> 16) & 0xFFFF));
}

inline DWORD Crc(const Bytes &data) {
  static const bool built = (BuildCrcTable(), true);
  (void)built;
  const DWORD saved = g_crc;
  g_crc = 0xFFFFFFFF;
  Crc32Update(data.data(), static_cast<DWORD>(data.size()));
  const DWORD result = ~g_crc;
  g_crc = saved;
  return result;
}

inline std::string ReadHostFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteHostFile(const std::filesystem::path &path,
                          const std::string &data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// Runs a Python snippet with the given standard input and returns its
// standard output (empty when Python fails: the caller's checks then fail).
inline std::string RunPython(const std::string &script,
                             const std::string &input,
                             const std::filesystem::path &scratch) {
  const auto in = scratch / "py.in";
  const auto out = scratch / "py.out";
  const auto code = scratch / "py.py";
  WriteHostFile(in, input);
  WriteHostFile(code, script);
  const std::string command = "python3 '" + code.string() + "' < '" +
                              in.string() + "' > '" + out.string() + "'";
  if (std::system(command.c_str()) != 0) {
    return {};
  }
  return ReadHostFile(out);
}

inline Bytes RawDeflate(const Bytes &data,
                        const std::filesystem::path &scratch) {
  return RunPython("import sys, zlib\n"
                   "c = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
                   "d = sys.stdin.buffer.read()\n"
                   "sys.stdout.buffer.write(c.compress(d) + c.flush())\n",
                   data, scratch);
}

// DOS date and time words of a calendar moment (local time, 2-second steps).
constexpr WORD DosDate(int year, int month, int day) {
  return static_cast<WORD>(((year - 1980) << 9) | (month << 5) | day);
}
constexpr WORD DosTime(int hour, int minute, int second) {
  return static_cast<WORD>((hour << 11) | (minute << 5) | (second / 2));
}

// One member of a built archive. data is what lies in the archive after
// the header (already compressed for method 8).
struct Member {
  Bytes name;
  Bytes data;
  WORD method = METHOD_STORED;
  DWORD crc = 0;
  bool autoCrc = true; // crc of plain, else the crc field as given
  Bytes plain;         // the uncompressed bytes, for autoCrc
  WORD flags = 0;
  WORD time = DosTime(13, 37, 42);
  WORD date = DosDate(2024, 5, 17);
  Bytes extra;
  bool descriptor = false;     // 16 bytes after the data (flags bit 3 set too)
  bool wideDescriptor = false; // its sizes in 8 bytes each (24 in all)
  DWORD compressedSizeField = 0;
  bool autoCompressedSize = true;
  DWORD uncompressedSizeField = 0;
  bool autoUncompressedSize = true;
  // What only its central directory entry carries.
  Bytes centralExtra;
  Bytes centralComment;
  WORD madeBy = 20;             // high byte: the writer's system (3: Unix)
  DWORD externalAttributes = 0; // with Unix: the mode in the high 16 bits
};

inline Member Stored(const Bytes &name, const Bytes &data) {
  Member m;
  m.name = name;
  m.data = data;
  m.plain = data;
  return m;
}

inline Member Deflated(const Bytes &name, const Bytes &plain,
                       const std::filesystem::path &scratch) {
  Member m;
  m.name = name;
  m.plain = plain;
  m.data = RawDeflate(plain, scratch);
  m.method = METHOD_DEFLATED;
  return m;
}

inline Member Directory(const Bytes &name) {
  return Stored(name, "");
}

struct Archive {
  std::vector<Member> members;
  bool centralDirectory = true;
  Bytes comment;
  Bytes beforeEnd; // between the central directory and the end record
  Bytes trailer;   // bytes after the end record

  Bytes Build() const {
    Bytes out;
    Bytes central;
    for (const Member &m : members) {
      const unsigned long offset = out.size();
      const DWORD crc = m.autoCrc ? Crc(m.plain) : m.crc;
      const DWORD csize = m.autoCompressedSize
                              ? static_cast<DWORD>(m.data.size())
                              : m.compressedSizeField;
      const DWORD usize = m.autoUncompressedSize
                              ? static_cast<DWORD>(m.plain.size())
                              : m.uncompressedSizeField;
      const WORD flags = static_cast<WORD>(
          m.flags | (m.descriptor ? LOCAL_FLAG_DESCRIPTOR : 0));
      out += "PK\x03\x04";
      Put16(&out, 20);
      Put16(&out, flags);
      Put16(&out, m.method);
      Put16(&out, m.time);
      Put16(&out, m.date);
      Put32(&out, crc);
      Put32(&out, csize);
      Put32(&out, usize);
      Put16(&out, static_cast<unsigned>(m.name.size()));
      Put16(&out, static_cast<unsigned>(m.extra.size()));
      out += m.name;
      out += m.extra;
      out += m.data;
      if (m.descriptor) {
        out += "PK\x07\x08";
        Put32(&out, crc);
        Put32(&out, csize);
        if (m.wideDescriptor) {
          Put32(&out, 0);
        }
        Put32(&out, usize);
        if (m.wideDescriptor) {
          Put32(&out, 0);
        }
      }
      central += "PK\x01\x02";
      Put16(&central, m.madeBy);
      Put16(&central, 20);
      Put16(&central, flags);
      Put16(&central, m.method);
      Put16(&central, m.time);
      Put16(&central, m.date);
      Put32(&central, crc);
      Put32(&central, csize);
      Put32(&central, usize);
      Put16(&central, static_cast<unsigned>(m.name.size()));
      Put16(&central, static_cast<unsigned>(m.centralExtra.size()));
      Put16(&central, static_cast<unsigned>(m.centralComment.size()));
      Put16(&central, 0);
      Put16(&central, 0);
      Put32(&central, m.externalAttributes);
      Put32(&central, offset);
      central += m.name;
      central += m.centralExtra;
      central += m.centralComment;
    }
    const unsigned long centralOffset = out.size();
    if (centralDirectory) {
      out += central;
    }
    out += beforeEnd;
    out += "PK\x05\x06";
    Put16(&out, 0);
    Put16(&out, 0);
    Put16(&out, static_cast<unsigned>(members.size()));
    Put16(&out, static_cast<unsigned>(members.size()));
    Put32(&out, centralDirectory ? central.size() : 0);
    Put32(&out, centralOffset);
    Put16(&out, static_cast<unsigned>(comment.size()));
    out += comment;
    out += trailer;
    return out;
  }
};

// One message box as the transcript shows it.
struct Box {
  std::string owner, caption, icon, buttons, answer, text;
};

// Everything one ExtractAll run left behind.
struct RunResult {
  WORD code = 0xFFFF;
  std::uint64_t filesUnzipped = 0;
  std::uint64_t bytesWritten = 0;
  std::vector<Box> boxes;
  std::vector<std::string> status; // the [status] lines
  bool busyAfter = true;
  HFILE outputFileAfter = -2;
};

class ExtractFixture : public ::testing::Test {
protected:
  static void SetUpTestSuite();

  void SetUp() override;
  void TearDown() override;

  std::filesystem::path Host(const std::string &relative) const {
    return root_ / relative;
  }
  // Runs one Unzip over the archive bytes, which are stored after a prefix
  // of `prefix` bytes standing in for the program image.
  RunResult Run(const Bytes &archive, std::size_t prefix = 0);
  RunResult Run(const Archive &archive) { return Run(archive.Build()); }
  // Answers for the message boxes of the next run, one a line; without
  // them each box gets the answer that loses nothing.
  void Answers(const std::string &lines) { answers_ = lines; }
  // The text of message n with one %s filled in.
  static std::string Message(int n, const std::string &argument = {});
  std::string Read(const std::string &relative) const {
    return ReadHostFile(Host(relative));
  }
  bool Exists(const std::string &relative) const {
    return std::filesystem::exists(Host(relative));
  }
  // Files below the host folder of C:, relative names with '/', folders
  // with a trailing '/', the archive itself left out.
  std::vector<std::string> Tree() const;

  std::filesystem::path root_; // the host folder of drive C:
  std::string answers_;
  DWORD totalSize_ = 0; // the header's total; 0: the archive's size
  std::function<void()> beforeExtract_; // runs just before ExtractAll

private:
  LPSTR savedMsgBuf_ = nullptr;
  StubHeader savedHeader_{};
};

// The file's DOS date and time words as the host keeps them.
bool HostDosStamp(const std::filesystem::path &path, WORD *date, WORD *time);
// Stamps checked against the header's words.
void ExpectStamp(const std::filesystem::path &path, WORD date, WORD time);

} // namespace extracttest
