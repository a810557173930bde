// Gathering the members: files and folders from the file system, entries of
// existing ZIP archives (read with libzip); names checked and converted to
// code page 437; each member packed for the archive.
#include "mksfx.h"

#include "platform/common/codepages.h"
#include "platform/common/utf8.h"

#include <libdeflate.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace mksfx {
namespace {

// ---- Names ----------------------------------------------------------------

bool IsSep(char c) {
  // Only '/' separates here. In MakeName a backslash has by then been turned into '/' for archive
  // names, or refused for disk names; with --force it stays as part of a component.
  return c == '/';
}

// Empty components are kept, so "a//b/" gives "a", "", "b" and "", and an empty name gives one
// empty part. MakeName decides which of them to drop.
std::vector<std::string> SplitName(const std::string &name) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : name) {
    if (IsSep(c)) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(cur);
  return parts;
}

// The length of the target path the stub builds from the folder and the
// name: one separator between them, one leading separator of the name
// dropped.
std::size_t JoinedLength(const std::string &folder, const std::string &name) {
  // With the folder "C:\GAME" (7) and the name "a/b.txt" (7) the result is 15, one of it for the
  // added separator. The folder "C:\" already ends in one, so the same name gives 10.
  std::size_t n = folder.size();
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') {
    ++n;
  }
  std::size_t skip = (!name.empty() && (name[0] == '/' || name[0] == '\\'));
  return n + name.size() - skip;
}

struct NameContext {
  // Not owned: it points at the Options passed to GatherMembers, which must outlive the Gatherer.
  // It has to be set before the first name is made.
  const Options *opt;
  std::string folderOem; // what names are measured against
};

// Turns a UTF-8 name with '/' separators into the stored form. Returns false
// for a name that stands for the top folder itself (nothing to store).
bool MakeName(const NameContext &ctx, std::string utf8, bool isDir,
              bool fromArchive, Member *m) {
  const bool force = ctx.opt->force;
  // Errors name the file on disk, or the archive and the entry's name.
  std::string shown =
      fromArchive ? Quote(m->path) + ": " + Quote(utf8) : Quote(m->path);
  if (fromArchive) {
    // Some archivers write DOS separators; the extractor reads both.
    std::replace(utf8.begin(), utf8.end(), '\\', '/');
  } else if (utf8.find('\\') != std::string::npos && !force) {
    throw Refusal(shown +
                  ": name contains a backslash, which the extractor takes "
                  "for a folder separator (use --force to keep it)");
  }
  // A name code page 437 holds is stored in it, as always; any other is
  // stored in UTF-8 and marked so.
  std::string oem;
  bool inUtf8 = false;
  if (!cp::Utf8ToOem(utf8, &oem)) {
    std::size_t pos = 0;
    char32_t ch = 0;
    while (pos < utf8.size()) {
      if (!utf8::Decode(utf8, &pos, &ch)) {
        throw Refusal(shown + ": name is not well-formed UTF-8");
      }
    }
    oem = utf8;
    inUtf8 = true;
  }
  if (oem.empty()) {
    throw Refusal(Quote(m->path) + ": an entry has an empty name");
  }
  std::vector<std::string> parts = SplitName(oem);
  bool dotdot = std::find(parts.begin(), parts.end(), "..") != parts.end();
  bool absolute = oem[0] == '/';
  bool drive =
      oem.size() >= 2 && oem[1] == ':' &&
      ((oem[0] >= 'A' && oem[0] <= 'Z') || (oem[0] >= 'a' && oem[0] <= 'z'));
  if (!force) {
    if (dotdot) {
      throw Refusal(shown +
                    ": name has a \"..\" component; the extractor would skip "
                    "it (use --force to keep it)");
    }
    if (absolute || drive) {
      throw Refusal(shown +
                    ": name is absolute; the extractor would put it below "
                    "its folder (use --force to keep it)");
    }
  }
  std::string stored;
  if (force && (dotdot || absolute || drive)) {
    stored = oem; // the author asked for it as it stands
    while (!stored.empty() && stored.back() == '/') {
      stored.pop_back();
    }
  } else {
    // "." and empty components mean nothing to a DOS path; drop them.
    for (const std::string &p : parts) {
      if (p.empty() || p == ".") {
        continue;
      }
      if (!stored.empty()) {
        stored += '/';
      }
      stored += p;
    }
  }
  if (!force) {
    for (const std::string &p : SplitName(stored)) {
      if (std::string fault = ComponentFault(p, inUtf8); !fault.empty()) {
        throw Refusal(shown + ": name has " + fault +
                      " (use --force to keep it)");
      }
    }
  }
  if (stored.empty()) {
    if (isDir) {
      return false;
    }
    throw Refusal(shown + ": name has no file name part");
  }
  if (isDir) {
    stored += '/';
  }
  if (!force) {
    std::size_t len =
        isDir ? stored.size() - 1 : JoinedLength(ctx.folderOem, stored);
    if (len > kMaxPath) {
      std::string with =
          isDir ? ""
                : " with the folder " + Quote(cp::OemToUtf8(ctx.folderOem));
      throw Refusal(shown + ": name is too long: " + std::to_string(len) +
                    " characters" + with + ", at most " +
                    std::to_string(kMaxPath) + " (use --force to keep it)");
    }
  }
  m->name = stored;
  m->utf8 = inUtf8;
  m->display = inUtf8 ? stored : cp::OemToUtf8(stored);
  m->origin = shown;
  return true;
}

