// ExtractAll over whole archives: what lands on disk, with which contents
// and stamps, which questions and messages are shown, and the result.
#include "extract_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace fs = std::filesystem;

namespace extracttest {
namespace {

// Text that compresses well and spans several windows and output buffers.
std::string Lorem(std::size_t n) {
  std::string s;
  // The line number keeps the lines different from each other. The loop stops at or past n, and
  // resize then cuts the text to exactly n bytes.
  for (std::size_t i = 0; s.size() < n; ++i) {
    s += "line " + std::to_string(i) + " of the sample text, ";
    s += (i % 7 == 0) ? "with a longer tail to vary the matches\n" : "\n";
  }
  s.resize(n);
  return s;
}

// Bytes that do not compress: a linear congruential sequence.
std::string Noise(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (char &c : s) {
    // Unsigned arithmetic wraps by definition, so the same size and seed give the same bytes each
    // time. Tests rely on this when they call Noise again to get the expected contents.
    seed = seed * 1103515245u + 12345u;
    // Bits 23 to 30 are taken because the low bits of such a sequence repeat after short periods.
    c = static_cast<char>(seed >> 23);
  }
  return s;
}

// One name a line makes a failed comparison print as readable text instead of a dump of two
// vectors.
std::string Join(const std::vector<std::string> &v) {
  std::string out;
  for (const std::string &s : v) {
    out += s + "\n";
  }
  return out;
}

// ---- Archives written by other tools ------------------------------------

class ToolArchives : public ExtractFixture,
                     public ::testing::WithParamInterface<bool> {};

// Runs once with long names and once without. The archive comes from Python's zipfile, so its
// layout does not depend on the Archive builder in the fixture header.
TEST_P(ToolArchives, PythonZipfileMixedMembers) {
  const bool longNames = GetParam();
  posixdos::SetLongNames(longNames);
  // The two large inputs are passed through files in src. The script finds them from sys.argv[0],
  // which is the path of py.py in the same root folder.
  const fs::path src = Host("src");
  fs::create_directories(src);
  const std::string guide = Lorem(150000);
  const std::string data = Noise(70001, 7);
  WriteHostFile(src / "guide", guide);
  WriteHostFile(src / "data", data);
  // Six entries: two small stored files, a stored directory, two deflated files larger than the
  // buffers, and one stored file of exactly 2,048 bytes whose name needs changing under the 8.3
  // rules.
  const std::string archive = RunPython(
      "import sys, zipfile, io\n"
      "src = sys.argv[0].rsplit('/', 1)[0] + '/src/'\n"
      "b = io.BytesIO()\n"
      "z = zipfile.ZipFile(b, 'w')\n"
      "def add(name, data, method, when):\n"
      "    i = zipfile.ZipInfo(name, when)\n"
      "    i.compress_type = method\n"
      "    z.writestr(i, data)\n"
      "add('readme.txt', b'read me\\r\\n', zipfile.ZIP_STORED,"
      " (2001, 2, 3, 4, 5, 6))\n"
      "add('docs/', b'', zipfile.ZIP_STORED, (2002, 1, 1, 0, 0, 0))\n"
      "add('docs/guide.txt', open(src + 'guide', 'rb').read(),"
      " zipfile.ZIP_DEFLATED, (2010, 12, 31, 23, 59, 58))\n"
      "add('bin/sub/data.bin', open(src + 'data', 'rb').read(),"
      " zipfile.ZIP_DEFLATED, (1999, 6, 7, 8, 9, 10))\n"
      "add('empty.txt', b'', zipfile.ZIP_STORED, (1980, 1, 1, 0, 0, 0))\n"
      "add('my file+1.txt', b'x' * 2048, zipfile.ZIP_STORED,"
      " (2020, 2, 29, 12, 0, 0))\n"
      "z.close()\n"
      "sys.stdout.buffer.write(b.getvalue())\n",
      "", root_);
  // RunPython returns nothing when the command fails, so a missing interpreter stops the test here
  // and not in the checks further down.
  ASSERT_FALSE(archive.empty()) << "python3 with zipfile is needed";
  // Without long names the host sees the 8.3 names DOS would make.
  const auto N = [&](const std::string &lfn, const std::string &sfn) {
    return longNames ? lfn : sfn;
  };

  const RunResult r = Run(archive);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.filesUnzipped, 5) << "the directory entry is not counted";
  EXPECT_TRUE(r.boxes.empty()) << r.boxes.size();
  EXPECT_FALSE(r.busyAfter);
  EXPECT_EQ(r.outputFileAfter, 0);
  const std::string readme = N("OUT/readme.txt", "OUT/README.TXT");
  const std::string guideName = N("OUT/docs/guide.txt", "OUT/DOCS/GUIDE.TXT");
  const std::string dataName =
      N("OUT/bin/sub/data.bin", "OUT/BIN/SUB/DATA.BIN");
  const std::string emptyName = N("OUT/empty.txt", "OUT/EMPTY.TXT");
  const std::string odd = N("OUT/my file+1.txt", "OUT/MY_FILE_.TXT");
  // The expected names must be listed in byte order, since Tree sorts them after adding the '/' to
  // folders. The order is the same for both spellings.
  EXPECT_EQ(Join(Tree()), Join({"OUT/", N("OUT/bin/", "OUT/BIN/"),
                                N("OUT/bin/sub/", "OUT/BIN/SUB/"), dataName,
                                N("OUT/docs/", "OUT/DOCS/"), guideName,
                                emptyName, odd, readme}));
  EXPECT_EQ(Read(readme), "read me\r\n");
  EXPECT_EQ(Read(guideName), guide);
  EXPECT_EQ(Read(dataName), data);
  EXPECT_EQ(Read(emptyName), "");
  EXPECT_EQ(Read(odd), std::string(2048, 'x'));
  ExpectStamp(Host(readme), DosDate(2001, 2, 3), DosTime(4, 5, 6));
  ExpectStamp(Host(guideName), DosDate(2010, 12, 31), DosTime(23, 59, 58));
  ExpectStamp(Host(dataName), DosDate(1999, 6, 7), DosTime(8, 9, 10));
  ExpectStamp(Host(emptyName), DosDate(1980, 1, 1), DosTime(0, 0, 0));
  ExpectStamp(Host(odd), DosDate(2020, 2, 29), DosTime(12, 0, 0));
  // Only full 2,048-byte buffers count towards the meter.
  const DWORD full = (150000 / 2048 + 70001 / 2048 + 1) * 2048;
  // 73 buffers of guide.txt, 34 of data.bin and 1 of the 2,048-byte file make 108 * 2,048 =
  // 221,184. The partly filled last buffers and the small files add nothing.
  EXPECT_EQ(r.bytesWritten, full);
}

// The same walk over an archive from the zip command, which stores folders by walking a tree. Four
// files are counted; the folder entries are not.
TEST_P(ToolArchives, InfoZipTree) {
  const bool longNames = GetParam();
  posixdos::SetLongNames(longNames);
  const fs::path src = Host("src");
  fs::create_directories(src / "a" / "b");
  const std::string big = Lorem(40000);
  WriteHostFile(src / "top.txt", "top\n");
  WriteHostFile(src / "a" / "b" / "deep.txt", big);
  WriteHostFile(src / "a" / "noise.bin", Noise(5000, 3));
  WriteHostFile(src / "a" / "x;y.txt", "semicolon\n");
  // zip stores the host's local time; give the sources a known one.
  const std::string stamp = "200307151230.44"; // 2003-07-15 12:30:44
  // The doubled backslash reaches the shell as one and keeps it from ending the command at the
  // semicolon. touch has to run before zip, which reads the stamps from the sources.
  const std::string command =
      "cd '" + src.string() + "' && touch -t " + stamp +
      " top.txt a/b/deep.txt a/noise.bin a/x\\;y.txt && zip -q -r -X '" +
      (root_ / "py.zip").string() + "' top.txt a";
  ASSERT_EQ(std::system(command.c_str()), 0) << "Info-ZIP zip is needed";
  const std::string archive = ReadHostFile(root_ / "py.zip");
  // The bytes are already in memory, and what the run leaves behind is checked afterwards, so the
  // source archive is taken away first.
  fs::remove(root_ / "py.zip");

  const RunResult r = Run(archive);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.filesUnzipped, 4);
  EXPECT_TRUE(r.boxes.empty());
  const auto N = [&](const std::string &lfn, const std::string &sfn) {
    return longNames ? lfn : sfn;
  };
  const std::string deep = N("OUT/a/b/deep.txt", "OUT/A/B/DEEP.TXT");
  const std::string noise = N("OUT/a/noise.bin", "OUT/A/NOISE.BIN");
  const std::string semi = N("OUT/a/x;y.txt", "OUT/A/X_Y.TXT");
  const std::string top = N("OUT/top.txt", "OUT/TOP.TXT");
  EXPECT_EQ(Join(Tree()),
            Join({"OUT/", N("OUT/a/", "OUT/A/"), N("OUT/a/b/", "OUT/A/B/"),
                  deep, noise, semi, top}));
  EXPECT_EQ(Read(deep), big);
  EXPECT_EQ(Read(noise), Noise(5000, 3));
  EXPECT_EQ(Read(semi), "semicolon\n");
  ExpectStamp(Host(deep), DosDate(2003, 7, 15), DosTime(12, 30, 44));
  ExpectStamp(Host(top), DosDate(2003, 7, 15), DosTime(12, 30, 44));
}

