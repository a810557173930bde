// The archive walk: one Unzip reads the archive in file order, from its
// first local header to the end record, and extracts or skips each member.
#include "bytes/crc32.h"
#include "common/progress.h"
#include "dosfile/dosfile.h"
#include "extract/extract.h"
#include "image/image.h"
#include "target/target.h"

BYTE g_busy;
std::uint64_t g_filesUnzipped;
DWORD g_membersSkipped;

namespace {

constexpr WORD SIG_LOW = 0x4B50; // "PK"
constexpr WORD SIG_LOCAL = 0x0403;
constexpr WORD SIG_CENTRAL = 0x0201;
constexpr WORD SIG_END = 0x0605;
// Written before the end record when its fields overflow: the ZIP64 end
// record (its size follows the signature) and its fixed-size locator.
constexpr WORD SIG_END64 = 0x0606;
constexpr WORD SIG_LOCATOR64 = 0x0706;
constexpr WORD LOCATOR64_REST = 16;

constexpr WORD EXTRA_ZIP64 = 0x0001;
constexpr DWORD SIZE_IN_ZIP64 = 0xFFFFFFFF;

constexpr WORD CENTRAL_FIXED_SIZE = 42;
constexpr WORD END_FIXED_SIZE = 18;
constexpr WORD DESCRIPTOR_SIZE = 16;
constexpr WORD DESCRIPTOR64_SIZE = 24; // its sizes in 8 bytes each
constexpr WORD MEMBER_NAME_MAX = PATH_BUFFER_SIZE - 1;

// What the last ReadMemberName met beyond the buffer: whether the name was
// cut, and the name's real last byte (the directory test needs it).
bool s_nameCut;
char s_nameLastByte;

// The Unix mode that a central entry "made by" Unix carries in the high
// half of its external attributes: a plain file (or no type given) with an
// execute bit.
constexpr BYTE MADE_BY_UNIX = 3;
constexpr DWORD UNIX_TYPE_MASK = 0170000;
constexpr DWORD UNIX_REGULAR_FILE = 0100000;
constexpr DWORD UNIX_EXECUTE_BITS = 0111;

#pragma pack(push, 1)
struct CentralHeader {
  WORD madeBy; // high byte: the writer's system
  WORD versionNeeded;
  WORD flags;
  BYTE ignored[18];
  WORD nameLength;
  WORD extraLength;
  WORD commentLength;
  BYTE ignoredMiddle[4];
  DWORD externalAttributes;
  BYTE ignoredTail[4];
};
struct UnicodePathHead {
  BYTE version;
  DWORD storedNameCrc;
};
struct EndRecord {
  BYTE ignored[16];
  WORD commentLength;
};
#pragma pack(pop)
static_assert(sizeof(CentralHeader) == CENTRAL_FIXED_SIZE);
static_assert(offsetof(CentralHeader, nameLength) == 28 - 4);
static_assert(offsetof(CentralHeader, externalAttributes) == 38 - 4);
static_assert(sizeof(EndRecord) == END_FIXED_SIZE);
static_assert(offsetof(EndRecord, commentLength) == 20 - 4);

void ReadExactly(void *buffer, WORD count) {
  if (DosRead(g_archiveFile, buffer, count) != count) {
    ReportReadError();
  }
}

void SkipAndForget(WORD n) {
  DosSeek(g_archiveFile, n, SEEK_FROM_CURRENT);
}

[[noreturn]] void ReportBadHeader() {
  FatalMessage(GetMessageText(MSG_INVALID_HEADER));
}

// A name in UTF-8 that a writer adds beside one stored in the code page,
// with the CRC-32 of the stored name, so that a field left behind by a
// program that renamed the member is noticed.
constexpr WORD EXTRA_UNICODE_PATH = 0x7075;
constexpr BYTE UNICODE_PATH_VERSION = 1;

// The Unicode Path field's name takes the place of the stored one when its
// CRC says it belongs to it; otherwise the field is ignored. Without long
// names the stored name is kept: the short-name rules are made for it.
void ReadUnicodePath(WORD size, WORD storedLength) {
  UnicodePathHead head;
  const WORD length = static_cast<WORD>(size - sizeof head);
  if (size <= sizeof head || length > MEMBER_NAME_MAX || s_nameCut ||
      !HasLongNameSupport()) {
    SkipAndForget(size);
    return;
  }
  ReadExactly(&head, sizeof head);
  const DWORD saved = g_crc;
  g_crc = 0xFFFFFFFF;
  Crc32Update(g_memberName, storedLength);
  const DWORD crc = ~g_crc;
  g_crc = saved;
  if (head.version != UNICODE_PATH_VERSION || crc != head.storedNameCrc) {
    SkipAndForget(length);
    return;
  }
  ReadExactly(g_memberName, length);
  g_memberName[length] = '\0';
  g_memberNameUtf8 = 1;
}

// Steps over an extra field of length bytes, taking from it the name of
// a Unicode Path record and, in a local header (sizes), the member's
// sizes: those of the ZIP64 field where the header says 0xFFFFFFFF, in the
// field's order (size, then compressed size). Such a field missing or too
// short, or a size no seek can pass, is a damaged header. True when the
// member carries a ZIP64 field: its data descriptor has 8-byte sizes.
[[gnu::noinline]] bool ReadExtraField(WORD length, WORD storedNameLength,
                                      bool sizes) {
  const bool wantSize = sizes && g_memberSize == SIZE_IN_ZIP64;
  const bool wantCompressed = sizes && g_memberCompressed == SIZE_IN_ZIP64;
  bool zip64 = false;
  bool unicode = false;
  WORD left = length;
  while (left >= 4) {
    WORD record[2];
    ReadExactly(record, sizeof record);
    left = static_cast<WORD>(left - 4);
    // A record that claims more than the field holds ends with the field.
    const WORD size = record[1] > left ? left : record[1];
    left = static_cast<WORD>(left - size);
    WORD kept = 0;
    if (record[0] == EXTRA_UNICODE_PATH && !unicode) {
      unicode = true;
      ReadUnicodePath(size, storedNameLength);
      continue;
    }
    if (record[0] == EXTRA_ZIP64 && sizes && !zip64) {
      zip64 = true;
      std::uint64_t values[2] = {0, 0};
      kept = size > sizeof values ? WORD{sizeof values} : size;
      ReadExactly(values, kept);
      const WORD wanted = static_cast<WORD>((wantSize + wantCompressed) * 8);
      if (kept < wanted) {
        ReportBadHeader();
      }
      int i = 0;
      if (wantSize) {
        g_memberSize = values[i++];
      }
      if (wantCompressed) {
        g_memberCompressed = values[i];
      }
    }
    SkipAndForget(static_cast<WORD>(size - kept));
  }
  SkipAndForget(left);
  if ((wantSize || wantCompressed) && !zip64) {
    ReportBadHeader();
  }
  if (g_memberSize > INT64_MAX || g_memberCompressed > INT64_MAX) {
    ReportBadHeader();
  }
  return zip64;
}

// The check run under way, CHECK_NONE outside one. Only CheckAll sets it,
// so a program that never runs a check knows it is always CHECK_NONE and
// carries none of the check's code.
WORD s_checkMode;

// What a check run counts: members met, their bytes, and those it found
// damaged.
DWORD s_checkedMembers;
DWORD s_checkedBytes;
DWORD s_damagedMembers;

constexpr char TEXT_LIST_LINE[] = "%10lu  %s%s";
constexpr char TEXT_PASSED_OVER[] = "  (skipped)";
constexpr char TEXT_TEST_LINE[] = "%s %s";
constexpr char TEXT_CHECK_TOTAL[] = "%10lu  %lu file(s), %lu damaged";

// One member of a check run, named as the walk would write it below the
// folder.
void CheckMember() {
  if (!HasLongNameSupport()) {
    SanitizeMemberName();
  }
  OemToAnsi(g_memberName, g_displayName);
  char line[PATH_BUFFER_SIZE + 40];
  ++s_checkedMembers;
  // Listed in 32 bits, as the message formats count; larger is shown as
  // the most they hold.
  const DWORD size = g_memberSize > 0xFFFFFFFFu
                         ? 0xFFFFFFFFu
                         : static_cast<DWORD>(g_memberSize);
  s_checkedBytes += size;
  if (s_checkMode == CHECK_LIST) {
    wnsprintf(line, sizeof line, TEXT_LIST_LINE, size, g_displayName,
              HasParentComponent(g_memberName) ? TEXT_PASSED_OVER : "");
  } else {
    // A method the program cannot decode is damage as a bad CRC is.
    const bool good = (g_localHeader.method == METHOD_STORED ||
                       g_localHeader.method == METHOD_DEFLATED) &&
                      TestMember() != 0;
    if (!good) {
      ++s_damagedMembers;
    }
    wnsprintf(line, sizeof line, TEXT_TEST_LINE, good ? "OK " : "BAD",
              g_displayName);
  }
  WriteOutputLine(line);
}
} // namespace

