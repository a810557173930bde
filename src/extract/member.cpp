// One member to its target file: create, decode (stored copy or inflate),
// final flush, date, close, and the CRC check.
#include "bytes/crc32.h"
#include "bytes/io.h"
#include "common/progress.h"
#include "dosfile/dosfile.h"
#include "extract/extract.h"
#include "image/image.h"
#include "inflate/inflate.h"
#include "target/target.h"

#include <cstring>

namespace {
WORD s_testedGood; // a test run's verdict on the member it decoded
// The member is written to a new file of its own name beside its target;
// nothing that stands there is opened, emptied or followed.
constexpr WORD OUTPUT_OPEN_FLAGS =
    OPEN_RAW | OPEN_EXCLUSIVE | OPEN_CREATE | OPEN_READWRITE;
constexpr WORD OUTPUT_PERMISSION = 0x180;
// Names tried for that file before the create is given up: others may be
// left by a run that was killed, or be the user's.
constexpr int PART_NAME_TRIES = 64;
constexpr DWORD PART_SERIAL_MASK = 0xFFFFF; // five hex digits: an 8.3 name
constexpr DWORD ATTRIBUTE_FOLDER = 0x10;

// The file the current member is written to ("" when there is none), and
// the serial of the last name tried, so that a run does not try the same
// taken names again for every member.
char s_partName[PATH_BUFFER_SIZE];
DWORD s_partSerial;

// The name of the member's own file, in the folder of g_memberName: an 8.3
// name, shorter where a long target path leaves less room (the target's
// own name takes at least one character). False when none fits.
bool MakePartName(DWORD serial) {
  const LPCSTR file = FileNamePart(static_cast<LPCSTR>(g_memberName));
  const int folderLength = static_cast<int>(file - g_memberName);
  const int room = PATH_MAX_TEXT - folderLength;
  if (room < 1) {
    return false;
  }
  CopyBytes(s_partName, g_memberName, static_cast<DWORD>(folderLength));
  char name[16];
  wnsprintf(name, sizeof name, room >= 12 ? "~TV%05lX.TMP" : "~%lX",
            serial & PART_SERIAL_MASK);
  name[room < 12 ? room : 12] = '\0';
  lstrcpy(s_partName + folderLength, name);
  return true;
}

BYTE *OutBuffer() {
  return reinterpret_cast<BYTE *>(g_outBuf);
}

// Byte for byte what a NextByte loop would copy, moved a run at a time:
// as much of the input chunk as the output buffer has room for.
void CopyStored() {
  for (;;) {
    if (g_inCount == 0) {
      if (FillInput() == 0) {
        return;
      }
    }
    if (g_outCount == 0 && g_inCount == IO_CHUNK) {
      // A whole chunk read is written as it lies in the input buffer.
      g_outCount = IO_CHUNK;
      g_inPtr += IO_CHUNK;
      g_inCount = 0;
      WriteOutputFrom(g_inPtr - IO_CHUNK);
      if (g_outPassed != 0) {
        return; // the rest is past the declared size
      }
      continue;
    }
    WORD k = static_cast<WORD>(IO_CHUNK - g_outCount);
    if (k > g_inCount) {
      k = g_inCount;
    }
    std::memcpy(g_outPtr, g_inPtr, k);
    g_outPtr += k;
    g_inPtr += k;
    g_inCount = static_cast<WORD>(g_inCount - k);
    g_outCount = static_cast<WORD>(g_outCount + k);
    if (g_outCount == IO_CHUNK) {
      FlushOutput();
      if (g_outPassed != 0) {
        return;
      }
    }
  }
}
} // namespace

WORD MeterPercentage() {
  const std::uint64_t total = HeaderTotalSize();
  if (total == 0) {
    return 100; // nothing to unzip is all done
  }
  // Bytes times 100 would overflow 64 bits near the top; a total that
  // large is divided first.
  const std::uint64_t percent = total > UINT64_MAX / 100
                                    ? g_bytesWritten / (total / 100)
                                    : g_bytesWritten * 100u / total;
  // A header total below what is written must not wrap to a small value.
  return percent > 0xFFFF ? WORD{0xFFFF} : static_cast<WORD>(percent);
}

