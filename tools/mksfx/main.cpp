// tarvik-mksfx: builds a self-extractor from the stub, a few settings and
// files, folders or ZIP archives; --inspect shows what one holds.
#include "mksfx.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

#ifndef TV_VERSION
// The build may define TV_VERSION itself. It has to be a string literal, since --version passes it
// to printf for %s. Without a definition the tool reports "tarvik-mksfx 0".
#define TV_VERSION "0"
#endif

namespace {

using mksfx::Failure;
using mksfx::Options;

// Printed whole by --help. The limits in it are plain text, so a change to a range such as the one
// in ParseLevel needs the same change here.
constexpr const char *kUsage =
    "usage: tarvik-mksfx [options] OUTPUT INPUT...\n"
    "       tarvik-mksfx --inspect FILE\n"
    "\n"
    "Builds the self-extractor OUTPUT from the Tarvik stub and the INPUTs:\n"
    "files (stored under their own name), folders (their contents, taken\n"
    "recursively) and ZIP archives (names ending in .zip; their members are\n"
    "taken over without recompression).\n"
    "\n"
    "Stub:\n"
    "  --stub PATH          the stub to use (default: tarvik-sfx beside this "
    "tool)\n"
    "  --windows            use the 32-bit Windows stub tarvik-sfx.exe\n"
    "                       (it starts on every Windows)\n"
    "  --windows64          use the 64-bit Windows stub tarvik-sfx64.exe\n"
    "  --no-crc             write no image CRC (the start-up check is off)\n"
    "  --no-end-check       write no end-record offset (that check is off)\n"
    "Settings the extractor shows (UTF-8, stored in code page 437):\n"
    "  --folder TEXT        the Unzip To folder offered (at most 260 "
    "characters)\n"
    "  --run COMMAND        the command run after unzipping (at most 99)\n"
    "  --message TEXT       a message shown at start-up (at most 513)\n"
    "  --message-file FILE  the same, read from a file\n"
    "  --overwrite          \"Overwrite Files Without Prompting\" starts "
    "ticked\n"
    "  --3d                 use the 3-D controls library\n"
    "  --warn-short-names   ask before unzipping without long-name support;\n"
    "                       refuse names that system would join or lose\n"
    "Windows stub:\n"
    "  --icon FILE.ico      the icon Explorer shows, in place of the stub's\n"
    "  --product TEXT       the version record's product name\n"
    "  --company TEXT       the version record's company name\n"
    "  --description TEXT   the version record's file description\n"
    "  --version A.B.C.D    the version record's file and product version\n"
    "  --sign FILE.pfx      sign the output with Authenticode (osslsigncode);\n"
    "                       the key's password in TARVIK_SIGN_PASSWORD\n"
    "Archive:\n"
    "  --level N            deflate level 1 (fast) to 12 (smallest); 0 "
    "stores;\n"
    "                       the default 9 is faster than zip -9 and smaller\n"
    "  --best               level 12: the smallest output, several times "
    "slower\n"
    "  --store              store every file uncompressed\n"
    "  -j N, --jobs N       compress on N threads (default: one per "
    "processor)\n"
    "  --force              keep names the extractor would skip, place "
    "elsewhere\n"
    "                       or fail to make (\"..\", absolute, too long, "
    "twins,\n"
    "                       characters like ? or *, device names); replace "
    "an\n"
    "                       OUTPUT that is no self-extractor or lies in an "
    "input\n"
    "                       folder\n"
    "Other:\n"
    "  --inspect FILE       show the header, its checks, the settings and the "
    "members;\n"
    "                       compare the central directory with the walk\n"
    "  -q, --quiet          print nothing on success\n"
    "  -h, --help           show this help\n"
    "  --version            show the version\n";

// Ends the process with status 2, which tells a wrong command line from a failed run (status 1).
// std::exit throws nothing, so the handlers in main never see a usage error, and callers need no
// return after it.
[[noreturn]] void UsageError(const std::string &what) {
  std::fprintf(stderr, "tarvik-mksfx: %s (see --help)\n",
               mksfx::Shown(what).c_str());
  std::exit(2);
}

// The folder holding the running program, found through the /proc/self/exe link so that neither
// the working directory nor PATH matters. For a program at /usr/bin/tarvik-mksfx it gives
// "/usr/bin". If the link cannot be read, the current folder "." stands in.
std::string ToolDir() {
  char buf[4096];
  // readlink writes no terminating zero, so one byte of the buffer is held back for the one added
  // below.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) {
    return ".";
  }
  buf[n] = '\0';
  std::string s = buf;
  std::size_t slash = s.rfind('/');
  return slash == std::string::npos ? "." : s.substr(0, slash);
}

bool Exists(const std::string &p) {
  return access(p.c_str(), R_OK) == 0;
}

