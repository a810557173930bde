// The byte layer in file mode: member data read in 2,048-byte chunks and
// counted down, output written in 2,048-byte blocks with the CRC, the
// progress mark and the busy pump; read and write failures and the user's
// abort unwind, and the decoder's tables are released as they pass.
#include "inflate_support.h"

#include "image/image.h"
#include "platform/posix/dos/testing.h"
#include "platform/posix/kernel/testing.h"
#include "platform/winsys/testing.h"
#include "shell/shell.h"
#include "ui/ui.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using inflatetest::Bytes;

namespace {

class IoLayer : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/tv-io-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    posixdos::Reset();
    winsys::testing::Reset();
    ASSERT_TRUE(posixdos::MapDrive('C', root_.string()));
    BuildCrcTable();
    if (g_msgBuf == nullptr) {
      static char msgBuf[MSG_BUF_SIZE];
      g_msgBuf = msgBuf;
    }
    if (g_window == nullptr) {
      g_window = LocalAlloc(LMEM_ZEROINIT, WINDOW_BLOCK_SIZE);
    }
    if (g_messages == nullptr) {
      ASSERT_EQ(Catch(&g_abortFrame, [] { UnpackMessageTable(); }), 0);
    }
    savedIn_ = g_inBuf;
    savedOut_ = g_outBuf;
    g_inBuf = reinterpret_cast<HLOCAL>(inBuf_);
    g_outBuf = reinterpret_cast<HLOCAL>(outBuf_);
    lstrcpy(g_ownPath, "C:\\SETUP.EXE");
    lstrcpy(g_displayName, "C:\\OUT.BIN");
    g_bytesWritten = 0;
    g_progressMark = 0;
    g_memoryMode = 0;
    blocks_ = g_huftBlocksInUse;
  }
  void TearDown() override {
    posixdos::ClearFaults();
    for (HFILE *h : {&g_archiveFile, &g_outputFile}) {
      if (*h != 0 && *h != -1) {
        DosClose(*h);
      }
      *h = 0;
    }
    EXPECT_EQ(posixdos::OpenHandleCount(), 0);
    EXPECT_EQ(g_huftBlocksInUse, blocks_) << "tables left behind";
    g_memberCompressed = 0;
    g_inBuf = savedIn_;
    g_outBuf = savedOut_;
    g_hDlg = nullptr;
    g_meterShown = 0;
    posixdos::Reset();
    winsys::testing::Reset();
    fs::remove_all(root_);
  }

  // The member's data as the archive file, positioned at its start.
  void OpenMember(const Bytes &data) {
    std::ofstream(root_ / "archive.bin", std::ios::binary)
        .write(reinterpret_cast<const char *>(data.data()),
               static_cast<std::streamsize>(data.size()));
    g_archiveFile = DosOpen("C:\\archive.bin", OPEN_READ | OPEN_RAW);
    ASSERT_NE(g_archiveFile, -1);
    g_memberCompressed = static_cast<DWORD>(data.size());
    g_inCount = 0;
  }
  void OpenOutput() {
    g_outputFile = DosOpen("C:\\OUT.BIN", 0x8302, 0x180);
    g_outDue = 0xFFFFFFFF; // the layer alone: no declared size to hold
    g_outPassed = 0;
    ASSERT_NE(g_outputFile, -1);
    g_outPtr = outBuf_;
    g_outCount = 0;
    g_crc = 0xFFFFFFFF;
  }
  Bytes Output() {
    DosClose(g_outputFile);
    g_outputFile = 0;
    return inflatetest::ReadHostFile(root_ / "OUT.BIN");
  }
  // Places n bytes into the output buffer as the decoder's window would.
  void Emit(const Bytes &bytes) {
    std::memcpy(g_window, bytes.data(), bytes.size());
    ASSERT_EQ(FlushWindow(static_cast<WORD>(bytes.size())), 0);
  }

  fs::path root_;
  alignas(8) BYTE inBuf_[IO_BUFFER_SIZE] = {};
  alignas(8) BYTE outBuf_[IO_BUFFER_SIZE] = {};
  HLOCAL savedIn_ = nullptr;
  HLOCAL savedOut_ = nullptr;
  DWORD blocks_ = 0;
};

Bytes Pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) {
    b[i] = static_cast<std::uint8_t>(i * 13 + (i >> 9));
  }
  return b;
}