void CreateOutputFile() {
  // The ANSI form is for messages and the status line only.
  OemToAnsi(g_memberName, g_displayName);
  // The target must be a name a file can have, and no folder, before
  // anything is written for it: the rename at the end would refuse it.
  if (const WORD found = SearchTarget();
      found == 0 ? (FindData.attributes & ATTRIBUTE_FOLDER) != 0
                 : found != DOSERR_FILE_NOT_FOUND) {
    ReportCantCreate();
  }
  g_outputFile = -1;
  // Another name is tried only where the name was taken.
  for (int i = 0; i < PART_NAME_TRIES && MakePartName(++s_partSerial); ++i) {
    g_outputFile = DosOpenOem(s_partName, OUTPUT_OPEN_FLAGS, OUTPUT_PERMISSION);
    if (g_outputFile != -1 || lastDosError != DOSERR_FILE_EXISTS) {
      break;
    }
  }
  if (g_outputFile == -1) {
    g_outputFile = 0; // nothing is open for the unwinding to close
    s_partName[0] = '\0';
    ReportCantCreate();
  }
}

void ReportCantCreate() {
  wnsprintf(g_msgBuf, MSG_BUF_SIZE, GetMessageText(MSG_CANT_CREATE_FILE),
            g_displayName);
  FatalMessage(g_msgBuf);
}

void DiscardOutputFile() {
  if (g_outputFile != 0) {
    DosClose(g_outputFile);
    g_outputFile = 0;
  }
  if (s_partName[0] != '\0') {
    DosDeleteFile(s_partName);
    s_partName[0] = '\0';
  }
}

WORD PlaceOutputFile() {
  if (DosRenameOver(s_partName, g_memberName, g_overwriteAsked) == 0) {
    s_partName[0] = '\0';
    return 1;
  }
  const WORD error = lastDosError;
  DiscardOutputFile();
  if (error == DOSERR_SHARING_VIOLATION) {
    // Held open elsewhere: the member is skipped as a module in use is.
    AskFileInUse(g_memberName);
    return 0;
  }
  ReportCantCreate();
}

WORD TestMember() {
  ExtractMember(); // output discarded: the verdict alone is kept
  return s_testedGood;
}

void SetOutputFileTime() {
  DosSetFileTime(g_outputFile, g_localHeader.date, g_localHeader.time);
}

void ExtractMember() {
  g_inCount = 0;
  g_outCount = 0;
  g_outPtr = OutBuffer();
  g_crc = 0xFFFFFFFF;
  g_outDue = g_memberSize;
  g_outPassed = 0;

  if (g_discardOutput != 0) {
    OemToAnsi(g_memberName, g_displayName); // a test run makes no file
  } else {
    CreateOutputFile();
  }
  switch (g_localHeader.method) {
  case METHOD_STORED:
    SetStatusUnzipping();
    CopyStored();
    break;
  case METHOD_DEFLATED:
    SetStatusUnzipping();
    Inflate(); // damage shows in the CRC check below
    break;
  default:
    FatalMessage(GetMessageText(MSG_UNSUPPORTED_METHOD));
  }
  // The last partial buffer is not counted for the meter.
  if (g_outCount > 0) {
    WriteLastOutput();
  }
  const DWORD crc = ~g_crc;
  const bool good =
      crc == g_localHeader.crc && g_outPassed == 0 && g_outDue == 0;
  if (g_discardOutput != 0) {
    s_testedGood = good ? 1 : 0;
    return;
  }
  SetOutputFileTime();
  DosClose(g_outputFile);
  g_outputFile = 0;

  // The data is good only at its declared size and with its CRC: more
  // bytes than declared, or fewer, is damage as a wrong CRC is.
  if (!good) {
    wnsprintf(g_msgBuf, MSG_BUF_SIZE, GetMessageText(MSG_BAD_CRC),
              g_displayName, crc, g_localHeader.crc);
    FatalMessage(g_msgBuf); // the unwind discards the file
  }
  // Only a complete and verified file takes the member's name.
  if (PlaceOutputFile() != 0) {
    ++g_filesUnzipped;
  } else {
    ++g_membersSkipped; // in use: left where it stood
  }
}
