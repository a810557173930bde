// What the fuzz targets share: the program's buffers as start-up makes
// them, drive C: on a fresh folder, and checks of what a run left behind.
// Every check that fails aborts, so that libFuzzer and the replay driver
// both report the input.
#pragma once

#include "bytes/crc32.h"
#include "bytes/io.h"
#include "dosfile/dosfile.h"
#include "extract/extract.h"
#include "image/image.h"
#include "inflate/inflate.h"
#include "platform/common/codepages.h"
#include "platform/posix/dos/testing.h"
#include "platform/posix/kernel/testing.h"
#include "platform/winsys/testing.h"
#include "shell/shell.h"
#include "target/target.h"
#include "ui/ui.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fuzzsupport {

[[noreturn]] inline void Fail(const char *what,
                              const std::string &detail = {}) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n%s\n", what, detail.c_str());
  std::abort();
}

inline void Require(bool ok, const char *what, const std::string &detail = {}) {
  if (!ok) {
    Fail(what, detail);
  }
}

// The decoder window, the byte layer's buffers and the message table, made
// once per process as start-up makes them.
inline void StartProgram() {
  static bool done = false;
  if (done) {
    return;
  }
  done = true;
  BuildCrcTable();
  g_window = LocalAlloc(LMEM_ZEROINIT, WINDOW_BLOCK_SIZE);
  g_inBuf = LocalAlloc(LMEM_ZEROINIT, IO_BUFFER_SIZE);
  g_outBuf = LocalAlloc(LMEM_ZEROINIT, IO_BUFFER_SIZE);
  static char msgBuf[MSG_BUF_SIZE];
  g_msgBuf = msgBuf;
  Require(g_window && g_inBuf && g_outBuf, "start-up buffers");
  const int code = Catch(&g_abortFrame, [] { UnpackMessageTable(); });
  Require(code == 0 && g_messages != nullptr, "message table");
}

// A host folder that exists for the whole process; DriveC() empties it and
// maps C: to it before each run.
inline const std::filesystem::path &Root() {
  static const std::filesystem::path root = [] {
    const char *base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base && *base ? base : "/tmp") + "/tv-fuzz-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
      Fail("cannot make a temporary folder");
    }
    return std::filesystem::path(buf.data());
  }();
  static const bool cleanup = [] {
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Root(), ignored);
    });
    return true;
  }();
  (void)cleanup;
  return root;
}

inline void EmptyRoot() {
  std::error_code ignored;
  for (const auto &entry : std::filesystem::directory_iterator(Root())) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

inline void DriveC(bool longNames = true) {
  posixdos::Reset();
  posixdos::ClearFaults();
  EmptyRoot();
  Require(posixdos::MapDrive('C', Root().string()), "map drive C:");
  posixdos::SetLongNames(longNames);
  winsys::testing::Reset();
}

inline void WriteHost(const std::filesystem::path &path, const void *data,
                      std::size_t size) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  Require(f != nullptr, "write a host file", path.string());
  if (size != 0) {
    Require(std::fwrite(data, 1, size, f) == size, "write a host file");
  }
  std::fclose(f);
}

// The header record is volatile: copied byte by byte.
inline StubHeader ReadStubHeader() {
  StubHeader h;
  auto *from = reinterpret_cast<const volatile BYTE *>(&g_stubHeader);
  auto *to = reinterpret_cast<BYTE *>(&h);
  for (std::size_t i = 0; i < sizeof h; ++i) {
    to[i] = from[i];
  }
  return h;
}
inline void WriteStubHeader(const StubHeader &h) {
  auto *to = reinterpret_cast<volatile BYTE *>(&g_stubHeader);
  auto *from = reinterpret_cast<const BYTE *>(&h);
  for (std::size_t i = 0; i < sizeof h; ++i) {
    to[i] = from[i];
  }
}

// Does text match a message format, each %-conversion standing for any
// run of characters?
inline bool MatchesFormat(const std::string &format, const std::string &text) {
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      std::size_t j = i + 1;
      while (j < format.size() &&
             std::strchr("0123456789l.-", format[j]) != nullptr) {
        ++j;
      }
      pieces.emplace_back();
      i = j;
      continue;
    }
    pieces.back() += format[i];
  }
  if (pieces.size() == 1) {
    return text == pieces[0];
  }
  if (text.compare(0, pieces.front().size(), pieces.front()) != 0) {
    return false;
  }
  std::size_t at = pieces.front().size();
  for (std::size_t k = 1; k + 1 < pieces.size(); ++k) {
    const std::size_t found = text.find(pieces[k], at);
    if (found == std::string::npos) {
      return false;
    }
    at = found + pieces[k].size();
  }
  const std::string &last = pieces.back();
  return text.size() >= at + last.size() &&
         text.compare(text.size() - last.size(), last.size(), last) == 0;
}

// The texts a box may show: the message table and the three plain texts,
// in the transcript's UTF-8.
inline const std::vector<std::string> &AllowedTexts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t;
    for (int n = 0; n < MESSAGE_COUNT - 1; ++n) {
      t.push_back(cp::OemToUtf8(GetMessageText(n)));
    }
    t.push_back(cp::AnsiToUtf8(TEXT_TITLE));
    t.push_back(cp::AnsiToUtf8(TEXT_HEADER_CORRUPT));
    t.push_back(cp::AnsiToUtf8(TEXT_NO_MEMORY));
    return t;
  }();
  return texts;
}

inline bool AllowedText(const std::string &text) {
  for (const std::string &format : AllowedTexts()) {
    if (MatchesFormat(format, text)) {
      return true;
    }
  }
  return false;
}

// Every box of the transcript shows an allowed text. Boxes begin at the
// start of a line; a member name may itself hold the transcript's end line,
// so every possible end of a box is tried. A name can also hold a whole
// line "[box]" and so forge the start of a box: the transcript cannot tell
// that from a real one, so an input that contains it is not judged here
// (its other checks still run).
inline void CheckTranscript(const std::string &t, const std::string &input) {
  if (input.find("[box]") != std::string::npos) {
    return;
  }
  for (std::size_t at = t.rfind("[box]\n", 0) == 0 ? 0 : t.find("\n[box]\n");
       at != std::string::npos; at = t.find("\n[box]\n", at + 1)) {
    const std::size_t body = t.find("\ntext:\n", at);
    Require(body != std::string::npos, "box without text", t);
    const std::size_t start = body + 7;
    bool ok = false;
    for (std::size_t end = t.find("\n[end]\n", start - 1);
         end != std::string::npos && !ok; end = t.find("\n[end]\n", end + 1)) {
      ok = AllowedText(end < start ? std::string()
                                   : t.substr(start, end - start));
    }
    Require(ok, "a box shows a text that is not the program's", t);
  }
}

} // namespace fuzzsupport