// ---- Archives -------------------------------------------------------------

struct ZipCloser {
  // The archives are opened only for reading, so they are discarded instead of closed: zip_discard
  // frees the handle without trying to write anything back.
  void operator()(zip_t *z) const { zip_discard(z); }
};

std::map<std::string, std::unique_ptr<zip_t, ZipCloser>> &OpenArchives() {
  // The static map owns the handles until the program ends, so pointers handed out by OpenArchive
  // stay valid across calls. The key is the path as given; two spellings of one file are opened
  // separately.
  static std::map<std::string, std::unique_ptr<zip_t, ZipCloser>> archives;
  return archives;
}

} // namespace

// Each input archive is opened once and stays open for the run.
zip_t *OpenArchive(const std::string &path) {
  auto &archives = OpenArchives();
  auto it = archives.find(path);
  if (it != archives.end()) {
    return it->second.get();
  }
  int code = 0;
  zip_t *z = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (z == nullptr) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    // The message is copied into a string before zip_error_fini releases the storage it may live
    // in.
    std::string why = zip_error_strerror(&e);
    zip_error_fini(&e);
    throw Failure(Quote(path) + ": cannot read it as a ZIP archive: " + why);
  }
  archives.emplace(path, std::unique_ptr<zip_t, ZipCloser>(z));
  return z;
}

namespace {

// "src/" and "src" walk the same: paths below it get one slash.
std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  return path;
}

bool EndsWithZip(const std::string &path) {
  if (path.size() < 4) {
    return false;
  }
  std::string ext = path.substr(path.size() - 4);
  // The parameter is an unsigned char because tolower is undefined for negative values, which
  // bytes above 127 would be where char is signed.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  return ext == ".zip";
}

// ---- Gathering --------------------------------------------------------------

struct Gatherer {
  NameContext ctx;
  std::vector<Member> members;
  std::map<std::string, std::string> folded; // folded name -> who has it
  std::set<std::string> dirNames;            // folders already listed
  std::set<std::string> fileNames;           // folded names of files
  std::set<std::string> parents;             // folded folders names need
  // The same for files under the short names of a system without long
  // names (checked when the author asks for the warning about that).
  std::map<std::string, std::string> shortFiles;
  std::map<std::string, std::string> shortParents;
  dev_t outDev = 0;
  ino_t outIno = 0;
  bool haveOut = false;
  // Every refusal of the build, so that an author sees them all at once.
  std::vector<std::string> *refused = nullptr;

