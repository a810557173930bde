// Members and archives past the 32-bit limits: the sizes of a local
// header's ZIP64 field, its wider data descriptor, the ZIP64 end record and
// its locator, and every way such fields can be damaged.
#include "extract_fixture.h"

namespace extracttest {
namespace {

using Walk64 = ExtractFixture;

constexpr DWORD kInZip64 = 0xFFFFFFFF;

Bytes Pattern(std::size_t n, unsigned seed) {
  Bytes out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<char>((i * 131 + seed * 17 + (i >> 7)) & 0xFF);
  }
  return out;
}

// The ZIP64 field (0x0001) holding the values given, in order.
Bytes Zip64Field(std::initializer_list<std::uint64_t> values) {
  Bytes out;
  Put16(&out, 0x0001);
  Put16(&out, static_cast<unsigned>(8 * values.size()));
  for (std::uint64_t v : values) {
    Put64(&out, v);
  }
  return out;
}

Bytes OtherField() {
  Bytes out;
  Put16(&out, 0x5455); // a time stamp field, stepped over
  Put16(&out, 5);
  out += "\x01\x02\x03\x04\x05";
  return out;
}

// A stored member whose header sends both sizes, or only the compressed
// one, to its ZIP64 field.
Member Wide(const Bytes &name, const Bytes &data, bool bothSizes = true) {
  Member m = Stored(name, data);
  m.autoCompressedSize = false;
  m.compressedSizeField = kInZip64;
  if (bothSizes) {
    m.autoUncompressedSize = false;
    m.uncompressedSizeField = kInZip64;
    m.extra = OtherField() + Zip64Field({data.size(), data.size()});
  } else {
    m.extra = Zip64Field({data.size()}) + OtherField();
  }
  return m;
}

TEST_F(Walk64, SizesComeFromTheZip64FieldWhereTheHeaderAsks) {
  Archive a;
  Member both = Wide("both.bin", Pattern(5000, 1));
  Member one = Wide("one.txt", "compressed size only", false);
  Member described = Wide("described.bin", Pattern(3000, 2));
  described.descriptor = true;
  described.wideDescriptor = true; // 24 bytes: the walk must step over all
  // Sizes that fit stay in the header; a ZIP64 field there is not asked
  // for and does not count, whatever it holds.
  Member narrow = Stored("narrow.txt", "plain sizes");
  narrow.extra = Zip64Field({999999, 888888});
  a.members = {both, one, described, narrow, Stored("last.txt", "end")};
  // Python's and Info-ZIP's archives past the limits end like this.
  Bytes end64 = "PK\x06\x06";
  Put64(&end64, 44 + 4);
  end64 += Bytes(44 + 4, '\0');
  Bytes locator = "PK\x06\x07";
  locator += Bytes(16, '\0');
  a.beforeEnd = end64 + locator;
  const RunResult r = Run(a);
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.boxes.empty());
  EXPECT_EQ(r.filesUnzipped, 5u);
  EXPECT_EQ(Read("OUT/both.bin"), Pattern(5000, 1));
  EXPECT_EQ(Read("OUT/one.txt"), "compressed size only");
  EXPECT_EQ(Read("OUT/described.bin"), Pattern(3000, 2));
  EXPECT_EQ(Read("OUT/narrow.txt"), "plain sizes");
  EXPECT_EQ(Read("OUT/last.txt"), "end");
}

// Each damage ends the Unzip with its message, before the member's file
// exists or any byte past its data is written.
TEST_F(Walk64, DamagedZip64FieldsStopTheUnzip) {
  const std::string invalid = Message(22);
  const std::string reading = Message(27, "C:\\SFX.EXE");
  struct Case {
    const char *what;
    Bytes extra;
    std::string message; // empty: the member's CRC message
  };
  Bytes shortField;
  Put16(&shortField, 0x0001);
  Put16(&shortField, 8); // one value where both sizes are asked for
  Put64(&shortField, 4);
  Bytes cut = Zip64Field({4, 4});
  cut.resize(cut.size() - 3); // the field runs past the extra field's end
  const Case cases[] = {
      {"no ZIP64 field", OtherField(), invalid},
      {"a field too short for both sizes", shortField, invalid},
      {"a field cut by the extra field's end", cut, invalid},
      {"a size that overflows a seek", Zip64Field({4, ~std::uint64_t{0} - 1}),
       invalid},
      {"a size past the end of the archive",
       Zip64Field({4, std::uint64_t{1} << 40}), reading},
      {"an uncompressed size that lies", Zip64Field({3, 4}), ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Archive a;
    Member m = Wide("bad.bin", "data");
    m.extra = c.extra;
    a.members = {m, Stored("after.txt", "never reached")};
    const RunResult r = Run(a);
    EXPECT_EQ(r.code, 2);
    ASSERT_EQ(r.boxes.size(), 1u);
    if (c.message.empty()) {
      EXPECT_NE(r.boxes[0].text.find("Bad CRC"), std::string::npos);
    } else {
      EXPECT_EQ(r.boxes[0].text, c.message);
    }
    for (const std::string &left : Tree()) {
      EXPECT_EQ(left.back(), '/') << left << ": nothing is left behind";
    }
    std::filesystem::remove_all(Host("OUT"));
  }
}

TEST_F(Walk64, AZip64EndRecordBeyondAnySeekIsDamage) {
  Archive a;
  a.members = {Stored("a.txt", "a")};
  Bytes end64 = "PK\x06\x06";
  Put64(&end64, ~std::uint64_t{0});
  a.beforeEnd = end64;
  const RunResult r = Run(a);
  EXPECT_EQ(r.code, 2);
  ASSERT_EQ(r.boxes.size(), 1u);
  EXPECT_EQ(r.boxes[0].text, Message(22));
  EXPECT_EQ(Read("OUT/a.txt"), "a");
}

} // namespace
} // namespace extracttest
