// The resolver's kept folder handles and listings against a model of the
// folder tree, with changes made behind its back between DOS calls: every
// answer is the model's, nothing is written outside the folder, and what a
// call reports as written is there.
#include "dos_call.h"
#include "platform/dos.h"
#include "platform/posix/dos/testing.h"
#include "platform/posix/hostfs/resolver.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace w16;

namespace {

std::string MakeTemp() {
  char pattern[] = "/tmp/tv_cache_XXXXXX";
  return mkdtemp(pattern);
}

DOSREGS Call(WORD ax, const char *path, WORD bx = 0, WORD cx = 0, WORD dx = 0) {
  return posixdos::PathCall(ax, path, bx, cx, dx);
}

bool Found(const std::string &dos) {
  LFNFINDDATA data{};
  DOSREGS r{};
  r.ax = DOS_LFN_FIND_FIRST;
  r.cx = 0x16;
  r.si = 1;
  r.dsdx = const_cast<char *>(dos.c_str());
  r.esdi = &data;
  r.carry = 1;
  DOS3Call(&r);
  if (r.carry != 0) {
    return false;
  }
  Call(DOS_LFN_FIND_CLOSE, nullptr, r.ax);
  return true;
}

// Creates (or empties) a file and writes data; false when it failed.
bool Put(const std::string &dos, const std::string &data) {
  const DOSREGS c = Call(0x716C, dos.c_str(), 2, 0, 0x12);
  if (c.carry != 0) {
    return false;
  }
  DOSREGS w{};
  w.ax = 0x4000;
  w.bx = c.ax;
  w.cx = static_cast<WORD>(data.size());
  w.dsdx = const_cast<char *>(data.data());
  DOS3Call(&w);
  Call(0x3E00, nullptr, c.ax);
  return w.carry == 0 && w.ax == data.size();
}

// What an open of an existing file reads; nullopt-like "<none>" when it
// does not open.
std::string Get(const std::string &dos) {
  const DOSREGS o = Call(0x3D00, dos.c_str());
  if (o.carry != 0) {
    return "<none>";
  }
  char buf[512];
  DOSREGS r{};
  r.ax = 0x3F00;
  r.bx = o.ax;
  r.cx = sizeof buf;
  r.dsdx = buf;
  DOS3Call(&r);
  Call(0x3E00, nullptr, o.ax);
  return r.carry != 0 ? "<error>" : std::string(buf, r.ax);
}

std::string Lower(std::string s) {
  for (char &c : s) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return s;
}

std::string Slurp(const std::string &host) {
  std::ifstream in(host, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ResolverCache : public ::testing::Test {
protected:
  void SetUp() override {
    posixdos::Reset();
    root_ = MakeTemp();
    outside_ = MakeTemp();
    posixdos::MapDrive('C', root_);
    fs::create_directories(root_ + "/OUT");
    SetExtractFolder("C:\\OUT");
  }
  void TearDown() override {
    SetExtractFolder(nullptr);
    EXPECT_EQ(posixdos::OpenHandleCount(), 0);
    posixdos::Reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    fs::remove_all(outside_, ignored);
  }
  std::string root_, outside_;
};

// The model: entries below OUT by their folded path, with the host's
// spelling, whether a folder, and a file's data.
struct Entry {
  std::string host; // path below OUT as the host spells it
  bool dir = false;
  std::string data;
};

void RunModel(const std::string &root_, const std::string &outside_) {
  std::mt19937 rng(20261221);
  std::map<std::string, Entry> model; // by lower-case path below OUT
  const std::vector<std::string> names = {"a", "bb", "Cc", "dd.txt", "E"};
  auto pick = [&](std::size_t n) { return rng() % n; };
  auto randomCase = [&](std::string s) {
    for (char &c : s) {
      if (pick(2) == 0) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      } else {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
    }
    return s;
  };
  // A path of one to three names, in a random case.
  auto randomPath = [&] {
    std::string path;
    const std::size_t depth = 1 + pick(3);
    for (std::size_t i = 0; i < depth; ++i) {
      if (i > 0) {
        path += '/';
      }
      path += randomCase(names[pick(names.size())]);
    }
    return path;
  };
  auto parentOf = [](const std::string &p) {
    const std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string() : p.substr(0, slash);
  };
  auto hostOf = [&](const std::string &p) {
    // The host spelling of a model path's existing folder part.
    const std::string parent = parentOf(p);
    const std::string leaf = p.substr(parent.empty() ? 0 : parent.size() + 1);
    if (parent.empty()) {
      return leaf;
    }
    return model.at(Lower(parent)).host + "/" + leaf;
  };
  auto dosOf = [](const std::string &p) {
    std::string dos = "C:\\OUT\\" + p;
    for (char &c : dos) {
      c = c == '/' ? '\\' : c;
    }
    return dos;
  };
  auto parentIsFolder = [&](const std::string &p) {
    const std::string parent = Lower(parentOf(p));
    return parent.empty() || (model.count(parent) != 0 && model.at(parent).dir);
  };

  int behind = 0, calls = 0;
  for (int step = 0; step < 1500; ++step) {
    const std::string path = randomPath();
    const std::string key = Lower(path);
    const bool exists = model.count(key) != 0;
    const std::size_t op = pick(10);
    SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op) +
                 " " + path);
    if (op <= 1) { // DOS: make a folder
      ++calls;
      const DOSREGS r = Call(DOS_LFN_MKDIR, dosOf(path).c_str());
      const bool ok = !exists && parentIsFolder(path);
      ASSERT_EQ(r.carry == 0, ok);
      if (ok) {
        model[key] = {hostOf(path), true, ""};
      }
    } else if (op <= 3) { // DOS: create or replace a file
      ++calls;
      const std::string data = "data " + std::to_string(step);
      const bool ok = parentIsFolder(path) && !(exists && model.at(key).dir);
      ASSERT_EQ(Put(dosOf(path), data), ok);
      if (ok) {
        const std::string host = exists ? model.at(key).host : hostOf(path);
        model[key] = {host, false, data};
        ASSERT_EQ(Slurp(root_ + "/OUT/" + host), data);
      }
    } else if (op <= 5) { // DOS: is it there, and what does it hold
      ++calls;
      ASSERT_EQ(Found(dosOf(path)), exists);
      if (exists && !model.at(key).dir) {
        ASSERT_EQ(Get(dosOf(path)), model.at(key).data);
      }
    } else if (op == 6 && parentIsFolder(path) && !exists) {
      // Behind its back: a new file, in the case chosen here.
      ++behind;
      const std::string host = hostOf(path);
      std::ofstream(root_ + "/OUT/" + host) << "theirs";
      model[key] = {host, false, "theirs"};
    } else if (op == 7 && exists && !model.at(key).dir) {
      ++behind; // behind its back: a file removed
      fs::remove(root_ + "/OUT/" + model.at(key).host);
      model.erase(key);
    } else if (op == 8 && exists && !model.at(key).dir) {
      ++behind; // behind its back: a file replaced by a link to outside
      const std::string host = root_ + "/OUT/" + model.at(key).host;
      fs::remove(host);
      fs::create_symlink(outside_, host);
      model[key].data = "<link>";
      // A link where a file goes is an entry: found, never opened, and
      // replaced by the next create.
      ASSERT_TRUE(Found(dosOf(path)));
      ASSERT_EQ(Get(dosOf(path)), "<none>");
      ASSERT_TRUE(Put(dosOf(path), "mine"));
      model[key].data = "mine";
    } else if (op == 9 && parentIsFolder(path) && !exists) {
      // Behind its back: a folder made, then one of its files.
      ++behind;
      const std::string host = hostOf(path);
      fs::create_directory(root_ + "/OUT/" + host);
      model[key] = {host, true, ""};
    }
    ASSERT_TRUE(fs::is_empty(outside_));
  }
  EXPECT_GT(behind, 50);
  EXPECT_GT(calls, 500);
  // The binding never holds more folder handles than it keeps.
  EXPECT_LE(posixhost::KeptFolderCount(), 70);
}

TEST_F(ResolverCache, AnswersFollowTheTreeWhateverChangesBehindIt) {
  RunModel(root_, outside_);
}

// The same where the kernel has no openat2: folders are opened name by
// name with O_NOFOLLOW.
TEST_F(ResolverCache, AnswersFollowTheTreeWithoutOpenat2) {
  posixhost::UseOpenat2(false);
  RunModel(root_, outside_);
  posixhost::UseOpenat2(true);
}

// A folder the binding walked (not made), replaced by a link between two
// calls: the next create below it is refused and nothing lands outside;
// the same where the kernel has no openat2 (O_NOFOLLOW, name by name).
TEST_F(ResolverCache, AFolderReplacedByALinkBetweenCallsIsNotFollowed) {
  for (const bool openat2 : {true, false}) {
    SCOPED_TRACE(openat2 ? "openat2" : "O_NOFOLLOW");
    posixhost::UseOpenat2(openat2);
    std::error_code ignored;
    fs::remove_all(root_ + "/OUT/sub", ignored);
    fs::create_directories(root_ + "/OUT/sub/mid");
    ASSERT_TRUE(Put("C:\\OUT\\sub\\mid\\one.txt", "one"));
    fs::remove_all(root_ + "/OUT/sub");
    fs::create_directory_symlink(outside_, root_ + "/OUT/sub");
    fs::create_directory(outside_ + "/mid");
    EXPECT_FALSE(Put("C:\\OUT\\sub\\two.txt", "two"));
    EXPECT_FALSE(Put("C:\\OUT\\SUB\\mid\\two.txt", "two"));
    EXPECT_EQ(Call(DOS_LFN_MKDIR, "C:\\OUT\\sub\\deeper").carry, 1);
    EXPECT_EQ(Get("C:\\OUT\\sub\\mid\\one.txt"), "<none>");
    fs::remove(outside_ + "/mid");
    EXPECT_TRUE(fs::is_empty(outside_));
    fs::remove(root_ + "/OUT/sub");
  }
  posixhost::UseOpenat2(true);
}

// A folder the binding made, removed and made again behind its back: a
// create in it goes to the folder that stands there now.
TEST_F(ResolverCache, AFolderItMadeRemovedBehindItsBackIsLookedUpAgain) {
  ASSERT_EQ(Call(DOS_LFN_MKDIR, "C:\\OUT\\made").carry, 0);
  ASSERT_TRUE(Put("C:\\OUT\\made\\one.txt", "one"));
  fs::remove_all(root_ + "/OUT/made");
  fs::create_directory(root_ + "/OUT/made");
  ASSERT_TRUE(Put("C:\\OUT\\made\\two.txt", "two"));
  EXPECT_EQ(Slurp(root_ + "/OUT/made/two.txt"), "two");
  // Removed for good: the create says so, nothing is reported written.
  fs::remove_all(root_ + "/OUT/made");
  EXPECT_FALSE(Put("C:\\OUT\\made\\three.txt", "three"));
  EXPECT_FALSE(fs::exists(root_ + "/OUT/made"));
}

// The folders of a deep path walked again and again (the resolver reuses
// the last walk while it drops no folder), then the whole tree removed and
// made again behind its back: the old files are gone, and a create, which
// fails in the removed folder and is made again on a fresh resolution,
// lands in the new one; and once the cache has dropped most of its folders
// for others, the same path still leads to the same folder.
TEST_F(ResolverCache,
       AWalkedTreeRemovedAndMadeAgainBehindItsBackIsWalkedAgain) {
  fs::create_directories(root_ + "/OUT/p/q/r");
  for (const char *name : {"one", "two", "three"}) {
    ASSERT_TRUE(Put(std::string("C:\\OUT\\p\\q\\r\\") + name + ".txt", name));
  }
  fs::remove_all(root_ + "/OUT/p");
  fs::create_directories(root_ + "/OUT/p/q/r");
  EXPECT_FALSE(Found("C:\\OUT\\p\\q\\r\\one.txt"));
  ASSERT_TRUE(Put("C:\\OUT\\p\\q\\r\\four.txt", "four"));
  EXPECT_EQ(Slurp(root_ + "/OUT/p/q/r/four.txt"), "four");
  // More folders than the cache keeps, each made and used once.
  for (int i = 0; i < 100; ++i) {
    const std::string dos = "C:\\OUT\\f" + std::to_string(i);
    ASSERT_EQ(Call(DOS_LFN_MKDIR, dos.c_str()).carry, 0) << dos;
    ASSERT_TRUE(Put(dos + "\\x.txt", std::to_string(i)));
  }
  EXPECT_EQ(Get("C:\\OUT\\p\\q\\r\\four.txt"), "four");
  ASSERT_TRUE(Put("C:\\OUT\\P\\Q\\R\\five.txt", "five"));
  EXPECT_EQ(Slurp(root_ + "/OUT/p/q/r/five.txt"), "five");
  for (int i = 0; i < 100; i += 33) {
    EXPECT_EQ(Get("C:\\OUT\\f" + std::to_string(i) + "\\x.txt"),
              std::to_string(i));
  }
  EXPECT_TRUE(fs::is_empty(outside_));
}

// The short form (cx 1) or long form (cx 2) of a path; "" when it fails.
std::string FormOf(const std::string &dos, WORD form) {
  char result[260] = {};
  DOSREGS r{};
  r.ax = 0x7160;
  r.cx = form;
  r.dssi = const_cast<char *>(dos.c_str());
  r.esdi = result;
  r.carry = 1;
  DOS3Call(&r);
  return r.carry != 0 ? std::string() : std::string(result);
}

// A folder of thousands of entries, some differing only in case, read from
// the host and then grown by the binding: every name in any case finds the
// entry first by host name, 8.3 names stay distinct and lead to the same
// files, and the aliases worked out in place are those a fresh look gives.
TEST_F(ResolverCache, AFolderOfThousandsAnswersAsTheHostHasIt) {
  const std::string big = root_ + "/OUT/big";
  fs::create_directory(big);
  const int kCount = 2500;
  auto put = [&](const std::string &name) {
    std::ofstream(big + "/" + name) << name;
  };
  for (int i = 0; i < kCount; ++i) {
    const std::string n = std::to_string(i);
    put("Entry Number " + n + ".text");
    put("file" + n + ".c");
    if (i % 10 == 0) {
      put("FILE" + n + ".C"); // first by name among its case twins
    }
  }
  // An old stamp: the listing read is trusted, not read at every call.
  fs::last_write_time(big, fs::last_write_time(big) - std::chrono::hours(1));
  std::vector<std::string> longNames;
  for (int i = 0; i < kCount; ++i) {
    const std::string n = std::to_string(i);
    SCOPED_TRACE(n);
    ASSERT_EQ(Get("C:\\OUT\\BIG\\ENTRY NUMBER " + n + ".TEXT"),
              "Entry Number " + n + ".text");
    ASSERT_EQ(Get("C:\\OUT\\big\\file" + n + ".c"), "file" + n + ".c");
    ASSERT_EQ(Get("C:\\OUT\\big\\File" + n + ".C"),
              i % 10 == 0 ? "FILE" + n + ".C" : "file" + n + ".c");
    longNames.push_back("C:\\OUT\\big\\Entry Number " + n + ".text");
  }
  // Made by the binding in the folder it has read.
  for (int i = 0; i < 500; ++i) {
    longNames.push_back("C:\\OUT\\big\\Made Here " + std::to_string(i) +
                        ".text");
    ASSERT_TRUE(Put(longNames.back(), "made"));
  }
  auto shortForms = [&] {
    std::vector<std::string> forms;
    for (const auto &name : longNames) {
      forms.push_back(FormOf(name, 1));
      EXPECT_FALSE(forms.back().empty()) << name;
    }
    return forms;
  };
  const std::vector<std::string> before = shortForms();
  EXPECT_EQ(std::set<std::string>(before.begin(), before.end()).size(),
            before.size());
  for (std::size_t i = 0; i < before.size(); i += 97) {
    EXPECT_EQ(Get(before[i]), Get(longNames[i])) << before[i];
  }
  posixdos::Reset();
  posixdos::MapDrive('C', root_);
  SetExtractFolder("C:\\OUT");
  EXPECT_EQ(shortForms(), before);
}

} // namespace
