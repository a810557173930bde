// The checks of the program's own file: the image CRC over a prefix read in
// pieces, the marker search, and the end record's signature.
#include "image_test_support.h"

#include "platform/posix/kernel/testing.h"

#include <cstring>
#include <fstream>

namespace {

using imagetest::Bytes;

// A marker of our own: the check must look for the record it is given.
const BYTE kMarker[8] = {'T', 'e', 's', 't', 0x01, 'M', 'k', 0x02};

StubHeader TestHeader() {
  StubHeader h{};
  std::memcpy(h.marker, kMarker, sizeof kMarker);
  return h;
}

// A prefix of 'length' pseudo-random bytes free of the marker, with the
// record at 'recordAt' and its CRC field filled with the right value (or
// 'crcOverride'). Returns the expected CRC.
struct Prefix {
  Bytes data;
  DWORD crc;
};

Prefix MakePrefix(std::size_t length, std::size_t recordAt) {
  Prefix p;
  p.data.resize(length);
  std::uint32_t seed = 12345;
  for (auto &b : p.data) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<BYTE>(seed >> 16);
    if (b == kMarker[0]) {
      b = 0; // keeps accidental markers out
    }
  }
  for (std::size_t i = 0; i < 8 && recordAt + i < length; ++i) {
    p.data[recordAt + i] = kMarker[i];
  }
  Bytes zeroed = p.data;
  for (std::size_t i = 8; i < 12 && recordAt + i < length; ++i) {
    zeroed[recordAt + i] = 0;
  }
  p.crc = imagetest::ReferenceCrc(zeroed);
  for (std::size_t i = 8; i < 12 && recordAt + i < length; ++i) {
    p.data[recordAt + i] =
        static_cast<BYTE>(p.crc >> (8 * (i - 8))); // the stored field
  }
  return p;
}

class ImageCrc : public imagetest::DriveC {
protected:
  int Verify(DWORD length, DWORD crc) {
    const volatile StubHeader header = TestHeader();
    return Catch(&g_abortFrame, [&] { VerifyImageCrc(length, crc, &header); });
  }
};

TEST_F(ImageCrc, IntactPrefixPassesWhereverTheRecordLies) {
  // Pieces are 32 KB: records and CRC fields across the piece boundaries,
  // and prefixes far beyond 16-bit lengths.
  struct Case {
    std::size_t length, recordAt;
  } cases[] = {
      {100, 0},
      {100, 40},
      {20, 8},
      {8, 0},
      {70000, 123},
      {70000, 32768 - 4},
      {70000, 32768 - 8},
      {70000, 32768 - 10},
      {70000, 32768 - 7},
      {70000, 32768 - 1},
      {70000, 65536 - 9},
      {65536, 65536 - 12},
      {32768, 32768 - 12},
      {200000, 150001},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "length " << c.length << " record " << c.recordAt);
    const Prefix p = MakePrefix(c.length, c.recordAt);
    Bytes file = p.data;
    file.insert(file.end(), {'P', 'K', 3, 4, 9, 9}); // the archive follows
    OpenAsOwnFile(file);
    const unsigned liveBefore = TestLiveBlocks();
    EXPECT_EQ(Verify(static_cast<DWORD>(c.length), p.crc), 0);
    imagetest::ExpectNoBox();
    EXPECT_EQ(TestLiveBlocks(), liveBefore);
    DosClose(g_archiveFile);
    g_archiveFile = 0;
  }
}