// Bool() supplies false and true; the lambda turns them into the test name endings Off and On.
INSTANTIATE_TEST_SUITE_P(LongNames, ToolArchives, ::testing::Bool(),
                         [](const auto &p) { return p.param ? "On" : "Off"; });

// ---- The walk over records ------------------------------------------------

using Walk = ExtractFixture;

// Build writes an end record even without members. The empty tree also shows that the target
// folder itself is not made when there is nothing to put in it.
TEST_F(Walk, AnArchiveOfOnlyTheEndRecordExtractsNothing) {
  Archive a;
  const RunResult r = Run(a);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.filesUnzipped, 0);
  EXPECT_TRUE(Tree().empty());
  EXPECT_TRUE(r.boxes.empty());
}

TEST_F(Walk, StartsAtTheArchiveOffsetAndReadsNothingAfterTheEndRecord) {
  Archive a;
  a.members = {Stored("one.txt", "1")};
  a.comment = "archive comment";
  // The trailer begins with "PK", so a walk that went on after the end record would meet an
  // unknown signature and fail instead of returning 0.
  a.trailer = "PK\x09\x09 garbage that is never read";
  const RunResult r = Run(a.Build(), 4096);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(Read("OUT/one.txt"), "1");
}

TEST_F(Walk, ASecondUnzipReadsTheArchiveAgain) {
  Archive a;
  a.members = {Stored("one.txt", "1")};
  g_overwriteSilently = 2;
  EXPECT_EQ(Run(a).code, 0);
  // Removing the file between the runs makes the last check prove that the second run wrote it,
  // and not that the first run's copy was still there.
  fs::remove(Host("OUT/one.txt"));
  EXPECT_EQ(Run(a).code, 0);
  EXPECT_EQ(Read("OUT/one.txt"), "1");
}

// Each member is followed by another one, so a skip that is off by even one byte would make the
// next signature unreadable. after.txt does the same for the last of the three.
TEST_F(Walk, DescriptorsAreSkippedWhetherOrNotTheyCarryASignature) {
  Archive a;
  Member m1 = Stored("d1.txt", "with descriptor");
  m1.descriptor = true;
  Member m2 = Deflated("d2.txt", Lorem(9000), root_);
  m2.descriptor = true;
  Member m3 = Stored("d3.txt", "unsigned");
  m3.flags = LOCAL_FLAG_DESCRIPTOR; // 16 bytes follow, not a descriptor
  // Only data grows. plain keeps its 8 bytes, so the CRC and the uncompressed size still describe
  // "unsigned", and the compressed size is set to 8 by hand because the automatic one would be 8 +
  // 16 = 24.
  m3.data += std::string(16, 'Z');
  m3.autoCompressedSize = false;
  m3.compressedSizeField = 8;
  a.members = {m1, m2, m3, Stored("after.txt", "after")};
  const RunResult r = Run(a);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(Read("OUT/d1.txt"), "with descriptor");
  EXPECT_EQ(Read("OUT/d2.txt"), Lorem(9000));
  EXPECT_EQ(Read("OUT/d3.txt"), "unsigned");
  EXPECT_EQ(Read("OUT/after.txt"), "after");
}

TEST_F(Walk, DirectoryEntriesCreateNothingEvenWithDataOrDescriptor) {
  Archive a;
  Member plain = Directory("plain/");
  // A name ending in a backslash counts as a directory just as one ending in a slash does. The 14
  // bytes stored with it must still be stepped over to reach the next header.
  Member withData = Stored("data\\", "directory data");
  Member withDescriptor = Directory("descr/");
  withDescriptor.descriptor = true;
  // Longer than the name buffer: the last byte as stored decides.
  Member longName = Directory(std::string(300, 'd') + "/");
  a.members = {plain, withData, withDescriptor, longName,
               Stored("next.txt", "next")};
  const RunResult r = Run(a);
  EXPECT_EQ(r.code, 0);
  // The four directory entries are neither counted nor created. The only folder on disk is the one
  // next.txt needed.
  EXPECT_EQ(r.filesUnzipped, 1);
  EXPECT_EQ(Join(Tree()), Join({"OUT/", "OUT/next.txt"}));
  EXPECT_EQ(Read("OUT/next.txt"), "next");
}

TEST_F(Walk, WhatTheDecoderLeavesOfAMemberIsSkipped) {
  Archive a;
  Member m = Deflated("short.txt", Lorem(5000), root_);
  // The bytes are added before Build, so the compressed size covers the stream and the 3,000 bytes
  // after it. The next header must be found from that size, not from where the decoder stopped
  // reading.
  m.data += Noise(3000, 11); // after the stream's last block
  a.members = {m, Stored("next.txt", "next")};
  const RunResult r = Run(a);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(Read("OUT/short.txt"), Lorem(5000));
  EXPECT_EQ(Read("OUT/next.txt"), "next");
}

TEST_F(Walk, AnEmptyNameCreatesNothingAndItsDataIsSkipped) {
  Archive a;
  // This member has data and a descriptor but no name, so both have to be skipped without a target
  // file.
  Member empty = Stored("", "data of a nameless member");
  empty.descriptor = true;
  // The explicit length of 6 keeps the leading NUL in the name. Its stored length is not zero, yet
  // as a C string it is empty, and it must be treated like the nameless member.
  Member nul = Stored(std::string("\0x.txt", 6), "leading NUL");
  a.members = {empty, nul, Stored("next.txt", "next")};
  const RunResult r = Run(a);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.filesUnzipped, 1);
  EXPECT_EQ(Join(Tree()), Join({"OUT/", "OUT/next.txt"}));
}

TEST_F(Walk, CentralDirectoryNamesOfAnyLengthAreSteppedOver) {
  // The central copy of a name is never used; a long one is read past.
  Archive a;
  Member m = Stored(std::string(300, 'c') + ".txt", "x");
  a.members = {m};
  const Bytes bytes = a.Build();
  // Keep the long central entry, but give the local header a short name by
  // building a second archive and splicing its local part in.
  Archive local;
  local.members = {Stored("short.txt", "x")};
  local.centralDirectory = false;
  // 30 bytes of fixed header, 9 of "short.txt" and 1 of data: the whole local part, without the
  // end record that Build adds.
  const Bytes localPart = local.Build().substr(0, 30 + 9 + 1);
  // The same sum for the first archive: 30 + 304 + 1 = 335 is where its central directory starts.
  const std::size_t centralAt = 30 + m.name.size() + 1;
  // The end record still gives 335 as the directory's offset, although it now lies at 40. The run
  // succeeds all the same, as the walk goes from record to record.
  Bytes spliced = localPart + bytes.substr(centralAt);
  const RunResult r = Run(spliced);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(Read("OUT/short.txt"), "x");
}