TEST_F(IoLayer, MemberDataIsReadInChunksAndCountedDown) {
  const Bytes data = Pattern(5000);
  OpenMember(data);
  Bytes got;
  WORD byte = 0x1234;
  std::vector<long> reads;
  std::vector<std::uint64_t> remaining;
  while (NextByte(&byte) != 0) {
    got.push_back(static_cast<std::uint8_t>(byte));
    if (got.size() == 1 || got.size() == 2049 || got.size() == 4097) {
      reads.push_back(posixdos::CallCount(posixdos::Call::kRead));
      remaining.push_back(g_memberCompressed); // a copy: packed
    }
  }
  EXPECT_EQ(got, data);
  EXPECT_EQ(reads, (std::vector<long>{1, 2, 3}));
  EXPECT_EQ(remaining, (std::vector<std::uint64_t>{2952, 904, 0}));
  EXPECT_EQ(g_memberCompressed, 0u);
  EXPECT_EQ(g_inCount, 0);
  // Used up: nothing more is read and the destination keeps its value.
  const long before = posixdos::CallCount(posixdos::Call::kRead);
  EXPECT_EQ(NextByte(&byte), 0);
  EXPECT_EQ(NextByte(&byte), 0);
  EXPECT_EQ(byte, data.back());
  EXPECT_EQ(posixdos::CallCount(posixdos::Call::kRead), before);
}

TEST_F(IoLayer, ShortReadNamesTheProgramsOwnFile) {
  OpenMember(Pattern(5000));
  posixdos::ShortTransfer(posixdos::Call::kRead, 2);
  WORD byte = 0;
  const int code = Catch(&g_abortFrame, [&] {
    while (NextByte(&byte) != 0) {
    }
  });
  EXPECT_EQ(code, 2);
  const std::string t = winsys::testing::Transcript();
  EXPECT_NE(t.find("Error reading C:\\SETUP.EXE.  Possible cause: bad disk or "
                   "file transfer error."),
            std::string::npos)
      << t;
}

TEST_F(IoLayer, FullBuffersAreCheckedWrittenCountedAndPumped) {
  OpenOutput();
  const Bytes data = Pattern(5000);
  const unsigned pumps = winsys::testing::PumpRounds();
  Emit(data);
  // Two full blocks went out; 904 bytes wait in the buffer.
  EXPECT_EQ(g_bytesWritten, 4096u);
  EXPECT_EQ(g_outCount, 904);
  EXPECT_EQ(winsys::testing::PumpRounds() - pumps, 2u);
  EXPECT_EQ(~g_crc, crc32(0, data.data(), 4096));
  EXPECT_EQ(g_outPtr, outBuf_ + 904);
  EXPECT_TRUE(std::equal(data.begin() + 4096, data.end(), outBuf_));
  // Whole chunks go out from the window itself, also after a partly full
  // buffer is topped up first: the bytes keep their order.
  const Bytes more = Pattern(7000);
  Emit(more);
  Bytes all = data;
  all.insert(all.end(), more.begin(), more.end());
  EXPECT_EQ(g_bytesWritten, 10240u);
  EXPECT_EQ(g_outCount, 1760);
  EXPECT_EQ(~g_crc, crc32(0, all.data(), 10240));
  EXPECT_TRUE(std::equal(all.begin() + 10240, all.end(), outBuf_));
  const Bytes written = Output();
  EXPECT_EQ(written, Bytes(all.begin(), all.begin() + 10240));
}

TEST_F(IoLayer, MeterFollowsEvery64KWritten) {
  RegisterMeterClass(nullptr); // 0 when an earlier test registered it
  const HWND meter = winsys::testing::CreateControl("Meter", ID_METER, 200, 20);
  ASSERT_NE(meter, nullptr);
  g_hDlg = GetParent(meter);
  StubHeader header = {};
  const volatile BYTE *from =
      reinterpret_cast<const volatile BYTE *>(&g_stubHeader);
  for (std::size_t i = 0; i < sizeof header; ++i) {
    reinterpret_cast<BYTE *>(&header)[i] = from[i];
  }
  const DWORD savedTotal = header.totalSize;
  g_stubHeader.totalSize = 200000;
  OpenOutput();
  SendMessage(meter, METER_SETPOS, 7, 0);
  g_meterShown = 1;
  const Bytes block = Pattern(2048);
  for (int i = 0; i < 31; ++i) {
    Emit(block);
  }
  EXPECT_EQ(SendMessage(meter, METER_GETPOS, 0, 0), 7) << "below 65,536";
  Emit(block); // 65,536 written
  EXPECT_EQ(g_progressMark, 65536u);
  EXPECT_EQ(SendMessage(meter, METER_GETPOS, 0, 0), 65536 * 100 / 200000);
  g_meterShown = 0;
  for (int i = 0; i < 40; ++i) {
    Emit(block);
  }
  EXPECT_EQ(g_progressMark, 65536u * 2) << "the mark moves without the meter";
  EXPECT_EQ(SendMessage(meter, METER_GETPOS, 0, 0), 32);
  g_stubHeader.totalSize = savedTotal;
}