TEST_F(ImageCrc, DamageIsHeaderCorrupt) {
  const std::size_t kLength = 70000, kRecord = 40000;
  const Prefix good = MakePrefix(kLength, kRecord);
  struct Case {
    const char *name;
    std::size_t changeAt; // byte flipped, or SIZE_MAX
    DWORD length;
    DWORD crc;
  } cases[] = {
      {"byte in the first piece", 5, kLength, good.crc},
      {"byte in the last piece", kLength - 1, kLength, good.crc},
      {"byte in the record after its CRC field", kRecord + 14, kLength,
       good.crc},
      {"a marker byte: no record found", kRecord + 2, kLength, good.crc},
      {"stored CRC differs", SIZE_MAX, kLength, good.crc ^ 1},
      {"prefix longer than the file", SIZE_MAX, kLength + 10, good.crc},
      {"prefix of 0 bytes", SIZE_MAX, 0, good.crc},
      {"prefix shorter than a marker", SIZE_MAX, 7, good.crc},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = good.data;
    if (c.changeAt != SIZE_MAX) {
      file[c.changeAt] ^= 0x20;
    }
    OpenAsOwnFile(file);
    const unsigned liveBefore = TestLiveBlocks();
    EXPECT_EQ(Verify(c.length, c.crc), 2);
    imagetest::ExpectOneBox(TEXT_HEADER_CORRUPT);
    // The prefix buffer is given back as the unwind passes.
    EXPECT_EQ(TestLiveBlocks(), liveBefore);
    DosClose(g_archiveFile);
    g_archiveFile = 0;
  }
}

TEST_F(ImageCrc, TheFirstMarkerIsTheRecord) {
  const std::size_t kLength = 50000, kRecord = 30000;
  // A copy before the record: its 4 bytes after it are taken as the CRC
  // field, so the check fails although the builder sealed the record.
  Prefix before = MakePrefix(kLength, kRecord);
  std::memcpy(&before.data[1000], kMarker, 8);
  {
    Bytes zeroed = before.data;
    std::memset(&zeroed[kRecord + 8], 0, 4);
    const DWORD sealed = imagetest::ReferenceCrc(zeroed);
    std::memcpy(&before.data[kRecord + 8], &sealed, 4);
    OpenAsOwnFile(before.data, "before.bin");
    EXPECT_EQ(Verify(kLength, sealed), 2);
    DosClose(g_archiveFile);
    g_archiveFile = 0;
  }
  // Copies after the record are plain data, one across a piece boundary.
  Prefix after = MakePrefix(kLength, kRecord);
  std::memcpy(&after.data[kRecord + 20], kMarker, 8);
  std::memcpy(&after.data[32768 - 3], kMarker, 8);
  Bytes zeroed = after.data;
  std::memset(&zeroed[kRecord + 8], 0, 4);
  OpenAsOwnFile(after.data, "after.bin");
  EXPECT_EQ(Verify(kLength, imagetest::ReferenceCrc(zeroed)), 0);
}

TEST_F(ImageCrc, NoMemoryForThePrefixIsHeaderCorrupt) {
  const Prefix p = MakePrefix(1000, 10);
  OpenAsOwnFile(p.data);
  TestFailAllocation(1);
  EXPECT_EQ(Verify(1000, p.crc), 2);
  TestFailAllocation(0);
  EXPECT_EQ(Verify(1000, p.crc), 0);
}

TEST_F(ImageCrc, FailedReadIsHeaderCorrupt) {
  const Prefix p = MakePrefix(70000, 10);
  OpenAsOwnFile(p.data);
  for (long n : {1L, 2L, 3L}) {
    SCOPED_TRACE(n);
    posixdos::FailCall(posixdos::Call::kRead,
                       posixdos::CallCount(posixdos::Call::kRead) + n);
    EXPECT_EQ(Verify(70000, p.crc), 2);
    posixdos::ClearFaults();
    posixdos::ShortTransfer(posixdos::Call::kRead,
                            posixdos::CallCount(posixdos::Call::kRead) + n);
    EXPECT_EQ(Verify(70000, p.crc), 2);
    posixdos::ClearFaults();
  }
}