TEST_F(Walk, CentralEntriesWithExtraFieldAndCommentAreSteppedOver) {
  Archive a;
  Member first = Stored("first.txt", "one");
  // The length has to be given because the field holds a NUL byte, at which a plain literal would
  // end.
  first.centralExtra = Bytes("UT\x05\x00\x03\x01\x02\x03\x04", 9);
  first.centralComment = "a comment on the first member";
  // A comment that looks like a record must not be taken for one.
  Member second = Stored("second.txt", "two");
  second.centralExtra = Bytes(40, '\x7F');
  second.centralComment = Bytes("PK\x05\x06", 4) + "tail";
  a.members = {first, second};
  a.comment = "archive comment";
  const RunResult r = Run(a);
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.boxes.empty());
  EXPECT_EQ(r.filesUnzipped, 2);
  EXPECT_EQ(Read("OUT/first.txt"), "one");
  EXPECT_EQ(Read("OUT/second.txt"), "two");
}

// A ".." is refused only as a whole part of the path, with either separator and also at the end;
// "a..b" is an ordinary name. A leading slash is dropped. The tree has no folder "a", so a refused
// member leaves not even its first folder.
TEST_F(Walk, NamesAreJoinedBelowTheFolderAndDotDotIsSkipped) {
  Archive a;
  a.members = {
      Stored("/lead.txt", "lead"),    Stored("back\\slash.txt", "back"),
      Stored("fwd/slash.txt", "fwd"), Stored("a/../../evil1.txt", "evil"),
      Stored("../evil2.txt", "evil"), Stored("..\\evil3.txt", "evil"),
      Stored("x/..", "evil"),         Stored("a..b/ok.txt", "ok")};
  const RunResult r = Run(a);
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.boxes.empty()) << "skipped without a message";
  EXPECT_EQ(r.filesUnzipped, 4);
  EXPECT_EQ(Join(Tree()), Join({"OUT/", "OUT/a..b/", "OUT/a..b/ok.txt",
                                "OUT/back/", "OUT/back/slash.txt", "OUT/fwd/",
                                "OUT/fwd/slash.txt", "OUT/lead.txt"}));
}

TEST_F(Walk, AHugeSizeOfASkippedMemberNeverSeeksBackwards) {
  // As a signed offset this size would take the walk back to the member's
  // own header, again and again.
  Archive a;
  Member m = Stored("../x", "");
  m.autoCompressedSize = false;
  // The name has 4 characters, so this is 0 - 34, or 4,294,967,262. Read as a signed number it is
  // -34, exactly the way back from the end of the name to the start of the header.
  m.compressedSizeField = 0u - static_cast<DWORD>(30 + m.name.size());
  a.members = {m};
  const RunResult r = Run(a);
  EXPECT_EQ(r.code, 2);
  ASSERT_EQ(r.boxes.size(), 1u);
  // Taken as unsigned, the size leads far past the end of the file, where there is no further
  // signature to read. That is the same message a cut archive gets.
  EXPECT_EQ(r.boxes[0].text, Message(27, "C:\\SFX.EXE"));
}

// The first member fills two buffers of 2,048 bytes exactly, so nothing is left over for a last
// partial write. The second one has no data at all, and must still be created and stamped.
TEST_F(Walk, StoredMembersCopyTheirCompressedSize) {
  Archive a;
  Member full = Stored("full.bin", Noise(4096, 5)); // ends on a flush
  Member empty = Stored("empty.bin", "");
  empty.autoCrc = false;
  empty.crc = 0;
  // 2107 is the last year a DOS date can hold: 2107 - 1980 = 127 fills its seven bits. 23:59:58 is
  // likewise the latest time in steps of two seconds.
  empty.date = DosDate(2107, 12, 31);
  empty.time = DosTime(23, 59, 58);
  a.members = {full, empty};
  const RunResult r = Run(a);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(Read("OUT/full.bin"), Noise(4096, 5));
  EXPECT_EQ(Read("OUT/empty.bin"), "");
  ExpectStamp(Host("OUT/empty.bin"), empty.date, empty.time);
  EXPECT_EQ(r.bytesWritten, 4096u);
}

// Sets the two globals directly and runs no extraction. The percentage is cut, not rounded: 999 of
// 1,000 gives 99.
TEST_F(Walk, TheMeterPercentageOfTheBytesWritten) {
  struct Case {
    DWORD written, total;
    WORD percent;
  } cases[] = {
      {0, 1000, 0},
      {999, 1000, 99},
      {1000, 1000, 100},
      {0xFFFFFFFF, 0xFFFFFFFF, 100}, // no overflow
      {4096, 0, 100},                // no total: nothing to do is all done
      {0xFFFFFFFF, 1, 0xFFFF},       // a total far too small saturates
  };
  for (const Case &c : cases) {
    g_bytesWritten = c.written;
    g_stubHeader.totalSize = c.total;
    EXPECT_EQ(MeterPercentage(), c.percent) << c.written << " of " << c.total;
  }
  // The header is restored by TearDown, but this counter is not, so the test clears it.
  g_bytesWritten = 0;
}

// ---- The overwrite question ---------------------------------------------

struct OverwriteCase {
  // Becomes part of the test's name, so it must be unique among the cases and hold only letters,
  // digits or underscores.
  const char *name;
  // The value given to g_overwriteSilently: 0 asks, and a value other than 0 replaces the file
  // without a question.
  BYTE silently;
  const char *answers;
  WORD code;
  const char *content; // of same.txt afterwards
  int boxes;
  // Tells No from Cancel. Both keep the old file, but only after No does the walk go on to
  // last.txt.
  bool lastWritten;
};

class Overwrite : public ExtractFixture,
                  public ::testing::WithParamInterface<OverwriteCase> {};

