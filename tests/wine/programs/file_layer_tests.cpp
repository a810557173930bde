// The file layer over the win32 binding: the same promises the layer makes
// over Linux, checked on the real Windows file system, on the long-name path
// and on the plain DOS path.
#include "dosfile/dosfile.h"

#include <cstdio>
#include <cstdlib> // _putenv: the C runtime reads its settings from there
#include <cstring>
#include <string>

int FileLayerFailures(const std::string &folder, bool longNames);

namespace {

int g_failures = 0;

#define CHECK(condition)                                                       \
  do {                                                                         \
    if (!(condition)) {                                                        \
      std::printf("FAILED %s:%d (%s names): %s\n", __FILE__, __LINE__,         \
                  g_long ? "long" : "plain", #condition);                      \
      ++g_failures;                                                            \
    }                                                                          \
  } while (0)

bool g_long = true;

LONG Size(HFILE h) {
  const LONG here = DosSeek(h, 0, SEEK_FROM_CURRENT);
  const LONG size = DosSeek(h, 0, SEEK_FROM_END);
  DosSeek(h, here, SEEK_FROM_START);
  return size;
}

} // namespace

int FileLayerFailures(const std::string &folder, bool longNames) {
  g_failures = 0;
  g_long = longNames;
  _putenv(longNames ? "TARVIK_LFN=1" : "TARVIK_LFN=0");
  const std::string base = folder + (longNames ? "\\long" : "\\plain");
  CHECK(DosMakeDir(base.c_str()) == 0);
  CHECK(DosMakeDir(base.c_str()) == 0); // an existing folder counts as made
  const std::string orphan = base + "\\no\\such";
  CHECK(DosMakeDir(orphan.c_str()) == -1 && lastErrno == ERR_ENOENT);

  // Output files: created, then emptied when opened again.
  const std::string file = base + "\\out.txt";
  HFILE h = DosOpen(file.c_str(), 0x8302, 0x180);
  CHECK(h != -1);
  CHECK(DosWrite(h, "abcdef", 6) == 6);
  CHECK(DosSeek(h, 2, SEEK_FROM_START) == 2);
  CHECK(DosWrite(h, nullptr, 0) == 0); // cuts the file here
  CHECK(Size(h) == 2);
  CHECK(DosSeek(h, 0, 3) == -1 && lastErrno == ERR_EINVAL);
  CHECK(DosClose(h) == 0);
  h = DosOpen(file.c_str(), 0x8302, 0x180);
  CHECK(h != -1 && Size(h) == 0);
  CHECK(DosClose(h) == 0);
  CHECK(DosClose(h) == -1 && lastErrno == ERR_EBADF);

  // Past 4 GiB (sparse): the 64-bit seek reaches it, the plain one answers
  // the low 32 bits; before the start is refused.
  constexpr std::int64_t kFar = std::int64_t{5} << 30;
  const std::string huge = base + "\\huge.bin";
  h = DosOpen(huge.c_str(), 0x8302, 0x180);
  CHECK(h != -1);
  CHECK(DosSeek64(h, kFar, SEEK_FROM_START) == kFar);
  CHECK(DosWrite(h, "z", 1) == 1);
  CHECK(DosSeek64(h, 0, SEEK_FROM_END) == kFar + 1);
  CHECK(DosSeek64(h, -1, SEEK_FROM_CURRENT) == kFar);
  CHECK(DosSeek(h, 0, SEEK_FROM_CURRENT) == LONG{1} << 30);
  char last = 0;
  CHECK(DosRead(h, &last, 1) == 1 && last == 'z');
  CHECK(DosSeek64(h, -2 * kFar, SEEK_FROM_CURRENT) == -1);
  CHECK(DosSeek64(h, 0, 3) == -1);
  CHECK(DosSeek64(h, 0, SEEK_FROM_CURRENT) == kFar + 1);
  CHECK(DosClose(h) == 0);
  CHECK(DosDeleteFile(huge.c_str()) == 0);

  // Reading, and what is refused before DOS is asked.
  h = DosOpen(file.c_str(), 0x8000);
  CHECK(h != -1);
  char buffer[8];
  CHECK(DosRead(h, buffer, sizeof buffer) == 0); // end of file
  CHECK(DosWrite(h, "x", 1) == -1);              // opened for reading
  DosClose(h);
  const std::string missing = base + "\\missing.txt";
  CHECK(DosOpen(missing.c_str(), 0x8000) == -1 && lastErrno == ERR_ENOENT);
  for (const WORD flags : {OPEN_ACCESS_MASK, OPEN_APPEND, OPEN_EXCLUSIVE,
                           OPEN_TEXT, OPEN_TRUNCATE}) {
    CHECK(DosOpen(file.c_str(), flags) == -1 && lastErrno == ERR_EINVAL);
  }

  // Finding: a file is there, a missing name is not; a folder counts as
  // missing on the plain path.
  CHECK(DosFindFile(file.c_str(), 2, nullptr) == 0);
  CHECK(DosFindFile(missing.c_str(), 2, nullptr) == -1);
  if (!longNames) {
    CHECK(DosFindFile(base.c_str(), 0x12, nullptr) == -1);
  }

  // Long and short forms: the plain path gives the source back.
  const std::string spaced = base + "\\A File Name.txt";
  h = DosOpen(spaced.c_str(), 0x8302);
  CHECK(h != -1);
  DosClose(h);
  char form[262];
  DosLongPathName(form, spaced.c_str(), PATH_SHORT_FORM);
  if (longNames) {
    CHECK(std::strchr(form, ' ') == nullptr);
    char back[262];
    DosLongPathName(back, form, PATH_LONG_FORM);
    CHECK(_stricmp(back, spaced.c_str()) == 0);
  } else {
    CHECK(std::strcmp(form, spaced.c_str()) == 0);
  }

  // Changing folders; device names open nothing.
  CHECK(DosSelectDrive(base.c_str()) == 0);
  CHECK(DosChangeDir(orphan.c_str()) == -1);
  const std::string device = base + "\\Con.txt";
  CHECK(DosOpen(device.c_str(), 0x8302) == -1);
  const std::string inside = base + "\\lpt1\\x.txt";
  CHECK(DosOpen(inside.c_str(), 0x8302) == -1);
  CHECK(DosFindFile(device.c_str(), 2, nullptr) == -1);
  _putenv("TARVIK_LFN=1");
  return g_failures;
}
