// The register decoder of the DOS services; see dos_calls.h. The file
// layer speaks registers to DOS3Call, as on a real machine, and this is the
// only place that reads or writes them: the bindings get typed calls.
#include "platform/common/dos_calls.h"

namespace doscall {

namespace {

using w16::DOSREGS;
using w16::HIBYTE;
using w16::LOBYTE;

// Stands in as the transfer area until DOS_SET_DTA names another, and again after
// ResetTransferArea.
BYTE g_defaultArea[128];
void *g_area; // the transfer area of a plain find; null: g_defaultArea

void *FindArea() {
  return g_area != nullptr ? g_area : g_defaultArea;
}

// Out of line: every call ends here, and one copy keeps the stub small.
[[gnu::noinline]] void Answer(DOSREGS *r, WORD error) {
  // On success AX is left alone, so a caller must store its result there before or after this call
  // by itself. On an error AX takes the error number, whatever it held.
  r->carry = error != 0 ? 1 : 0;
  if (error != 0) {
    r->ax = error;
  }
}

// AL replaced, AH kept: how DOS answers a byte.
void SetAl(DOSREGS *r, BYTE al) {
  // With AX 0x0E00 and al 5 the result is 0x0E05.
  r->ax = static_cast<WORD>((r->ax & 0xFF00) | al);
}

const char *PathAt(const void *p) {
  return static_cast<const char *>(p);
}

void LongOpenCall(DOSREGS *r) {
  // Only the low three bits of BX choose the access; the other bits are dropped and never reach
  // the handler.
  const BYTE access = static_cast<BYTE>(r->bx & 0x07);
  if (access > 2) {
    return Answer(r, w16::DOSERR_INVALID_ACCESS);
  }
  // DX holds two choices: the low four bits for a file that exists, the next four for one that
  // does not. 0x12 replaces an existing file and creates a missing one; 0x01 opens an existing
  // file only.
  const WORD exists = r->dx & 0x0F;
  const WORD absent = r->dx & 0xF0;
  // These limits also make the cast to IfExists below valid: 0, 1 and 2 are its only values.
  if (exists > 2 || absent > 0x10 || (exists | absent) == 0) {
    return Answer(r, w16::DOSERR_INVALID_FUNCTION); // nothing to do either way
  }
  WORD handle = 0;
  Taken taken = Taken::kOpened;
  const WORD error =
      LongOpen(PathAt(r->dssi), access, r->cx, static_cast<IfExists>(exists),
               absent == 0x10, &handle, &taken);
  if (error == 0) {
    r->ax = handle;
    r->cx = static_cast<WORD>(taken);
  }
  Answer(r, error);
}

// CL holds the attributes allowed and CH those required. SI 1 asks for DOS times; any other value
// leaves the 64-bit form.
void LongFindFirstCall(DOSREGS *r) {
  WORD search = 0;
  const WORD error =
      LongFindFirst(PathAt(r->dsdx), LOBYTE(r->cx), HIBYTE(r->cx), r->si == 1,
                    static_cast<LFNFINDDATA *>(r->esdi), &search);
  if (error == 0) {
    r->ax = search;
    r->cx = 0; // no character was left without a form
  }
  Answer(r, error);
}

void LongPathNameCall(DOSREGS *r) {
  const BYTE form = LOBYTE(r->cx);
  if (form > 2) {
    return Answer(r, w16::DOSERR_INVALID_FUNCTION);
  }
  // The handler writes its result through this pointer, so a null one is refused before the call.
  if (r->esdi == nullptr) {
    return Answer(r, w16::DOSERR_PATH_NOT_FOUND);
  }
  Answer(r, LongPathName(PathAt(r->dssi), form, static_cast<char *>(r->esdi)));
}

void VolumeInfoCall(DOSREGS *r) {
  WORD flags = 0, maxName = 0, maxPath = 0;
  // Without a buffer the size is passed as 0, whatever CX holds, so the handler stores no name but
  // still gives the three numbers.
  const WORD error = VolumeInfo(PathAt(r->dsdx), static_cast<char *>(r->esdi),
                                r->esdi != nullptr ? r->cx : WORD{0}, &flags,
                                &maxName, &maxPath);
  if (error == 0) {
    r->bx = flags;
    r->cx = maxName;
    r->dx = maxPath;
  }
  Answer(r, error);
}

// The whole of AX picks the service here, as AH is the same for the entire group.
void LongCall(DOSREGS *r) {
  if (!LongNamesOn()) {
    return Answer(r, w16::DOS_LFN_UNSUPPORTED);
  }
  switch (r->ax) {
  case w16::DOS_LFN_OPEN:
    return LongOpenCall(r);
  case w16::DOS_LFN_MKDIR:
    return Answer(r, MakeDir(PathAt(r->dsdx), true));
  case w16::DOS_LFN_CHDIR:
    return Answer(r, ChangeDir(PathAt(r->dsdx), true));
  case w16::DOS_LFN_DELETE:
    return Answer(r, RemoveFile(PathAt(r->dsdx), true));
  case w16::DOS_LFN_FIND_FIRST:
    return LongFindFirstCall(r);
  case w16::DOS_LFN_FIND_CLOSE:
    return Answer(r, LongFindClose(r->bx));
  case w16::DOS_LFN_PATH_NAME:
    return LongPathNameCall(r);
  case w16::DOS_LFN_VOLUME_INFO:
    return VolumeInfoCall(r);
  default:
    return Answer(r, w16::DOS_LFN_UNSUPPORTED);
  }
}

void SeekCall(DOSREGS *r) {
  const BYTE origin = LOBYTE(r->ax);
  if (origin > 2) {
    return Answer(r, w16::DOSERR_INVALID_FUNCTION);
  }
  // CX is the high half and DX the low. CX 0xFFFF with DX 0xFFFE is position 4294967294 from the
  // start, but a distance of -2 from the current position or the end.
  const DWORD raw = (static_cast<DWORD>(r->cx) << 16) | r->dx;
  const std::int64_t offset =
      origin == 0 ? std::int64_t{raw}
                  : std::int64_t{static_cast<std::int32_t>(raw)};
  std::uint64_t position = 0;
  const WORD error = Seek(r->bx, origin, offset, &position);
  if (error == 0) {
    // The position goes back in another pair than it came in: DX high, AX low. 0x12345 is answered
    // as DX 1, AX 0x2345.
    r->ax = w16::LOWORD(static_cast<DWORD>(position));
    r->dx = w16::HIWORD(static_cast<DWORD>(position));
  }
  Answer(r, error);
}

// 7142h: the value at DS:DX is read and written byte by byte, as DOS keeps
// it little-endian whatever the host.
void Seek64Call(DOSREGS *r) {
  // The origin comes in CL, not in AL as for the plain seek, because here AL is part of the
  // function number.
  const BYTE origin = LOBYTE(r->cx);
  BYTE *value = static_cast<BYTE *>(r->dsdx);
  if (origin > 2 || value == nullptr) {
    return Answer(r, w16::DOSERR_INVALID_FUNCTION);
  }
  std::uint64_t raw = 0;
  // Starts at the highest byte, so value[0] ends up lowest: FE followed by seven FF bytes is -2.
  for (int i = 7; i >= 0; --i) {
    raw = raw << 8 | value[i];
  }
  std::uint64_t position = 0;
  const WORD error =
      Seek(r->bx, origin, static_cast<std::int64_t>(raw), &position);
  if (error == 0) {
    // The new position overwrites the offset in the caller's memory; on an error that memory keeps
    // the offset.
    for (int i = 0; i < 8; ++i) {
      value[i] = static_cast<BYTE>(position >> (8 * i));
    }
  }
  Answer(r, error);
}

// AL tells set from get. Both use CX for the time and DX for the date, while the handlers take the
// date first, hence the crossed order of arguments.
void FileTimeCall(DOSREGS *r) {
  if (LOBYTE(r->ax) == w16::DOS_FILE_TIME_SET) {
    return Answer(r, SetFileTime(r->bx, r->dx, r->cx));
  }
  if (LOBYTE(r->ax) != w16::DOS_FILE_TIME_GET) {
    return Answer(r, w16::DOSERR_INVALID_FUNCTION);
  }
  WORD date = 0, time = 0;
  const WORD error = GetFileTime(r->bx, &date, &time);
  if (error == 0) {
    r->cx = time;
    r->dx = date;
  }
  Answer(r, error);
}

// Read and write: BX handle, CX count, DS:DX buffer; the count done in AX.
void TransferCall(DOSREGS *r, bool write) {
  // A short count is still a success, so the caller has to compare AX with the count it asked for.
  WORD done = 0;
  const WORD error = write ? Write(r->bx, r->dsdx, r->cx, &done)
                           : Read(r->bx, r->dsdx, r->cx, &done);
  if (error == 0) {
    r->ax = done;
  }
  Answer(r, error);
}

// Takes just the functions that OnHandle accepts. File time is the one left at the end, so a
// function added to OnHandle needs a branch of its own here, or it would be treated as a file time
// call.
void HandleCall(DOSREGS *r, WORD function) {
  if (function == w16::DOS_READ || function == w16::DOS_WRITE) {
    return TransferCall(r, function == w16::DOS_WRITE);
  }
  if (function == w16::DOS_CLOSE) {
    return Answer(r, Close(r->bx));
  }
  if (function == w16::DOS_SEEK) {
    return SeekCall(r);
  }
  if (function == w16::DOS_SEEK64) {
    return Seek64Call(r);
  }
  FileTimeCall(r);
}

// A case either answers and returns, or, when it opens a handle, breaks to the shared end that
// puts the handle into AX.
void PlainCall(DOSREGS *r, WORD function) {
  WORD handle = 0;
  WORD error = 0;
  switch (function) {
  case w16::DOS_SELECT_DRIVE:
    SetAl(r, SelectDrive(LOBYTE(r->dx)));
    return Answer(r, 0);
  case w16::DOS_GET_DRIVE:
    SetAl(r, CurrentDrive());
    return Answer(r, 0);
  case w16::DOS_SET_DTA:
    g_area = r->dsdx != nullptr ? r->dsdx : g_defaultArea;
    return Answer(r, 0);
  case w16::DOS_GET_DTA:
    r->esbx = FindArea();
    return Answer(r, 0);
  case w16::DOS_MKDIR:
    return Answer(r, MakeDir(PathAt(r->dsdx), false));
  case w16::DOS_CHDIR:
    return Answer(r, ChangeDir(PathAt(r->dsdx), false));
  case w16::DOS_CREATE:
    error = Create(PathAt(r->dsdx), r->cx, &handle);
    break;
  case w16::DOS_CREATE_NEW:
    error = CreateNew(PathAt(r->dsdx), r->cx, &handle);
    break;
  case w16::DOS_DELETE:
    return Answer(r, RemoveFile(PathAt(r->dsdx), false));
  case w16::DOS_OPEN: {
    // AL 0x42 gives access 2: the bits above the low three are ignored.
    const BYTE access = LOBYTE(r->ax) & 0x07;
    if (access > 2) {
      return Answer(r, w16::DOSERR_INVALID_ACCESS);
    }
    error = Open(PathAt(r->dsdx), access, &handle);
    break;
  }
  case w16::DOS_FIND_FIRST: // find next (4Fh) is never asked for
    // The result goes to the area last set with DOS_SET_DTA, so a caller sets that first if it
    // wants the data in a place of its own.
    return Answer(r, FindFirst(PathAt(r->dsdx), LOBYTE(r->cx),
                               static_cast<DOSFINDAREA *>(FindArea())));
  default:
    return Answer(r, w16::DOSERR_INVALID_FUNCTION);
  }
  if (error == 0) {
    r->ax = handle;
  }
  Answer(r, error);
}

// Plain functions are compared by their AH value and the 64-bit seek by its whole AX, the form
// that Decode passes.
bool OnHandle(WORD function) {
  return function == w16::DOS_READ || function == w16::DOS_WRITE ||
         function == w16::DOS_SEEK || function == w16::DOS_CLOSE ||
         function == w16::DOS_FILE_TIME || function == w16::DOS_SEEK64;
}

// The function is worked out once and kept, since the answer may overwrite AX and LeaveCall must
// get the same value as EnterCall.
void Decode(DOSREGS *r) {
  const bool longForm = HIBYTE(r->ax) == w16::DOS_LFN_GROUP;
  const WORD function = longForm ? r->ax : HIBYTE(r->ax);
  const bool onHandle = OnHandle(function);
  // BX is passed on only for the functions that take a handle there; in other calls it may hold
  // something else, such as the access of a long open.
  EnterCall(function, onHandle ? r->bx : kNoHandle, r->cx);
  if (onHandle) {
    HandleCall(r, function);
  } else if (longForm) {
    LongCall(r);
  } else {
    PlainCall(r, function);
  }
  LeaveCall(function);
}

} // namespace

// Only the pointer is dropped; the bytes in the default area stay as they are.
void ResetTransferArea() {
  g_area = nullptr;
}

} // namespace doscall

namespace w16 {

// Both entry points lead to the same decoder and so share one transfer area: one set through
// either serves a search made through the other.
void DOS3Call(DOSREGS *regs) {
  doscall::Decode(regs);
}

void Int21h(DOSREGS *regs) {
  doscall::Decode(regs);
}

} // namespace w16