// The first member creates the file that the second one then collides with, so no file has to be
// prepared. The box count is asserted before boxes[0] is used.
TEST_P(Overwrite, TheSecondOfTwoMembersOfOneNameAsks) {
  const OverwriteCase &c = GetParam();
  g_overwriteSilently = c.silently;
  Answers(c.answers);
  Archive a;
  a.members = {Stored("dir/same.txt", "first"),
               Stored("dir/same.txt", "second"), Stored("last.txt", "last")};
  const RunResult r = Run(a);
  EXPECT_EQ(r.code, c.code);
  EXPECT_EQ(Read("OUT/dir/same.txt"), c.content);
  EXPECT_EQ(Exists("OUT/last.txt"), c.lastWritten);
  ASSERT_EQ(static_cast<int>(r.boxes.size()), c.boxes);
  if (c.boxes == 1) {
    const Box &b = r.boxes[0];
    EXPECT_EQ(b.text, "File C:\\OUT\\dir\\same.txt already exists.  "
                      "Overwrite file?");
    EXPECT_EQ(b.caption, "Tarvik Self-Extractor");
    EXPECT_EQ(b.icon, "none");
    // Only the start of the line and the presence of Cancel are checked, which leaves open what
    // else the line shows about the buttons.
    EXPECT_EQ(b.buttons.substr(0, 3), "Yes");
    EXPECT_NE(b.buttons.find("Cancel"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Overwrite,
    ::testing::Values(
        OverwriteCase{"DefaultKeeps", 0, "", 0, "first", 1, true},
        OverwriteCase{"NoKeeps", 0, "No\n", 0, "first", 1, true},
        OverwriteCase{"YesReplaces", 0, "Yes\n", 0, "second", 1, true},
        OverwriteCase{"CancelEnds", 0, "Cancel\n", 1, "first", 1, false},
        OverwriteCase{"SilentlyReplaces", 2, "", 0, "second", 0, true}),
    [](const auto &p) { return std::string(p.param.name); });

// Declining happens after the header has been read, so the walk still stands before the compressed
// data. It must step over that and the 16-byte descriptor, or new.txt would not be found.
TEST_F(Walk, ADeclinedMemberStillHasItsDataAndDescriptorSkipped) {
  fs::create_directories(Host("OUT"));
  WriteHostFile(Host("OUT/old.txt"), "old");
  Archive a;
  Member m = Deflated("old.txt", Lorem(7000), root_);
  m.descriptor = true;
  a.members = {m, Stored("new.txt", "new")};
  Answers("No\n");
  const RunResult r = Run(a);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(Read("OUT/old.txt"), "old");
  EXPECT_EQ(Read("OUT/new.txt"), "new");
  EXPECT_EQ(r.filesUnzipped, 1);
}

// The full path has 7 + 241 + 6 = 254 characters, long for a message but still within what the
// file layer takes. With no answer scripted, the second member is declined and the run returns 0.
TEST_F(Walk, OverwriteQuestionShowsAPathOfAnyLengthWhole) {
  const std::string deep = std::string(120, 'd') + "/" + std::string(120, 'e');
  Archive a;
  a.members = {Stored(deep + "/f.txt", "1"), Stored(deep + "/f.txt", "2")};
  const RunResult r = Run(a);
  EXPECT_EQ(r.code, 0);
  ASSERT_EQ(r.boxes.size(), 1u);
  std::string path = "C:\\OUT\\" + deep + "\\f.txt";
  for (char &ch : path) {
    ch = ch == '/' ? '\\' : ch;
  }
  EXPECT_EQ(r.boxes[0].text, "File " + path +
                                 " already exists.  "
                                 "Overwrite file?");
}

TEST_F(Walk, AShownMeterIsBroughtUpToDateBeforeTheQuestion) {
  RegisterMeterClass(nullptr);
  HWND meter = winsys::testing::CreateControl("Meter", ID_METER, 200, 20);
  ASSERT_NE(meter, nullptr);
  // The control's parent serves as the dialog. SetUp leaves g_hDlg null, so without this line
  // there would be no dialog to own the box or hold the meter.
  g_hDlg = GetParent(meter);
  g_meterShown = 1;
  // 97 full buffers: the last mark is at 96 of them (78 %), the question
  // sees all 97 (79 %).
  totalSize_ = 250000;
  Archive a;
  a.members = {Stored("big.bin", Noise(200000, 1)), Stored("big.bin", "again")};
  const RunResult r = Run(a);
  EXPECT_EQ(r.code, 0);
  ASSERT_EQ(r.boxes.size(), 1u);
  EXPECT_EQ(r.boxes[0].owner, "dialog");
  // 97 * 2,048 = 198,656 bytes of 250,000 is 79 percent after cutting. A meter still at the last
  // mark would show 96 * 2,048 = 196,608, or 78.
  EXPECT_EQ(SendMessage(meter, METER_GETPOS, 0, 0), 79);
}

// Runs the same archive once for each answer. Yes ends the run with code 2 and removes the member
// being written; No lets it finish and go on to the next one.
TEST_F(Walk, TheAbortQuestionAfterAWrite) {
  for (const char *answer : {"Yes\n", "No\n"}) {
    std::error_code ignored;
    fs::remove_all(Host("OUT"), ignored);
    // The second pass needs its own control and dialog, so the window state is reset before they
    // are made. g_hDlg has to be set again after it.
    winsys::testing::Reset();
    HWND status = winsys::testing::CreateControl("STATIC", ID_STATUS, 200, 20);
    ASSERT_NE(status, nullptr);
    g_hDlg = GetParent(status);
    Answers(answer);
    // A click queued now is taken by the busy pump after the first write.
    beforeExtract_ = [status] { winsys::testing::Click(status); };
    Archive a;
    // 10,000 bytes take more than one buffer of 2,048, so the question comes while the member is
    // only partly written.
    a.members = {Stored("long.bin", Noise(10000, 2)),
                 Stored("after.txt", "after")};
    const RunResult r = Run(a);
    const bool yes = answer[0] == 'Y';
    EXPECT_EQ(r.code, yes ? 2 : 0) << answer;
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].text, "Abort unzip operation?");
    EXPECT_EQ(r.boxes[0].icon, "question");
    // Aborted, the member leaves nothing behind.
    EXPECT_EQ(Exists("OUT/long.bin"), !yes);
    if (!yes) {
      EXPECT_EQ(Read("OUT/long.bin"), Noise(10000, 2));
    }
    // An aborted run still leaves the target folder behind; only the unfinished file goes.
    const std::vector<std::string> left =
        yes ? std::vector<std::string>{"OUT/"}
            : std::vector<std::string>{"OUT/", "OUT/after.txt", "OUT/long.bin"};
    EXPECT_EQ(Tree(), left);
    EXPECT_EQ(Exists("OUT/after.txt"), !yes);
    EXPECT_EQ(r.outputFileAfter, 0);
  }
}

// ---- The in-use question ------------------------------------------------

class InUse : public ExtractFixture {
protected:
  // Aims the Unzip To folder at the running test program, so that the
  // member lands on a loaded module; upper-cases the folder on request
  // (DOS names ignore case).
  void AimAtOwnProgram(bool upperCase) {
    std::string host(1024, '\0');
    const ssize_t n = readlink("/proc/self/exe", host.data(), host.size());
    ASSERT_GT(n, 0);
    // readlink adds no terminating NUL and returns the length, so the string is cut to that.
    // Otherwise the rest of the 1,024 bytes would stay part of the path.
    host.resize(static_cast<std::size_t>(n));
    host_ = host;
    // Taken before the run so that TearDown can tell whether the test program's own file was
    // written to.
    before_ = fs::last_write_time(host_);
    char self[PATH_BUFFER_SIZE] = {};
    ASSERT_TRUE(PosixHostToDos(host, self, sizeof self));
    LPSTR name = FileNamePart(self);
    member_ = name;
    // name points into self just behind the last separator. Overwriting that separator with a NUL
    // leaves the folder alone in self, which is why member_ is copied first.
    name[-1] = '\0';
    if (upperCase) {
      for (char *p = self; *p != '\0'; ++p) {
        *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
      }
    }
    std::strcpy(g_unzipFolder, self);
    // Built after the upper-casing, so the expected message has the folder as it was set and the
    // member name as it is stored in the archive.
    path_ = std::string(self) + "\\" + member_;
  }
  void TearDown() override {
    // host_ stays empty when the helper was not called or failed early, and then there is no time
    // to compare.
    if (!host_.empty()) {
      EXPECT_EQ(fs::last_write_time(host_), before_) << "the program changed";
    }
    ExtractFixture::TearDown();
  }
  std::string member_, path_, host_;
  fs::file_time_type before_;
};

// On both versions OK skips the member and the run ends with 0, while Cancel ends it with 1. In
// neither case is the file written or counted.
TEST_F(InUse, OnTheTwoVersionsTheLoadedModuleIsAskedAbout) {
  struct Case {
    WORD win31, win95;
    bool upperCase;
    const char *answer;
    WORD code;
  } cases[] = {
      {0, 1, false, "OK\n", 0},     {1, 0, false, "OK\n", 0},
      {0, 1, true, "OK\n", 0},      {0, 1, false, "Cancel\n", 1},
      {1, 0, false, "Cancel\n", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.answer) + (c.win31 ? " 3.10" : " 3.95") +
                 (c.upperCase ? " upper case" : ""));
    // Called for each case because an earlier one may have left the folder in upper case.
    AimAtOwnProgram(c.upperCase);
    g_isWin31 = c.win31;
    g_isWin95 = c.win95;
    Answers(c.answer);
    Archive a;
    a.members = {Stored(member_, "must never be written")};
    const RunResult r = Run(a);
    EXPECT_EQ(r.code, c.code);
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].text,
              "File " + path_ + " is in use by the system.  Skipping ...");
    EXPECT_EQ(r.boxes[0].icon, "none");
    EXPECT_EQ(r.boxes[0].buttons.substr(0, 2), "OK");
    EXPECT_EQ(r.filesUnzipped, 0);
  }
}