TEST_F(IoLayer, FailedAndShortWritesNameTheTarget) {
  for (bool shortWrite : {false, true}) {
    SCOPED_TRACE(shortWrite);
    OpenOutput();
    posixdos::ClearFaults();
    const long next = posixdos::CallCount(posixdos::Call::kWrite) + 1;
    if (shortWrite) {
      posixdos::ShortTransfer(posixdos::Call::kWrite, next);
    } else {
      posixdos::FailCall(posixdos::Call::kWrite, next);
    }
    const Bytes data = Pattern(3000);
    std::memcpy(g_window, data.data(), data.size());
    EXPECT_EQ(Catch(&g_abortFrame, [] { FlushWindow(3000); }), 2);
    const std::string t = winsys::testing::Transcript();
    EXPECT_NE(t.find("Error writing to C:\\OUT.BIN.  Possible cause: disk "
                     "full."),
              std::string::npos)
        << t;
    winsys::testing::ClearTranscript();
    DosClose(g_outputFile);
    g_outputFile = 0;
  }
}

TEST_F(IoLayer, YesToTheAbortQuestionUnwinds) {
  const HWND control = winsys::testing::CreateControl("BUTTON", 1, 50, 20);
  ASSERT_NE(control, nullptr);
  g_hDlg = GetParent(control);
  OpenOutput();
  winsys::testing::SetScript("Yes\n");
  winsys::testing::Click(control);
  const Bytes data = Pattern(2048);
  std::memcpy(g_window, data.data(), data.size());
  EXPECT_EQ(Catch(&g_abortFrame, [] { FlushWindow(2048); }), 2);
  const std::string t = winsys::testing::Transcript();
  EXPECT_NE(t.find("Abort unzip operation?"), std::string::npos) << t;
  EXPECT_EQ(Output(), data) << "the block was written before the question";
}

// A write failure in the middle of a Huffman block unwinds through the
// decoder: the block's tables are released on the way.
TEST_F(IoLayer, UnwindThroughTheDecoderReleasesTheTables) {
  Bytes plain;
  for (int i = 0; i < 200000; ++i) {
    plain.push_back(
        static_cast<std::uint8_t>("some text, "[i % 11] + i / 9000));
  }
  const Bytes stream = inflatetest::ZlibRawDeflate(plain, 6);
  ASSERT_FALSE(stream.empty());

  for (long failAt : {1L, 5L, 40L}) {
    SCOPED_TRACE(failAt);
    OpenMember(stream);
    OpenOutput();
    posixdos::ClearFaults();
    posixdos::FailCall(posixdos::Call::kWrite,
                       posixdos::CallCount(posixdos::Call::kWrite) + failAt);
    EXPECT_EQ(Catch(&g_abortFrame, [] { Inflate(); }), 2);
    EXPECT_EQ(g_huftBlocksInUse, blocks_);
    DosClose(g_archiveFile);
    DosClose(g_outputFile);
    g_archiveFile = 0;
    g_outputFile = 0;
  }
  // And an allocation failing inside a block: "not enough memory".
  for (unsigned failAt : {1u, 2u, 3u}) {
    SCOPED_TRACE(failAt);
    OpenMember(stream);
    OpenOutput();
    posixdos::ClearFaults();
    winsys::testing::ClearTranscript();
    TestFailAllocation(failAt);
    EXPECT_EQ(Catch(&g_abortFrame, [] { Inflate(); }), 2);
    TestFailAllocation(0);
    EXPECT_EQ(g_huftBlocksInUse, blocks_);
    EXPECT_NE(winsys::testing::Transcript().find("not enough memory"),
              std::string::npos);
    DosClose(g_archiveFile);
    DosClose(g_outputFile);
    g_archiveFile = 0;
    g_outputFile = 0;
  }
}

} // namespace