// A Windows image's checksum and certificate-table entry count as zero, so
// that signing the finished file keeps its CRC; every other header byte
// counts, and so do those bytes in a file that is no PE image.
TEST_F(ImageCrc, SigningFieldsOfAWindowsImageAreLeftOut) {
  constexpr std::size_t kPe = 0x80;
  struct Case {
    const char *name;
    WORD magic;            // 0x10B PE32, 0x20B PE32+
    std::size_t directory; // the data directory's offset in the optional
  } cases[] = {{"PE32", 0x10B, 96}, {"PE32+", 0x20B, 112}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Prefix p = MakePrefix(70000, 40000);
    Bytes &d = p.data;
    d[0] = 'M';
    d[1] = 'Z';
    std::memset(&d[0x3C], 0, 4);
    d[0x3C] = kPe;
    std::memcpy(&d[kPe], "PE\0\0", 4);
    const std::size_t optional = kPe + 24;
    d[optional] = static_cast<BYTE>(c.magic);
    d[optional + 1] = static_cast<BYTE>(c.magic >> 8);
    const std::size_t directory = optional + c.directory;
    std::memset(&d[directory - 4], 0, 4);
    d[directory - 4] = 16; // NumberOfRvaAndSizes
    const std::size_t checksum = optional + 64;
    const std::size_t certificates = directory + 4 * 8;
    // Sealed with both fields as zero, then given values as signing would.
    Bytes zeroed = d;
    // Element by element: GCC 12 at -O3 takes memset on a copied vector for
    // a write past its end (a false -Warray-bounds).
    const auto zero = [&zeroed](std::size_t at, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i) {
        zeroed[at + i] = 0;
      }
    };
    zero(40008, 4);
    zero(checksum, 4);
    zero(certificates, 8);
    const DWORD sealed = imagetest::ReferenceCrc(zeroed);
    Bytes signedFile = d;
    std::memcpy(&signedFile[40008], &sealed, 4);
    for (std::size_t i = 0; i < 4; ++i) {
      signedFile[checksum + i] = static_cast<BYTE>(0xA1 + i);
    }
    for (std::size_t i = 0; i < 8; ++i) {
      signedFile[certificates + i] = static_cast<BYTE>(0xB1 + i);
    }
    OpenAsOwnFile(signedFile, "signed.exe");
    EXPECT_EQ(Verify(70000, sealed), 0);
    imagetest::ExpectNoBox();
    DosClose(g_archiveFile);
    // The bytes on either side of each field still count.
    for (std::size_t at :
         {checksum - 1, checksum + 4, certificates - 1, certificates + 8}) {
      SCOPED_TRACE(at);
      Bytes damaged = signedFile;
      damaged[at] ^= 0x40;
      OpenAsOwnFile(damaged, "damaged.exe");
      EXPECT_EQ(Verify(70000, sealed), 2);
      imagetest::ExpectOneBox(TEXT_HEADER_CORRUPT);
      DosClose(g_archiveFile);
    }
    // Without the PE signature the file is no Windows image: all counts.
    Bytes plain = signedFile;
    plain[kPe] = 'X';
    Bytes plainZeroed = plain;
    std::memset(&plainZeroed[40008], 0, 4);
    std::memset(&plainZeroed[checksum], 0, 4);
    std::memset(&plainZeroed[certificates], 0, 8);
    OpenAsOwnFile(plain, "plain.bin");
    EXPECT_EQ(Verify(70000, imagetest::ReferenceCrc(plainZeroed)), 2);
    imagetest::ExpectOneBox(TEXT_HEADER_CORRUPT);
    DosClose(g_archiveFile);
    g_archiveFile = 0;
  }
}

class EndRecord : public imagetest::DriveC {
protected:
  int Check(DWORD offset) {
    StubHeader h = imagetest::ReadStubHeader();
    h.endRecordOffset = offset;
    imagetest::WriteStubHeader(h);
    return Catch(&g_abortFrame, [] { CheckEndRecord(); });
  }
};