TEST_F(InUse, OtherVersionsGoStraightToTheOverwriteQuestion) {
  AimAtOwnProgram(false);
  // With both version flags off there is no in-use question. The file is then treated like any
  // other existing one, and the unscripted answer keeps it.
  g_isWin95 = 0;
  g_isWin31 = 0;
  Archive a;
  a.members = {Stored(member_, "must never be written")};
  const RunResult r = Run(a); // the default answer keeps the file
  EXPECT_EQ(r.code, 0);
  ASSERT_EQ(r.boxes.size(), 1u);
  EXPECT_EQ(r.boxes[0].text,
            "File " + path_ + " already exists.  Overwrite file?");
}

// ---- Damaged archives and failing files ---------------------------------

TEST_F(Walk, AnArchiveCutAnywhereNamesTheProgramsOwnFile) {
  Archive a;
  a.members = {Stored("a.txt", "alpha"), Deflated("b.txt", Lorem(3000), root_),
               Stored("c.txt", "gamma")};
  a.comment = "comment";
  const Bytes full = a.Build();
  // The offset at which the archive comment starts. From here on the end record's fixed part is
  // complete.
  const std::size_t endFixed = full.size() - a.comment.size();
  const std::string message = Message(27, "C:\\SFX.EXE");
  // Tries each length from an empty file up to one byte short of the whole, so the cut falls once
  // in each field of the headers, names, data, directory and end record.
  for (std::size_t cut = 0; cut < full.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    std::error_code ignored;
    fs::remove_all(Host("OUT"), ignored);
    const RunResult r = Run(full.substr(0, cut));
    if (cut >= endFixed) {
      // Only the archive comment is missing: it is seeked over, not read.
      EXPECT_EQ(r.code, 0);
      EXPECT_TRUE(r.boxes.empty());
      continue;
    }
    EXPECT_EQ(r.code, 2);
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].text, message);
    EXPECT_EQ(r.boxes[0].icon, "hand");
    EXPECT_FALSE(r.busyAfter);
    EXPECT_EQ(r.outputFileAfter, 0);
    // 30 bytes of header, 5 of "a.txt" and 5 of "alpha": from 40 bytes on the first member is
    // whole. A later error must not remove it.
    if (cut >= 30 + 5 + 5) {
      EXPECT_EQ(Read("OUT/a.txt"), "alpha") << "what was written stays";
    }
  }
}

TEST_F(Walk, UnknownSignaturesEndTheWalk) {
  Archive good;
  good.members = {Stored("a.txt", "alpha")};
  const Bytes valid = good.Build();
  // Two cases put a foreign signature in front of a whole archive, one is nothing but a bad
  // signature, and the last keeps the first 40 bytes, so a.txt is extracted (30 + 5 + 5) before
  // the unknown record is met.
  for (const Bytes &bad :
       {Bytes("PK\x07\x08") + valid, Bytes("PK\x03\x05xx"),
        Bytes("MZ\x90\x00", 4) + valid,
        valid.substr(0, 40) + "PK\x06\x06" + std::string(60, '\0')}) {
    std::error_code ignored;
    fs::remove_all(Host("OUT"), ignored);
    const RunResult r = Run(bad);
    EXPECT_EQ(r.code, 2);
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].text, Message(22));
  }
}

// Does the work of Run by hand, because Run sets the archive offset itself and expects to close an
// open handle.
TEST_F(Walk, ASeekToTheArchiveThatFailsIsReported) {
  Archive a;
  a.members = {Stored("a.txt", "alpha")};
  struct Case {
    DWORD offset;
    bool closeFirst;
    int message;
  } cases[] = {
      {0xFFFFFFFF, false, 28}, // -1 is the failure result, never a place
      {0, true, 28},           // the handle is not open
      {0x80000000, false, 27}, // a place far past the end: nothing to read
  };
  for (const Case &c : cases) {
    WriteHostFile(Host("SFX.EXE"), a.Build());
    g_archiveFile = DosOpen("C:\\SFX.EXE", OPEN_RAW);
    ASSERT_NE(g_archiveFile, -1);
    if (c.closeFirst) {
      // g_archiveFile keeps the number of the closed handle, which is what makes the seek fail.
      DosClose(g_archiveFile);
    }
    g_stubHeader.archiveOffset = c.offset;
    winsys::testing::ClearTranscript();
    EXPECT_EQ(ExtractAll(), 2) << c.offset;
    // In the case that closed the handle beforehand there is nothing left to close, and closing
    // the number twice is avoided.
    if (!c.closeFirst) {
      DosClose(g_archiveFile);
    }
    g_archiveFile = 0;
    const std::string text =
        c.message == 28 ? Message(28) : Message(27, "C:\\SFX.EXE");
    EXPECT_NE(winsys::testing::Transcript().find("text:\n" + text + "\n"),
              std::string::npos)
        << winsys::testing::Transcript();
    // The error comes before any member is read, so not even the target folder has been made.
    EXPECT_FALSE(Exists("OUT"));
  }
}

TEST_F(Walk, AnUnsupportedMethodLeavesTheOldFile) {
  fs::create_directories(Host("OUT"));
  WriteHostFile(Host("OUT/m.txt"), "previous contents");
  // With overwriting on there is no question that could keep the old file. It survives only
  // because the method is refused before the target is replaced.
  g_overwriteSilently = 2;
  Archive a;
  Member m = Stored("m.txt", "imploded data");
  m.method = 6;
  a.members = {Stored("first.txt", "first"), m, Stored("never.txt", "x")};
  const RunResult r = Run(a);
  EXPECT_EQ(r.code, 2);
  ASSERT_EQ(r.boxes.size(), 1u);
  EXPECT_EQ(r.boxes[0].text, Message(20));
  EXPECT_EQ(Read("OUT/m.txt"), "previous contents");
  EXPECT_EQ(Read("OUT/first.txt"), "first");
  EXPECT_FALSE(Exists("OUT/never.txt"));
}

TEST_F(Walk, ACrcMismatchLeavesNoFile) {
  Archive a;
  Member m = Stored("bad.txt", "contents");
  // The automatic CRC has to be off, or Build would ignore the crc field and write the right
  // value.
  m.autoCrc = false;
  m.crc = 0x0BADF00D;
  a.members = {m, Stored("never.txt", "x")};
  const RunResult r = Run(a);
  EXPECT_EQ(r.code, 2);
  ASSERT_EQ(r.boxes.size(), 1u);
  char expected[300];
  // The message names both values in eight lower-case hex digits: first the CRC found in the data,
  // then the one from the header.
  std::snprintf(expected, sizeof expected,
                "ZIP damaged: file C:\\OUT\\bad.txt: Bad CRC %08x (should be "
                "0badf00d).  Possible cause: file transfer error.",
                static_cast<unsigned>(Crc("contents")));
  EXPECT_EQ(r.boxes[0].text, expected);
  // All bytes were written before the mismatch could be known, so the finished file has to be
  // taken away again. The folder stays.
  EXPECT_EQ(Tree(), std::vector<std::string>{"OUT/"});
}