// The stub beside the tool, as the build tree lays them out; then where an
// installation puts them (lib/tarvik beside the tool's bin); the Windows
// stubs also from the cross builds' trees. The 32-bit Windows stub is the
// one --windows takes: it starts on every Windows.
std::string DefaultStub(bool windows, bool windows64) {
  // windows64 counts only when windows is set as well. The first readable candidate wins.
  const std::string dir = ToolDir();
  const std::string name =
      !windows ? "tarvik-sfx"
               : (windows64 ? "tarvik-sfx64.exe" : "tarvik-sfx.exe");
  const std::string beside = dir + "/" + name;
  if (Exists(beside)) {
    return beside;
  }
  const std::string installed = dir + "/../lib/tarvik/" + name;
  if (Exists(installed)) {
    return installed;
  }
  if (windows) {
    // The two cross trees are told apart by folder, not by file name: both hold a tarvik-sfx.exe,
    // so name cannot be used here.
    const std::string cross =
        dir + (windows64 ? "/../../windows/bin/tarvik-sfx.exe"
                         : "/../../windows32/bin/tarvik-sfx.exe");
    if (Exists(cross)) {
      return cross;
    }
  }
  // Nothing was found, so the path returned here need not exist. It is the place beside the tool,
  // where the search began.
  return beside;
}

std::string ReadMessageFile(const std::string &path) {
  std::vector<std::uint8_t> bytes = mksfx::ReadWholeFile(path);
  std::string s(bytes.begin(), bytes.end());
  // A text file's final line break is not part of the message.
  if (!s.empty() && s.back() == '\n') {
    // At most one line break goes, in either the LF or the CRLF form: "Hi\r\n\r\n" becomes
    // "Hi\r\n". A carriage return at the end without a line feed after it stays.
    s.pop_back();
    if (!s.empty() && s.back() == '\r') {
      s.pop_back();
    }
  }
  return s;
}

int ParseJobs(const std::string &v) {
  char *end = nullptr;
  // strtol stops at the first character it cannot use, so "8x" leaves end at the x and is refused.
  // A number too large for long comes back as the largest or smallest long, which the range check
  // turns away.
  long n = std::strtol(v.c_str(), &end, 10);
  if (v.empty() || *end != '\0' || n < 1 || n > 1024) {
    UsageError("-j: give a number of threads from 1 to 1024");
  }
  return static_cast<int>(n);
}

// Reproducible builds: a malformed value is an error, not ignored.
std::int64_t SourceDateEpoch() {
  // Unset and empty both give -1, which the gathering takes as "no limit". Zero is a real limit,
  // the start of 1970, so callers must test for >= 0 and not for nonzero.
  const char *v = std::getenv("SOURCE_DATE_EPOCH");
  if (v == nullptr || *v == '\0') {
    return -1;
  }
  char *end = nullptr;
  // On overflow strtoll returns the largest value, which would pass for a valid time; only errno
  // shows it. errno has to be cleared first, since a successful call leaves an older error in
  // place.
  errno = 0;
  long long n = std::strtoll(v, &end, 10);
  if (*end != '\0' || n < 0 || errno != 0 ||
      !std::isdigit(static_cast<unsigned char>(*v))) {
    UsageError("SOURCE_DATE_EPOCH: give a number of seconds since 1970");
  }
  return n;
}

int ParseLevel(const std::string &v) {
  char *end = nullptr;
  long n = std::strtol(v.c_str(), &end, 10);
  // The empty string needs its own test: strtol gives 0 for it with end at the terminator, and 0
  // is a valid level here.
  if (v.empty() || *end != '\0' || n < 0 || n > 12) {
    UsageError("--level: give a number from 0 to 12");
  }
  return static_cast<int>(n);
}

} // namespace