  // Runs one member's gathering; a refusal is noted and the rest go on.
  template <typename F> bool Refusable(F f) {
    try {
      f();
      return true;
    } catch (const Refusal &r) {
      refused->push_back(r.what());
      return false;
    }
  }

  void Add(Member m) {
    const bool force = ctx.opt->force;
    bool isDir = m.source == Source::Directory;
    std::string key = TwinKey(m);
    if (isDir && dirNames.count(key)) {
      return; // the same folder from two inputs: one entry serves both
    }
    if (auto it = folded.find(key); it != folded.end() && !force) {
      throw Refusal(m.origin + ": name occurs twice, as " + it->second +
                    " before it (DOS names ignore case; use --force to keep "
                    "both)");
    }
    // A file where another name needs a folder: the extractor could make
    // only one of them.
    bool clash = !isDir && parents.count(key);
    for (std::size_t i = key.find('/'); i != std::string::npos && !clash;
         i = key.find('/', i + 1)) {
      clash = fileNames.count(key.substr(0, i)) != 0;
    }
    if (clash && !force) {
      throw Refusal(m.origin +
                    ": a file and a folder would have the same name (use "
                    "--force to keep both)");
    }
    if (!isDir && !force && (ctx.opt->options & kOptWarnNoLongNames)) {
      CheckShortName(m);
    }
    for (std::size_t i = key.find('/'); i != std::string::npos;
         i = key.find('/', i + 1)) {
      parents.insert(key.substr(0, i));
    }
    folded.emplace(key, m.origin);
    if (isDir) {
      dirNames.insert(key);
    } else {
      fileNames.insert(key);
    }
    members.push_back(std::move(m));
  }

  // Without long names the extractor writes each file under its short
  // name; a file that has none, or whose short name another file or a
  // folder already takes, would be lost there.
  void CheckShortName(const Member &m) {
    std::string key;
    if (!ShortName(m.utf8 ? AsciiMarks(m.name) : m.name, &key)) {
      throw Refusal(m.origin +
                    ": name has no short (8.3) form; without long names the "
                    "extractor could not create it (use --force to keep it)");
    }
    const std::string as =
        " without long names it becomes " + Quote(cp::OemToUtf8(key)) + ", as ";
    if (auto it = shortFiles.find(key); it != shortFiles.end()) {
      throw Refusal(m.origin + ":" + as + "does " + Quote(it->second) +
                    " (use --force to keep both)");
    }
    if (auto it = shortParents.find(key); it != shortParents.end()) {
      throw Refusal(m.origin + ":" + as + "does the folder of " +
                    Quote(it->second) + " (use --force to keep both)");
    }
    for (std::size_t i = key.find('/'); i != std::string::npos;
         i = key.find('/', i + 1)) {
      if (auto it = shortFiles.find(key.substr(0, i)); it != shortFiles.end()) {
        throw Refusal(m.origin + ": without long names its folder " +
                      Quote(cp::OemToUtf8(key.substr(0, i))) + " is the file " +
                      Quote(it->second) + " (use --force to keep both)");
      }
    }
    for (std::size_t i = key.find('/'); i != std::string::npos;
         i = key.find('/', i + 1)) {
      shortParents.emplace(key.substr(0, i), m.display);
    }
    shortFiles.emplace(key, m.display);
  }

  void SetTimes(Member *m, std::int64_t t) {
    const std::int64_t limit = ctx.opt->sourceDate;
    if (limit >= 0 && t > limit) {
      t = limit;
    }
    std::uint32_t dt = DosDateTime(t, limit >= 0);
    m->dosDate = static_cast<std::uint16_t>(dt >> 16);
    m->dosTime = static_cast<std::uint16_t>(dt);
  }

  bool IsOutput(const struct stat &st) const {
    // Device and inode identify the file itself, so the output is recognised under another
    // spelling of its path and through links as well.
    return haveOut && st.st_dev == outDev && st.st_ino == outIno;
  }