// A member is good only at its declared size and with its CRC; whatever
// else comes of it, the file that stood at its name stays as it was, and
// no byte past the declared size is written.
TEST_F(Walk, AMemberThatFailsLeavesWhatStoodThere) {
  const std::string zeros(200000, '\0');
  struct Case {
    const char *what;
    Member member;
    DWORD declared;    // the header's uncompressed size
    DWORD mostWritten; // bytes counted for the meter at most
    bool good;
  };
  // Takes the member by value and changes only the size written to the headers. data, plain and
  // the CRC go on describing the real contents, so the size is the only thing wrong.
  const auto declare = [](Member m, DWORD size) {
    m.autoUncompressedSize = false;
    m.uncompressedSizeField = size;
    return m;
  };
  Member wrongCrc = Stored("m.txt", "contents");
  wrongCrc.autoCrc = false;
  wrongCrc.crc = 0x0BADF00D;
  const Case cases[] = {
      {"exact", Deflated("m.txt", Lorem(9000), root_), 9000, 9000, true},
      {"more inflated than declared",
       declare(Deflated("m.txt", zeros, root_), 1000), 1000, 1000, false},
      {"more stored than declared",
       declare(Stored("m.txt", Noise(5000, 3)), 3000), 3000, 3000, false},
      {"inflated short of the declared size",
       declare(Deflated("m.txt", Lorem(300), root_), 10000000), 10000000, 0,
       false},
      {"stored short of the declared size",
       declare(Stored("m.txt", Noise(300, 4)), 10000000), 10000000, 0, false},
      {"wrong CRC", wrongCrc, 8, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    fs::remove_all(Host("OUT"), ignored);
    fs::create_directories(Host("OUT"));
    WriteHostFile(Host("OUT/m.txt"), "previous contents");
    // A value other than 0 turns the question off, so keeping the previous contents is the work of
    // the failure handling and not of an answer.
    g_overwriteSilently = 1;
    Archive a;
    a.members = {c.member, Stored("after.txt", "after")};
    const RunResult r = Run(a);
    // Only full buffers are counted. 300 bytes never fill one, so the two short members must leave
    // 0 even though the headers declare 10,000,000.
    EXPECT_LE(r.bytesWritten, c.mostWritten);
    if (c.good) {
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(Read("OUT/m.txt"), c.member.plain);
      continue;
    }
    EXPECT_EQ(r.code, 2);
    ASSERT_EQ(r.boxes.size(), 1u);
    // A wrong size is reported with the same message as a wrong CRC, so one check of its beginning
    // serves all the failing cases.
    EXPECT_EQ(
        r.boxes[0].text.rfind("ZIP damaged: file C:\\OUT\\m.txt: Bad CRC ", 0),
        0u)
        << r.boxes[0].text;
    EXPECT_EQ(Read("OUT/m.txt"), "previous contents");
    // The list would also show a leftover helper file. after.txt is missing from it because the
    // run stops at the failed member.
    EXPECT_EQ(Tree(), (std::vector<std::string>{"OUT/", "OUT/m.txt"}));
  }
}

TEST_F(Walk, ADamagedDeflateStreamEndsAndIsReportedByItsCrc) {
  Archive a;
  Member m = Deflated("broken.txt", Lorem(20000), root_);
  // plain is left whole, so the header's size and CRC still describe all 20,000 bytes, while the
  // compressed size follows the halved data.
  m.data = m.data.substr(0, m.data.size() / 2); // the stream stops early
  m.data[3] = static_cast<char>(m.data[3] ^ 0x55);
  a.members = {m};
  const RunResult r = Run(a);
  EXPECT_EQ(r.code, 2);
  ASSERT_EQ(r.boxes.size(), 1u);
  // Only the beginning is compared, because the CRC in the rest depends on what the decoder made
  // of the damaged bytes.
  EXPECT_EQ(r.boxes[0].text.rfind("ZIP damaged: file C:\\OUT\\broken.txt: ", 0),
            0u)
      << r.boxes[0].text;
}

// The message names the folder that failed, not the member. In the second case that is "b", whose
// parent is a file; the last part, c.txt, is not a folder and does not appear.
TEST_F(Walk, FoldersThatCannotBeMadeAreNamed) {
  struct Case {
    const char *folder;
    const char *member;
    const char *failed;
  } cases[] = {
      {"Q:\\OUT", "f.txt", "Q:\\OUT"}, // a drive that is not there
      {"C:\\OUT", "file/b/c.txt", "C:\\OUT\\file\\b"}, // below a file
  };
  for (const Case &c : cases) {
    std::error_code ignored;
    fs::remove_all(Host("OUT"), ignored);
    fs::create_directories(Host("OUT"));
    WriteHostFile(Host("OUT/file"), "a file, not a folder");
    std::strcpy(g_unzipFolder, c.folder);
    Archive a;
    a.members = {Stored(c.member, "x")};
    const RunResult r = Run(a);
    EXPECT_EQ(r.code, 2) << c.member;
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].text, "Could not create \"" + std::string(c.failed) +
                                   "\" - aborting unzip operation");
  }
}

// Here the file stands exactly where the folder should be. The name exists already, so making the
// folder reports nothing, and the error comes from creating the member and names its full path.
TEST_F(Walk, AFileWhereAFolderIsNeededStopsTheMembersCreate) {
  fs::create_directories(Host("OUT"));
  WriteHostFile(Host("OUT/file"), "a file, not a folder");
  Archive a;
  a.members = {Stored("file/c.txt", "x")};
  const RunResult r = Run(a);
  EXPECT_EQ(r.code, 2);
  ASSERT_EQ(r.boxes.size(), 1u);
  EXPECT_EQ(r.boxes[0].text, Message(19, "C:\\OUT\\file\\c.txt"));
  EXPECT_EQ(Read("OUT/file"), "a file, not a folder");
}

// Both limits give one message with a reason added. In the second case "C:\OUT\SUB\" has 11
// characters, and 11 + 254 = 265 is too long although the name by itself is accepted.
TEST_F(Walk, OverLongNamesAreRefusedWithThePathCutToFit) {
  struct Case {
    std::size_t nameLength;
    const char *folder;
    const char *hostFolder;
  } cases[] = {
      {300, "C:\\OUT", "OUT"},          // the name alone does not fit
      {254, "C:\\OUT\\SUB", "OUT/SUB"}, // the joined path does not
  };
  for (const Case &c : cases) {
    // Each case has its own folder, so first.txt of the second run does not collide with that of
    // the first and no overwrite question appears.
    std::strcpy(g_unzipFolder, c.folder);
    const std::string name(c.nameLength, 'n');
    Archive a;
    a.members = {Stored("first.txt", "first"), Stored(name, "x"),
                 Stored("never.txt", "x")};
    const RunResult r = Run(a);
    EXPECT_EQ(r.code, 2);
    ASSERT_EQ(r.boxes.size(), 1u);
    // The start of the path (its end was cut), and the reason.
    const std::string path = (std::string(c.folder) + "\\" + name).substr(0, 60);
    // The message holds the first 60 characters of the path followed by three dots, then a blank
    // line and the reason.
    EXPECT_EQ(r.boxes[0].text,
              Message(19, path + "...") +
                  "\n\nThe path is too long.");
    EXPECT_EQ(Read(std::string(c.hostFolder) + "/first.txt"), "first");
    EXPECT_FALSE(Exists(std::string(c.hostFolder) + "/never.txt"));
  }
}

TEST_F(Walk, PathsUpToTheFileLayersLimitAreWritten) {
  // The file layer takes paths of up to 260 characters; one of 261 still
  // fits the target buffer, and its create fails by name.
  const std::string fits(PATH_MAX_TEXT - 7, 'n'); // "C:\OUT\" is 7
  // The names have 253 and 254 characters. Both are within the 255 bytes Linux file systems
  // commonly allow for one name, so the refusal of the second comes from the path limit and not
  // from the host.
  const std::string over = fits + "o";
  Archive a;
  a.members = {Stored(fits, "fits"), Stored(over, "over")};
  const RunResult r = Run(a);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(Read("OUT/" + fits), "fits");
  ASSERT_EQ(r.boxes.size(), 1u);
  EXPECT_EQ(r.boxes[0].text, Message(19, "C:\\OUT\\" + over));
}