std::uint64_t g_memberCompressed;
std::uint64_t g_memberSize;

void SkipArchiveBytes(std::uint64_t n) {
  if (n > 0) {
    DosSeek64(g_archiveFile, static_cast<std::int64_t>(n), SEEK_FROM_CURRENT);
  }
}

void ReadMemberName(WORD n) {
  // The buffer keeps what fits; the rest is still read, so that the walk
  // stays on the record and a cut archive is noticed here.
  const WORD kept = n > MEMBER_NAME_MAX ? MEMBER_NAME_MAX : n;
  ReadExactly(g_memberName, kept);
  g_memberName[kept] = '\0';
  s_nameCut = kept < n;
  s_nameLastByte = kept > 0 ? g_memberName[kept - 1] : '\0';
  WORD rest = static_cast<WORD>(n - kept);
  char scratch[256];
  while (rest > 0) {
    const WORD chunk = rest > sizeof scratch ? WORD{sizeof scratch} : rest;
    ReadExactly(scratch, chunk);
    s_nameLastByte = scratch[chunk - 1];
    rest = static_cast<WORD>(rest - chunk);
  }
}

void ProcessLocalEntry() {
  ReadExactly(&g_localHeader, sizeof g_localHeader);
  g_memberNameUtf8 = (g_localHeader.flags & LOCAL_FLAG_UTF8) != 0 ? 1 : 0;
  ReadMemberName(g_localHeader.nameLength);
  g_memberSize = g_localHeader.uncompressedSize;
  g_memberCompressed = g_localHeader.compressedSize;
  const bool zip64 =
      ReadExtraField(g_localHeader.extraLength, g_localHeader.nameLength, true);

  // Directory entries and empty names create nothing; whatever data they
  // carry is stepped over like that of any skipped member.
  const bool directory = s_nameLastByte == '/' || s_nameLastByte == '\\';
  if (!directory && g_memberName[0] != '\0' && s_checkMode != CHECK_NONE) {
    CheckMember();
  } else if (!directory && g_memberName[0] != '\0') {
    if (!HasLongNameSupport()) {
      SanitizeMemberName();
    }
    if (s_nameCut) {
      RefuseTargetPath();
    }
    ForgetTargetSearch(); // a new member: what stands there is looked at anew
    SetMemberNameForm(g_memberNameUtf8);
    if (ResolveTargetPath() && !CheckFileInUse(g_memberName)) {
      CreateParentFolders();
      if (ConfirmOverwrite()) {
        ExtractMember();
      } else {
        ++g_membersSkipped;
      }
    } else {
      ++g_membersSkipped;
    }
    SetMemberNameForm(FALSE);
  }
  // The count is the member's whole data when it was skipped, and what the
  // decoder left unread when it was extracted (0 for a well-formed member).
  SkipArchiveBytes(g_memberCompressed);
  if (g_localHeader.flags & LOCAL_FLAG_DESCRIPTOR) {
    SkipAndForget(zip64 ? DESCRIPTOR64_SIZE : DESCRIPTOR_SIZE);
  }
}