TEST_F(EndRecord, SignatureMustBeAtTheRecordedPlace) {
  Bytes file(300, 0x11);
  const BYTE sig[4] = {0x50, 0x4B, 0x05, 0x06};
  std::memcpy(&file[200], sig, 4);
  file.resize(222, 0); // a whole end record behind the signature
  OpenAsOwnFile(file);
  // GetMessageText needs the table; an unpacked one serves.
  if (g_messages == nullptr) {
    ASSERT_EQ(Catch(&g_abortFrame, [] { UnpackMessageTable(); }), 0);
  }
  EXPECT_EQ(Check(200), 0);
  imagetest::ExpectNoBox();
  // Moved either way, cut short inside the signature, past the end of the
  // file, beyond any seek.
  for (DWORD offset : {201u, 199u, 220u, 100000u, 0x80000000u}) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(Check(offset), 2);
    imagetest::ExpectOneBox(
        "ZIP is damaged or has been changed since it was created");
  }
  // In place, but wrong in its fourth byte alone: all four bytes count.
  DosClose(g_archiveFile);
  file[203] = 0x07;
  OpenAsOwnFile(file, "own7.bin");
  EXPECT_EQ(Check(200), 2);
  imagetest::ExpectOneBox(
      "ZIP is damaged or has been changed since it was created");
}

// With OPT_ZIP64 the record's 64-bit offset is the one checked; without
// it the 64-bit field is not read at all.
TEST_F(EndRecord, TheWideOffsetHoldsOnlyWhenMarked) {
  Bytes file(300, 0x11);
  const BYTE sig[4] = {0x50, 0x4B, 0x05, 0x06};
  std::memcpy(&file[200], sig, 4);
  OpenAsOwnFile(file, "own64.bin");
  if (g_messages == nullptr) {
    ASSERT_EQ(Catch(&g_abortFrame, [] { UnpackMessageTable(); }), 0);
  }
  struct Case {
    BYTE options;
    DWORD offset;
    std::uint64_t offset64;
    int code;
  };
  const Case cases[] = {
      {OPT_ZIP64, 100, 200, 0},
      {OPT_ZIP64, 200, 100, 2},
      {OPT_ZIP64, 200, (std::uint64_t{1} << 32) + 200, 2}, // no wrap to 200
      {OPT_ZIP64, 200, ~std::uint64_t{0}, 2},              // beyond any seek
      {0, 200, 100, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.offset64);
    StubHeader h = imagetest::ReadStubHeader();
    h.options = c.options;
    h.endRecordOffset = c.offset;
    h.endRecordOffset64 = c.offset64;
    imagetest::WriteStubHeader(h);
    EXPECT_EQ(Catch(&g_abortFrame, [] { CheckEndRecord(); }), c.code);
    if (c.code == 0) {
      imagetest::ExpectNoBox();
    } else {
      imagetest::ExpectOneBox(
          "ZIP is damaged or has been changed since it was created");
    }
  }
  StubHeader h = imagetest::ReadStubHeader();
  h.options = 0;
  h.endRecordOffset64 = 0;
  imagetest::WriteStubHeader(h);
}

class OwnFile : public imagetest::DriveC {
protected:
  void TearDown() override {
    g_ownPath[0] = '\0';
    DriveC::TearDown();
  }
};

TEST_F(OwnFile, OpensReadOnlyOrIsHeaderCorrupt) {
  std::ofstream(root_ + "/SELF.EXE") << "image";
  std::strcpy(g_ownPath, "C:\\SELF.EXE");
  ASSERT_EQ(Catch(&g_abortFrame, [] { OpenOwnFile(); }), 0);
  ASSERT_NE(g_archiveFile, -1);
  char b[8] = {};
  EXPECT_EQ(DosRead(g_archiveFile, b, 5), 5);
  EXPECT_EQ(DosWrite(g_archiveFile, "x", 1), -1); // read-only
  DosClose(g_archiveFile);
  g_archiveFile = 0;

  std::strcpy(g_ownPath, "C:\\GONE.EXE");
  EXPECT_EQ(Catch(&g_abortFrame, [] { OpenOwnFile(); }), 2);
  imagetest::ExpectOneBox(TEXT_HEADER_CORRUPT);
  EXPECT_EQ(posixdos::OpenHandleCount(), 0);
}

} // namespace