TEST_F(Walk, AFullDiskNamesTheTargetAndClosesIt) {
  Archive a;
  a.members = {Stored("first.txt", "first"),
               Deflated("big.txt", Lorem(50000), root_)};
  // The first member's single write succeeds; the big one's third is short.
  posixdos::ShortTransfer(posixdos::Call::kWrite, 3);
  const RunResult r = Run(a);
  EXPECT_EQ(r.code, 2);
  ASSERT_EQ(r.boxes.size(), 1u);
  EXPECT_EQ(r.boxes[0].text,
            "Error writing to C:\\OUT\\big.txt.  Possible cause: disk full.");
  // A full disk costs only the member being written: the finished one stays, the partial one is
  // removed, and its handle is closed.
  EXPECT_EQ(Read("OUT/first.txt"), "first");
  EXPECT_FALSE(Exists("OUT/big.txt"));
  EXPECT_EQ(Tree(), (std::vector<std::string>{"OUT/", "OUT/first.txt"}));
  EXPECT_EQ(r.outputFileAfter, 0);
}

// A failing read gets the same message as an archive that ends too early. The target was already
// open by then, so it has to be closed and removed.
TEST_F(Walk, AReadErrorInsideMemberDataNamesTheProgramsOwnFile) {
  Archive a;
  a.members = {Stored("data.bin", Noise(10000, 9))};
  // Reads: signature, header, name, then the member's data.
  posixdos::FailCall(posixdos::Call::kRead, 5);
  const RunResult r = Run(a);
  EXPECT_EQ(r.code, 2);
  ASSERT_EQ(r.boxes.size(), 1u);
  EXPECT_EQ(r.boxes[0].text, Message(27, "C:\\SFX.EXE"));
  EXPECT_EQ(Tree(), std::vector<std::string>{"OUT/"}) << "nothing stays";
}

// A clean run first counts the calls of each kind. Then the archive is extracted again and again,
// with one call failing each time, until each counted call has been the failing one.
TEST_F(Walk, EveryFailingCallOfARunEndsCleanly) {
  Archive a;
  a.members = {Stored("a.txt", "alpha"), Directory("d/"),
               Deflated("d/b.txt", Lorem(9000), root_),
               Stored("c.txt", Noise(3000, 4))};
  const Bytes bytes = a.Build();
  // Starts the file layer afresh for each run, so that the nth call is the same one as in the
  // clean run. The drive and the long names have to be set again after the reset.
  const auto restart = [this] {
    posixdos::Reset();
    ASSERT_TRUE(posixdos::MapDrive('C', root_.string()));
    posixdos::SetLongNames(true);
  };
  restart();
  // Must come before the table below, whose counts are read from this run.
  ASSERT_EQ(Run(bytes).code, 0);
  struct Case {
    posixdos::Call call;
    // Opens begin at 2 because the first one is Run's own open of SFX.EXE. If that failed, Run
    // would return before ExtractAll was called.
    long first; // the archive's own open comes before the run
    long count;
  } cases[] = {
      {posixdos::Call::kRead, 1, posixdos::CallCount(posixdos::Call::kRead)},
      {posixdos::Call::kWrite, 1, posixdos::CallCount(posixdos::Call::kWrite)},
      {posixdos::Call::kOpen, 2, posixdos::CallCount(posixdos::Call::kOpen)},
  };
  for (const Case &c : cases) {
    // Makes sure the loop below runs at least once; a count of zero would otherwise let the case
    // pass without testing anything.
    ASSERT_GT(c.count, c.first - 1);
    for (long n = c.first; n <= c.count; ++n) {
      SCOPED_TRACE("call " + std::to_string(static_cast<int>(c.call)) +
                   " number " + std::to_string(n));
      std::error_code ignored;
      fs::remove_all(Host("OUT"), ignored);
      restart();
      posixdos::FailCall(c.call, n);
      const RunResult r = Run(bytes);
      EXPECT_EQ(r.code, 2);
      ASSERT_EQ(r.boxes.size(), 1u);
      const std::string &text = r.boxes[0].text;
      // The failing call decides the message: reads blame the program's own file, writes and
      // creates name a target below the folder. Which target depends on n, so those two compare
      // only the beginning.
      switch (c.call) {
      case posixdos::Call::kRead:
        EXPECT_EQ(text, Message(27, "C:\\SFX.EXE"));
        break;
      case posixdos::Call::kWrite:
        EXPECT_EQ(text.rfind("Error writing to C:\\OUT\\", 0), 0u) << text;
        break;
      case posixdos::Call::kOpen:
        EXPECT_EQ(text.rfind("Can't create output file: C:\\OUT\\", 0), 0u)
            << text;
        break;
      }
      EXPECT_EQ(r.outputFileAfter, 0);
      EXPECT_FALSE(r.busyAfter);
    }
  }
}

// The space and the plus sign become underscores and the base is cut to eight characters: "my
// file+1" turns into "MY_FILE_", losing its ninth.
TEST_F(Walk, ShortNamesWithoutLongNameSupport) {
  struct Case {
    bool longNames;
    const char *expected;
  } cases[] = {{true, "OUT/my file+1.txt"}, {false, "OUT/MY_FILE_.TXT"}};
  for (const Case &c : cases) {
    std::error_code ignored;
    fs::remove_all(Host("OUT"), ignored);
    posixdos::SetLongNames(c.longNames);
    Archive a;
    a.members = {Stored("my file+1.txt", "odd")};
    const RunResult r = Run(a);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(Read(c.expected), "odd") << c.expected;
  }
}

// Code-page-437 characters that ANSI lacks: with long names every call of
// a member (folders, lookups, the create) gets the same OEM bytes, and the
// host name keeps them; messages and the status line show the ANSI form.
// Without long names the short-name rules apply as they always did.
TEST_F(Walk, NamesWithoutAnAnsiFormKeepEveryCharacter) {
  struct Case {
    const char *name; // OEM bytes as stored
    bool longNames;
    const char *onDisk; // UTF-8, below the host folder of C:
    const char *status; // the status line, ANSI shown as UTF-8
  } cases[] = {
      {"\xE8\xE3/one.txt", true, "OUT/\u03A6\u03C0/one.txt",
       "Unzipping one.txt"},
      {"\xC9.txt", true, "OUT/\u2554.txt", "Unzipping +.txt"},
      {"d\xE8/s\xE3/f\xEA.txt", true, "OUT/d\u03A6/s\u03C0/f\u03A9.txt",
       "Unzipping fO.txt"},
      {"caf\x82/\x84\xE1.txt", true, "OUT/caf\u00E9/\u00E4\u00DF.txt",
       "Unzipping \u00E4\u00DF.txt"},
      {"\xE8\xE3/one.txt", false, "OUT/FP/ONE.TXT", "Unzipping one.txt"},
      {"\xC9.txt", false, "OUT/_.TXT", "Unzipping _.txt"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.onDisk));
    std::error_code ignored;
    fs::remove_all(Host("OUT"), ignored);
    posixdos::SetLongNames(c.longNames);
    winsys::testing::Reset();
    HWND status = winsys::testing::CreateControl("STATIC", ID_STATUS, 200, 20);
    ASSERT_NE(status, nullptr);
    // The status line is only shown when there is a dialog that holds the control, and r.status is
    // filled from what was shown there.
    g_hDlg = GetParent(status);
    Archive a;
    a.members = {Stored(c.name, "payload")};
    const RunResult r = Run(a);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.boxes.empty()) << r.boxes[0].text;
    EXPECT_EQ(r.filesUnzipped, 1);
    EXPECT_EQ(Read(c.onDisk), "payload");
    // Searched for and not compared as a whole, since the run may show other status lines as well.
    EXPECT_NE(std::find(r.status.begin(), r.status.end(), c.status),
              r.status.end());
  }
}