// A member that its writer recorded as an executable file gets its execute
// bits back, where the host has them. The name goes the way of its local
// entry, so the bits land on the file that entry wrote; the host's DOS
// marks only files this run has written, so a member declined, skipped or
// never reached keeps whatever stood there.
void RestoreExecuteBits(const CentralHeader &entry) {
  if (s_checkMode != CHECK_NONE) {
    return; // a check run has written nothing
  }
  const DWORD mode = entry.externalAttributes >> 16;
  const DWORD type = mode & UNIX_TYPE_MASK;
  if (HIBYTE(entry.madeBy) != MADE_BY_UNIX || (mode & UNIX_EXECUTE_BITS) == 0 ||
      (type != 0 && type != UNIX_REGULAR_FILE)) {
    return;
  }
  const bool directory = s_nameLastByte == '/' || s_nameLastByte == '\\';
  if (directory || s_nameCut || g_memberName[0] == '\0') {
    return;
  }
  if (!HasLongNameSupport()) {
    SanitizeMemberName();
  }
  char path[PATH_BUFFER_SIZE];
  if (HasParentComponent(g_memberName) || !JoinTargetPath(path, sizeof path)) {
    return;
  }
  SetMemberNameForm(g_memberNameUtf8);
  DosMarkExecutable(path, static_cast<WORD>(mode));
  SetMemberNameForm(FALSE);
}

