// The usage and version texts of both programs.
#include "platform/common/usage.h"

#include <cstring>

#ifndef TV_VERSION_TEXT
#define TV_VERSION_TEXT "1.0.0"
#endif

namespace {

const char USAGE[] =
    "Usage: SELF-EXTRACTOR [/AUTO [FOLDER] | /LIST | /TEST | --version]\n"
    "  /AUTO   unzip at once (into FOLDER, e.g. C:\\MYAPP) and close\n"
    "  /LIST   list the files and sizes; /TEST check every CRC (-l, -t)\n"
    "Exit codes: 0 all unzipped, 1 not all, 2 stopped by an error\n";

const char VERSION[] = "Tarvik Self-Extractor " TV_VERSION_TEXT;

} // namespace

const char *StartSwitchText(const char *tail) {
  if (std::strcmp(tail, "/?") == 0 || std::strcmp(tail, "-h") == 0 ||
      std::strcmp(tail, "--help") == 0) {
    return USAGE;
  }
  return std::strcmp(tail, "--version") == 0 ? VERSION : nullptr;
}