// Look-alike names (both ANSI forms are '+') are two files with long names;
// without them the short-name rules join them, as DOS did.
TEST_F(Walk, LookAlikeNamesStayApartWithOverwritingOn) {
  struct Case {
    bool longNames;
    std::vector<std::string> tree;
  } cases[] = {
      {true, {"OUT/", "OUT/\u2554.txt", "OUT/\u2557.txt"}},
      {false, {"OUT/", "OUT/_.TXT"}},
  };
  for (const Case &c : cases) {
    std::error_code ignored;
    fs::remove_all(Host("OUT"), ignored);
    posixdos::SetLongNames(c.longNames);
    // With overwriting on, mixing the two names up would lose the first file without any question,
    // and only the tree and the contents would show it.
    g_overwriteSilently = 1;
    Archive a;
    a.members = {Stored("\xC9.txt", "first"), Stored("\xBB.txt", "second")};
    const RunResult r = Run(a);
    EXPECT_EQ(r.code, 0);
    // Two in both cases: without long names the second member replaces the first, but it is still
    // written and counted.
    EXPECT_EQ(r.filesUnzipped, 2);
    EXPECT_EQ(Join(Tree()), Join(c.tree));
    if (c.longNames) {
      EXPECT_EQ(Read("OUT/\u2554.txt"), "first");
      EXPECT_EQ(Read("OUT/\u2557.txt"), "second");
    } else {
      EXPECT_EQ(Read("OUT/_.TXT"), "second");
    }
  }
}

// Asked about an existing file of such a name, the question shows the ANSI
// form while the lookup found the file under its own name.
TEST_F(Walk, TheOverwriteQuestionFindsTheFileByItsOwnName) {
  fs::create_directories(Host("OUT"));
  WriteHostFile(Host("OUT/\u2554.txt"), "old");
  Answers("Yes\n");
  Archive a;
  a.members = {Stored("\xC9.txt", "new")};
  const RunResult r = Run(a);
  EXPECT_EQ(r.code, 0);
  ASSERT_EQ(r.boxes.size(), 1u);
  EXPECT_EQ(r.boxes[0].text,
            "File C:\\OUT\\+.txt already exists.  Overwrite file?");
  EXPECT_EQ(Read("OUT/\u2554.txt"), "new");
  // One file in the tree shows that the answer replaced the existing one and that no second file
  // named "+.txt" was made from the form shown in the question.
  EXPECT_EQ(Join(Tree()), Join({"OUT/", "OUT/\u2554.txt"}));
}

// ---- Execute bits recorded by a Unix writer ------------------------------

Member Recorded(const Bytes &name, const Bytes &data, WORD madeBy, DWORD mode) {
  Member m = Stored(name, data);
  m.madeBy = madeBy;
  // The mode belongs in the upper 16 bits: 0100755 is 0x81ED, which gives 0x81ED0000.
  m.externalAttributes = mode << 16;
  return m;
}

// lstat looks at a link itself and not at its target. The mask drops the file type, and a missing
// file gives 0, which matches none of the expected modes.
mode_t ModeOf(const fs::path &path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class ExecuteBits : public ExtractFixture {
protected:
  void SetUp() override {
    ExtractFixture::SetUp();
    // With the mask fixed at 022 a new file gets 0644, so the expected modes do not depend on the
    // environment the tests run in.
    savedMask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(savedMask_);
    ExtractFixture::TearDown();
  }
  mode_t savedMask_ = 0;
};

// The high byte of madeBy must be 3 for the mode to count. Execute bits are then added to the 0644
// of a new file: for own.sh, 0100700 adds only the owner's bit, which gives 0744.
TEST_F(ExecuteBits, OnlyPlainFilesRecordedExecutableByUnixGetThem) {
  struct Case {
    const char *name;
    WORD madeBy;
    DWORD mode;
    mode_t expected;
  } cases[] = {
      {"tool.sh", 0x031E, 0100755, 0755},
      {"own.sh", 0x0314, 0100700, 0744},  // only the bits recorded
      {"wide.sh", 0x0314, 0100777, 0755}, // less the creation mask
      {"notype.sh", 0x0314, 0000755, 0755},
      {"plain.txt", 0x0314, 0100644, 0644},
      {"dos.bat", 0x0014, 0100755, 0644}, // made by DOS: no Unix mode
      {"ntfs.exe", 0x0A14, 0100755, 0644},
      {"link", 0x0314, 0120777, 0644}, // a link's text is a plain file here
      {"sub/deep/run", 0x0314, 0100755, 0755},
  };
  Archive a;
  for (const Case &c : cases) {
    // All the cases go into one archive and one run, so the mode of one member must not carry over
    // to the next.
    a.members.push_back(Recorded(c.name, "#!/bin/sh\n", c.madeBy, c.mode));
  }
  const RunResult r = Run(a);
  ASSERT_EQ(r.code, 0);
  for (const Case &c : cases) {
    EXPECT_EQ(ModeOf(Host(std::string("OUT/") + c.name)), c.expected) << c.name;
  }
}

// Four files must keep their modes: one declined, one the archive has no data for, and one outside
// the folder that is named both through a link and by a path with "..". written.sh shows that the
// bits are applied in the same run.
TEST_F(ExecuteBits, FilesThisRunDidNotWriteKeepTheirMode) {
  fs::create_directories(Host("OUT"));
  WriteHostFile(Host("OUT/kept.sh"), "old");
  ::chmod(Host("OUT/kept.sh").c_str(), 0640);
  WriteHostFile(Host("OUT/bystander"), "not in the archive");
  ::chmod(Host("OUT/bystander").c_str(), 0600);
  WriteHostFile(Host("outside"), "above the folder");
  ::chmod(Host("outside").c_str(), 0600);
  // If the link were followed, the change would land on the file outside, whose mode is checked at
  // the end.
  fs::create_symlink(Host("outside"), Host("OUT/link.sh"));
  Answers("No\n"); // keep kept.sh
  Archive a;
  a.members = {Recorded("kept.sh", "new", 0x0314, 0100755),
               Recorded("written.sh", "new", 0x0314, 0100755)};
  Bytes bytes = a.Build();
  // Central entries with no local entry of theirs: one for a file in the
  // folder, one through a link, one that leads out of it.
  Archive extra;
  extra.members = {Recorded("bystander", "", 0x0314, 0100755),
                   Recorded("link.sh", "", 0x0314, 0100755),
                   Recorded("../outside", "", 0x0314, 0100755)};
  const Bytes more = extra.Build();
  const std::size_t centralAt = bytes.find("PK\x01\x02");
  const std::size_t moreCentral = more.find("PK\x01\x02");
  const std::size_t moreEnd = more.find("PK\x05\x06");
  // Puts the three foreign central entries in front of the archive's own ones. The local headers
  // of the second archive are left behind, so nothing with these names is extracted.
  bytes.insert(centralAt, more.substr(moreCentral, moreEnd - moreCentral));
  const RunResult r = Run(bytes);
  ASSERT_EQ(r.code, 0);
  ASSERT_EQ(r.boxes.size(), 1u);
  EXPECT_EQ(Read("OUT/kept.sh"), "old");
  EXPECT_EQ(ModeOf(Host("OUT/kept.sh")), 0640);
  EXPECT_EQ(ModeOf(Host("OUT/written.sh")), 0755);
  EXPECT_EQ(ModeOf(Host("OUT/bystander")), 0600);
  EXPECT_EQ(ModeOf(Host("outside")), 0600);
}

// The central directory knows only the long name, but the file was created as INSTALL_.SH: the
// space becomes an underscore and the base is cut to eight characters. The bits have to reach the
// file under that name.
TEST_F(ExecuteBits, WithoutLongNamesTheShortNameGetsThem) {
  posixdos::SetLongNames(false);
  Archive a;
  a.members = {Recorded("install script.sh", "x", 0x0314, 0100755)};
  const RunResult r = Run(a);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(ModeOf(Host("OUT/INSTALL_.SH")), 0755);
}

} // namespace
} // namespace extracttest