void SkipCentralEntry() {
  CentralHeader entry;
  ReadExactly(&entry, sizeof entry);
  g_memberNameUtf8 = (entry.flags & LOCAL_FLAG_UTF8) != 0 ? 1 : 0;
  ReadMemberName(entry.nameLength);
  ReadExtraField(entry.extraLength, entry.nameLength, false);
  SkipAndForget(entry.commentLength);
  RestoreExecuteBits(entry);
}

// The ZIP64 end record is stepped over by the size it gives; the walk
// still ends at the end record that follows its locator.
void SkipEnd64Record() {
  std::uint64_t size = 0;
  ReadExactly(&size, sizeof size);
  if (size > INT64_MAX) {
    ReportBadHeader();
  }
  SkipArchiveBytes(size);
}

void ReadEndRecord() {
  EndRecord record;
  ReadExactly(&record, sizeof record);
  SkipAndForget(record.commentLength);
}

void WalkArchive() {
  for (;;) {
    WORD signature[2];
    ReadExactly(signature, sizeof signature);
    if (signature[0] == SIG_LOW && signature[1] == SIG_LOCAL) {
      ProcessLocalEntry();
    } else if (signature[0] == SIG_LOW && signature[1] == SIG_CENTRAL) {
      SkipCentralEntry();
    } else if (signature[0] == SIG_LOW && signature[1] == SIG_END) {
      ReadEndRecord();
      return;
    } else if (signature[0] == SIG_LOW && signature[1] == SIG_END64) {
      SkipEnd64Record();
    } else if (signature[0] == SIG_LOW && signature[1] == SIG_LOCATOR64) {
      SkipAndForget(LOCATOR64_REST);
    } else {
      ReportBadHeader();
    }
  }
}

BYTE CheckAll(WORD mode) {
  s_checkMode = mode;
  g_discardOutput = 1;
  s_checkedMembers = 0;
  s_checkedBytes = 0;
  s_damagedMembers = 0;
  g_busy = 1;
  const int code = Catch(&g_abortFrame, [] {
    const LONG start = static_cast<LONG>(g_stubHeader.archiveOffset);
    const LONG at = DosSeek(g_archiveFile, start, SEEK_FROM_START);
    if (at == -1 || at != start) {
      FatalMessage(GetMessageText(MSG_SEEK_ERROR));
    }
    WalkArchive();
  });
  g_busy = 0;
  s_checkMode = CHECK_NONE;
  g_discardOutput = 0;
  if (code != 0) {
    return EXIT_STOPPED;
  }
  char line[80];
  wnsprintf(line, sizeof line, TEXT_CHECK_TOTAL, s_checkedBytes,
            s_checkedMembers, s_damagedMembers);
  WriteOutputLine(line);
  return s_damagedMembers == 0 ? EXIT_ALL_UNZIPPED : EXIT_NOT_ALL;
}

WORD ExtractAll() {
  g_busy = 1;
  const int code = Catch(&g_abortFrame, [] {
    SetStandardCursor(IDC_WAIT);
    const LONG start = static_cast<LONG>(g_stubHeader.archiveOffset);
    // -1 is the failure result, never a position, even for an offset of
    // 0xFFFFFFFF.
    const LONG at = DosSeek(g_archiveFile, start, SEEK_FROM_START);
    if (at == -1 || at != start) {
      FatalMessage(GetMessageText(MSG_SEEK_ERROR));
    }
    // Links the archive's names meet below the folder are never followed.
    SetExtractFolder(g_unzipFolder);
    WalkArchive();
  });
  if (code != 0) {
    DiscardOutputFile();
  }
  SetMemberNameForm(FALSE);
  SetExtractFolder(nullptr);
  SetStandardCursor(IDC_ARROW);
  g_busy = 0;
  return static_cast<WORD>(code);
}