  void AddFile(const std::string &path, const std::string &rel,
               const struct stat &st) {
    Refusable([&] { AddFileHere(path, rel, st); });
  }

  void AddFileHere(const std::string &path, const std::string &rel,
                   const struct stat &st) {
    Member m;
    m.source = Source::File;
    m.path = path;
    m.size = static_cast<std::uint64_t>(st.st_size);
    m.mode = S_IFREG | (st.st_mode & 0777);
    SetTimes(&m, st.st_mtim.tv_sec);
    if (MakeName(ctx, rel, false, false, &m)) {
      Add(std::move(m));
    }
  }

  void WalkFolder(const std::string &path, const std::string &rel,
                  std::vector<std::pair<dev_t, ino_t>> *chain) {
    DIR *d = opendir(path.c_str());
    if (d == nullptr) {
      throw Failure(Quote(path) + ": " + std::strerror(errno));
    }
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") {
        names.push_back(n);
      }
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
      std::string child = path + "/" + n;
      std::string childRel = rel.empty() ? n : rel + "/" + n;
      struct stat st;
      if (stat(child.c_str(), &st) != 0) {
        throw Failure(Quote(child) + ": " + std::strerror(errno));
      }
      if (S_ISDIR(st.st_mode)) {
        auto id = std::make_pair(st.st_dev, st.st_ino);
        if (!Refusable([&] {
              if (std::find(chain->begin(), chain->end(), id) != chain->end()) {
                throw Refusal(Quote(child) + ": a link leads back into a "
                                             "folder that contains it");
              }
            })) {
          continue;
        }
        Refusable([&] {
          Member m;
          m.source = Source::Directory;
          m.path = child;
          m.mode = S_IFDIR | (st.st_mode & 0777);
          SetTimes(&m, st.st_mtim.tv_sec);
          if (MakeName(ctx, childRel, true, false, &m)) {
            Add(std::move(m));
          }
        });
        chain->push_back(id);
        WalkFolder(child, childRel, chain);
        chain->pop_back();
      } else if (S_ISREG(st.st_mode)) {
        if (!IsOutput(st)) {
          AddFile(child, childRel, st);
        }
      } else {
        Refusable([&] {
          throw Refusal(Quote(child) + ": not a regular file or folder");
        });
      }
    }
  }

  void AddArchive(const std::string &path) {
    zip_t *z = OpenArchive(path);
    zip_int64_t n = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
      Refusable([&] { AddEntry(path, z, i); });
    }
  }

  void AddEntry(const std::string &path, zip_t *z, zip_int64_t i) {
    {
      zip_stat_t st;
      if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) != 0) {
        throw Failure(Quote(path) + ": entry " + std::to_string(i) + ": " +
                      zip_strerror(z));
      }
      std::string name = (st.valid & ZIP_STAT_NAME) ? st.name : "";
      // libzip reads the control bytes of a code page 437 name as the
      // glyphs that page draws for them; to the extractor they are control
      // characters, and the name is refused as such.
      const char *raw =
          zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
      if (raw != nullptr && name != raw) {
        for (const char *c = raw; *c != '\0'; ++c) {
          if (static_cast<unsigned char>(*c) < 0x20) {
            name = cp::OemToUtf8(raw);
            break;
          }
        }
      }
      std::string where = Quote(path) + ": " + Quote(name);
      if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
          st.encryption_method != ZIP_EM_NONE) {
        throw Refusal(where + " is encrypted; the extractor cannot decrypt");
      }
      if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE &&
          st.comp_method != ZIP_CM_DEFLATE) {
        throw Refusal(where + " uses compression method " +
                      std::to_string(st.comp_method) +
                      "; only stored and deflated members can be taken over");
      }
      zip_uint8_t opsys = 0;
      zip_uint32_t attr = 0;
      const bool unixMode =
          zip_file_get_external_attributes(z, static_cast<zip_uint64_t>(i), 0,
                                           &opsys, &attr) == 0 &&
          opsys == ZIP_OPSYS_UNIX && (attr >> 16) != 0;
      if (unixMode && ((attr >> 16) & S_IFMT) == S_IFLNK) {
        throw Refusal(where + " is a symbolic link; the extractor would "
                              "write it as a file");
      }
      bool isDir = !name.empty() && (name.back() == '/' || name.back() == '\\');
      if (isDir && st.size != 0) {
        throw Refusal(where + " is a folder entry that carries data");
      }
      Member m;
      m.source = isDir ? Source::Directory : Source::ArchiveEntry;
      m.path = path;
      m.index = static_cast<std::uint64_t>(i);
      m.size = st.size;
      // The permission bits travel; the type is what the entry is here.
      m.mode = unixMode ? (isDir ? S_IFDIR : S_IFREG) | ((attr >> 16) & 0777)
                        : (isDir ? kModeFolder : kModeFile);
      const std::int64_t now =
          ctx.opt->sourceDate >= 0 ? ctx.opt->sourceDate : std::time(nullptr);
      SetTimes(&m, (st.valid & ZIP_STAT_MTIME) ? st.mtime : now);
      if (MakeName(ctx, name, isDir, true, &m)) {
        Add(std::move(m));
      }
    }
  }

  void AddInput(const std::string &input) {
    struct stat st;
    if (stat(input.c_str(), &st) != 0) {
      throw Failure(Quote(input) + ": " + std::strerror(errno));
    }
    if (IsOutput(st)) {
      throw Failure(Quote(input) + ": is the output file itself");
    }
    if (S_ISDIR(st.st_mode)) {
      std::vector<std::pair<dev_t, ino_t>> chain{{st.st_dev, st.st_ino}};
      WalkFolder(WithoutTrailingSlashes(input), "", &chain);
    } else if (S_ISREG(st.st_mode) && EndsWithZip(input)) {
      AddArchive(input);
    } else if (S_ISREG(st.st_mode)) {
      std::string base = input;
      while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
      }
      std::size_t slash = base.rfind('/');
      if (slash != std::string::npos) {
        base = base.substr(slash + 1);
      }
      AddFile(input, base, st);
    } else {
      Refusable([&] {
        throw Refusal(Quote(input) + ": not a regular file or folder");
      });
    }
  }
};

} // namespace