int main(int argc, char **argv) {
  Options opt;
  std::string inspect;
  bool haveInspect = false;
  // Kept apart from opt.message because a message given as empty text still counts as given.
  bool haveMessage = false;
  // Only picks the default stub, so it stays out of Options.
  bool windows64 = false;
  std::vector<std::string> positional;
  bool optionsEnd = false;
  try {
    for (int i = 1; i < argc; ++i) {
      std::string arg = argv[i];
      // A lone "-" and an empty argument count as positional. Options and positional arguments may
      // be mixed until "--" is met.
      if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
        positional.push_back(arg);
        continue;
      }
      if (arg == "--") {
        optionsEnd = true;
        continue;
      }
      std::string name = arg;
      std::string value;
      bool inlineValue = false;
      if (std::size_t eq = arg.find('=');
          arg.rfind("--", 0) == 0 && eq != std::string::npos) {
        // Only the long form is split, at its first '=': "--run=a=b" gives the name "--run" and
        // the value "a=b". A short option keeps its text whole.
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        inlineValue = true;
      }
      auto take = [&]() -> std::string {
        if (inlineValue) {
          return value;
        }
        if (i + 1 >= argc) {
          UsageError(name + ": needs a value");
        }
        // Moves the loop's own index on, so the value is not read again as an option. It is taken
        // as it stands, even with a leading dash. Each call without an inline value uses up one
        // argument, so a branch must call this once only.
        return argv[++i];
      };
      auto flag = [&]() {
        if (inlineValue) {
          UsageError(name + ": takes no value");
        }
      };
      if (name == "-h" || name == "--help") {
        flag();
        std::fputs(kUsage, stdout);
        return 0;
      } else if (name == "--version" && !inlineValue &&
                 !(i + 1 < argc && mksfx::IsVersionText(argv[i + 1]))) {
        // Bare, it shows the tool's; with a number after it, it fills
        // the version record (TakeWindowsOption).
        std::printf("tarvik-mksfx %s\n", TV_VERSION);
        return 0;
      } else if (name == "--stub") {
        opt.stub = take();
      } else if (name == "--windows" || name == "--windows64") {
        flag();
        opt.windows = true;
        // With both options given, the later one decides the width; opt.windows stays set either
        // way.
        windows64 = name == "--windows64";
      } else if (name == "--no-crc") {
        flag();
        opt.noCrc = true;
      } else if (name == "--no-end-check") {
        flag();
        opt.noEndCheck = true;
      } else if (name == "--folder") {
        opt.folder = take();
      } else if (name == "--run") {
        opt.command = take();
      } else if (name == "--message" || name == "--message-file") {
        if (haveMessage) {
          UsageError("give --message or --message-file once");
        }
        haveMessage = true;
        std::string v = take();
        opt.message = name == "--message" ? v : ReadMessageFile(v);
      } else if (name == "--overwrite") {
        flag();
        opt.options |= mksfx::kOptOverwriteDefault;
      } else if (name == "--3d") {
        flag();
        opt.options |= mksfx::kOpt3dControls;
      } else if (name == "--warn-short-names") {
        flag();
        // With this bit set, and without --force, the gathering also checks each file's short name
        // and refuses those that have none or collide.
        opt.options |= mksfx::kOptWarnNoLongNames;
      } else if (name == "--level") {
        // --level, --best and --store write the same field, so the last one on the command line
        // holds.
        opt.level = ParseLevel(take());
      } else if (name == "-j" || name == "--jobs") {
        opt.jobs = ParseJobs(take());
      } else if (name.size() > 2 && name.rfind("-j", 0) == 0 &&
                 name[2] != '-') {
        // Plain "-j" was matched by the branch before, so at least one character follows here.
        // "-j8" passes "8" on, while "-jx" fails in ParseJobs.
        opt.jobs = ParseJobs(name.substr(2)); // -j8
      } else if (name == "--best") {
        flag();
        opt.level = mksfx::kBestLevel;
      } else if (name == "--store") {
        flag();
        opt.level = 0;
      } else if (name == "--force") {
        flag();
        opt.force = true;
      } else if (name == "-q" || name == "--quiet") {
        flag();
        opt.quiet = true;
      } else if (mksfx::TakeWindowsOption(name, take, &opt.pe)) {
      } else if (name == "--inspect") {
        inspect = take();
        haveInspect = true;
      } else {
        UsageError("unknown option " + name);
      }
    }
    if (haveInspect) {
      if (!positional.empty()) {
        UsageError("--inspect takes one file and nothing else");
      }
      // Returns before SOURCE_DATE_EPOCH is read, so a malformed value there does not stop an
      // inspection.
      return mksfx::Inspect(inspect);
    }
    if (positional.size() < 2) {
      UsageError(positional.empty() ? "give OUTPUT and at least one INPUT"
                                    : "give at least one INPUT");
    }
    opt.sourceDate = SourceDateEpoch();
    opt.output = positional[0];
    opt.inputs.assign(positional.begin() + 1, positional.end());
    // Chosen after the whole command line is read, so --stub wins over --windows wherever either
    // stands.
    if (opt.stub.empty()) {
      opt.stub = DefaultStub(opt.windows, windows64);
    }
    mksfx::BuildSelfExtractor(opt);
    return 0;
  } catch (const Failure &e) {
    // One line a refusal, each with the program's name.
    std::string all = e.what();
    // An exception's text may hold several lines. "a\nb" prints "a", moves to 2, prints "b", then
    // moves to 4, past the size of 3, and ends. The <= lets an empty text still print one line.
    for (std::size_t at = 0; at <= all.size();) {
      std::size_t nl = all.find('\n', at);
      if (nl == std::string::npos) {
        nl = all.size();
      }
      std::fprintf(stderr, "tarvik-mksfx: %s\n",
                   all.substr(at, nl - at).c_str());
      at = nl + 1;
    }
    return 1;
  } catch (const std::bad_alloc &) {
    // bad_alloc derives from std::exception, so its handler must stand before the general one. The
    // fixed text needs no string to be built when memory has run out.
    std::fprintf(stderr, "tarvik-mksfx: out of memory\n");
    return 1;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "tarvik-mksfx: %s\n", e.what());
    return 1;
  }
}