namespace {

// A member whose stream ends before its data does: the decoder reads the
// chunks that hold the stream (and its lookahead of at most two bytes),
// not one more, so the rest is left for the walk to skip.
TEST_F(IoLayer, ChunksAfterTheStreamAreNotRead) {
  std::string text;
  for (int i = 0; text.size() < 300000; ++i) {
    text += std::to_string(i * 2654435761u) + " ";
  }
  int checked = 0;
  for (std::size_t size = 1000; size < text.size(); size = size * 3 / 2) {
    const Bytes stream = inflatetest::ZlibRawDeflate(text.data(), size, 6);
    ASSERT_FALSE(stream.empty());
    const std::size_t tail = stream.size() % IO_CHUNK;
    if (tail < 3 || tail > IO_CHUNK - 3) {
      continue; // the lookahead may or may not reach the next chunk
    }
    const std::size_t chunks = (stream.size() + IO_CHUNK - 1) / IO_CHUNK;
    Bytes member = stream;
    member.insert(member.end(), 3 * IO_CHUNK, 0x5A);
    OpenMember(member);
    OpenOutput();
    ASSERT_EQ(Inflate(), INFLATE_OK) << size;
    EXPECT_EQ(g_memberCompressed, member.size() - chunks * IO_CHUNK) << size;
    DosClose(g_archiveFile);
    DosClose(g_outputFile);
    g_archiveFile = 0;
    g_outputFile = 0;
    ++checked;
  }
  EXPECT_GT(checked, 5);
}

} // namespace

namespace {

// Every table allocation of a stream failing in turn, until the stream
// decodes: each failure is "not enough memory" with an unwind of code 2,
// and no table block is left behind.
TEST_F(IoLayer, EveryTableAllocationMayFail) {
  std::string text;
  for (int i = 0; i < 400; ++i) {
    text += "entry " + std::to_string(i * 7919 % 613) + "; ";
  }
  const Bytes stream = inflatetest::ZlibRawDeflate(text);
  ASSERT_FALSE(stream.empty());
  const Bytes plain(text.begin(), text.end());

  unsigned n = 1;
  for (;; ++n) {
    SCOPED_TRACE(n);
    winsys::testing::ClearTranscript();
    TestFailAllocation(n);
    inflatetest::InflateRun run;
    const int code = Catch(&g_abortFrame, [&] {
      run = inflatetest::RunInflate(stream, plain.size());
    });
    TestFailAllocation(0);
    EXPECT_EQ(g_huftBlocksInUse, blocks_);
    if (code == 0) {
      EXPECT_EQ(run.result, INFLATE_OK);
      EXPECT_EQ(run.out, plain);
      break;
    }
    ASSERT_EQ(code, 2);
    ASSERT_NE(winsys::testing::Transcript().find("not enough memory"),
              std::string::npos);
    ASSERT_LT(n, 1000u);
  }
  EXPECT_GE(n, 4u) << "the code-length, literal/length and distance tables";
}

} // namespace

namespace {

// A block in memory is all the input there is, whatever member the walk
// was in: a stream cut short ends as damaged, the archive is not read and
// memory mode ends with the call.
TEST_F(IoLayer, MemoryModeReadsNothingButItsBlock) {
  OpenMember(Pattern(5000)); // a member with data still to come
  const Bytes stream =
      inflatetest::ZlibRawDeflate(Pattern(20000).data(), 20000, 6);
  const long reads = posixdos::CallCount(posixdos::Call::kRead);
  BYTE out[30000];
  int result = -1;
  const int code = Catch(&g_abortFrame, [&] {
    result =
        InflateInMemory(stream.data(), static_cast<WORD>(stream.size() / 2),
                        out, out + sizeof out);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(result, INFLATE_DAMAGED);
  EXPECT_EQ(posixdos::CallCount(posixdos::Call::kRead), reads);
  EXPECT_EQ(g_memberCompressed, 5000u);
  EXPECT_EQ(g_memoryMode, 0);
  EXPECT_EQ(g_outLimit, nullptr);
}

} // namespace