std::uint32_t DosDateTime(std::int64_t unixTime, bool utc) {
  std::time_t t = static_cast<std::time_t>(unixTime);
  std::tm tm{};
  if ((utc ? gmtime_r(&t, &tm) : localtime_r(&t, &tm)) == nullptr ||
      tm.tm_year < 80) {
    return (0u | 1u << 5 | 1u) << 16; // 1980-01-01 00:00:00, the earliest
  }
  if (tm.tm_year > 207) {
    return (127u << 9 | 12u << 5 | 31u) << 16 | (23u << 11 | 59u << 5 | 29u);
  }
  std::uint32_t date = static_cast<std::uint32_t>(
      (tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  std::uint32_t time = static_cast<std::uint32_t>(
      tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  return date << 16 | time;
}

std::vector<Member> GatherMembers(const Options &opt,
                                  std::vector<std::string> *refused) {
  Gatherer g;
  g.ctx.opt = &opt;
  g.refused = refused;
  std::string folder = opt.folder.empty() ? kTypicalFolder : opt.folder;
  if (!cp::Utf8ToOem(folder, &g.ctx.folderOem)) {
    throw Failure("--folder: a character has no place in code page 437");
  }
  struct stat st;
  if (stat(opt.output.c_str(), &st) == 0) {
    g.haveOut = true;
    g.outDev = st.st_dev;
    g.outIno = st.st_ino;
  }
  for (const std::string &input : opt.inputs) {
    g.AddInput(input);
  }
  return std::move(g.members);
}

} // namespace mksfx
