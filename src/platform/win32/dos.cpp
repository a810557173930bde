// DOS services over the Win32 file API. Paths arrive in the OEM code page,
// as DOS reads them, and go to the wide file calls through the system's OEM
// page. Handles are small numbers of our own, as DOS hands out. A path
// component that Windows would take for a device never opens one.
#include "platform/win32/win32.h"

#include <cstring>
#include <vector>

using namespace w16bind;

namespace {

constexpr w16::WORD kErrInvalidFunction = 1;
constexpr w16::WORD kErrFileNotFound = 2;
constexpr w16::WORD kErrPathNotFound = 3;
constexpr w16::WORD kErrTooManyFiles = 4;
constexpr w16::WORD kErrAccessDenied = 5;
constexpr w16::WORD kErrInvalidHandle = 6;
constexpr w16::WORD kErrNoMoreFiles = 18;
constexpr w16::WORD kFirstHandle = 5; // 0-4 are the standard devices
constexpr std::size_t kMaxHandles = 250;

std::vector<HANDLE> g_files; // DOS handle - kFirstHandle -> Win32 handle
std::vector<HANDLE> g_finds; // long-name search handle - 1 -> Win32 handle
w16::BYTE g_defaultDta[128];
void *g_dta = g_defaultDta;

void Fail(w16::DOSREGS *regs, w16::WORD error) {
  regs->carry = 1;
  regs->ax = error;
}

void Succeed(w16::DOSREGS *regs) {
  regs->carry = 0;
}

// Win32 error numbers below 89 are the DOS ones; the rest are folded onto
// what DOS would have said.
w16::WORD DosError(::DWORD error) {
  switch (error) {
  case ERROR_ALREADY_EXISTS:
    return 80; // file exists
  case ERROR_INVALID_NAME:
  case ERROR_DIRECTORY:
  case ERROR_BAD_PATHNAME:
  case ERROR_FILENAME_EXCED_RANGE:
    return kErrPathNotFound;
  case ERROR_NEGATIVE_SEEK:
    return 25; // seek error
  default:
    break;
  }
  if (error == 0) {
    return kErrAccessDenied;
  }
  return error < 89 ? static_cast<w16::WORD>(error) : kErrAccessDenied;
}

void FailLast(w16::DOSREGS *regs) {
  Fail(regs, DosError(::GetLastError()));
}

// True when a component of the path, without its extension, is a name that
// Windows resolves to a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9, and the
// console's CONIN$ and CONOUT$): a member name must not be able to write to
// a device or read from one.
bool NamesDevice(const char *path) {
  const char *p = path;
  if (p[0] != '\0' && p[1] == ':') {
    p += 2;
  }
  while (*p != '\0') {
    while (*p == '\\' || *p == '/') {
      ++p;
    }
    const char *start = p;
    while (*p != '\0' && *p != '\\' && *p != '/') {
      ++p;
    }
    // The base name: up to the first dot or colon, trailing spaces off.
    std::size_t length = 0;
    while (start + length < p && start[length] != '.' && start[length] != ':') {
      ++length;
    }
    while (length > 0 && start[length - 1] == ' ') {
      --length;
    }
    char base[8] = {};
    if (length == 0 || length > 7) {
      continue;
    }
    for (std::size_t i = 0; i < length; ++i) {
      const char c = start[i];
      base[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    if (length == 3 &&
        (std::strcmp(base, "CON") == 0 || std::strcmp(base, "PRN") == 0 ||
         std::strcmp(base, "AUX") == 0 || std::strcmp(base, "NUL") == 0)) {
      return true;
    }
    if (length == 4 &&
        (std::strncmp(base, "COM", 3) == 0 ||
         std::strncmp(base, "LPT", 3) == 0) &&
        base[3] >= '1' && base[3] <= '9') {
      return true;
    }
    if (std::strcmp(base, "CONIN$") == 0 || std::strcmp(base, "CONOUT$") == 0) {
      return true;
    }
  }
  return false;
}

std::wstring WidePath(const void *path) {
  return Widen(static_cast<const char *>(path), CP_OEMCP);
}

// ---- The folder an Unzip extracts into ------------------------------------
//
// Below it no reparse point (junction, symbolic link) is traversed: one met
// as a folder on the way stops the path, and one where a file goes is
// replaced by the file, never written through. Its own path is the user's
// and is followed.

std::wstring g_extractFolder; // full path, no trailing separator; "" none

std::wstring FullPath(const std::wstring &path) {
  wchar_t buffer[1024];
  const ::DWORD n = ::GetFullPathNameW(path.c_str(), 1024, buffer, nullptr);
  return n > 0 && n < 1024 ? std::wstring(buffer, n) : std::wstring();
}

// The length of the extract folder's part of a full path when the path
// lies strictly below it, else 0.
std::size_t BelowFolder(const std::wstring &full) {
  const std::size_t n = g_extractFolder.size();
  if (n == 0 || full.size() <= n + 1 || full[n] != L'\\' ||
      ::CompareStringOrdinal(full.c_str(), static_cast<int>(n),
                             g_extractFolder.c_str(), static_cast<int>(n),
                             TRUE) != CSTR_EQUAL) {
    return 0;
  }
  return n;
}

bool IsReparsePoint(const std::wstring &path) {
  const ::DWORD a = ::GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Below the folder: false when a folder on the way to the last name is a
// reparse point. *last tells whether the last name itself is one.
bool NoReparseOnTheWay(const std::wstring &full, bool *last) {
  *last = false;
  const std::size_t start = BelowFolder(full);
  if (start == 0) {
    return true;
  }
  for (std::size_t at = full.find(L'\\', start + 1); at != std::wstring::npos;
       at = full.find(L'\\', at + 1)) {
    if (IsReparsePoint(full.substr(0, at))) {
      return false;
    }
  }
  *last = IsReparsePoint(full);
  return true;
}

// Copies an OEM text into a DOS buffer of the given size; false when it
// does not fit.
bool PutOem(const std::wstring &text, char *buffer, std::size_t size) {
  const std::string oem = Narrow(text.c_str(), CP_OEMCP);
  if (oem.size() + 1 > size) {
    return false;
  }
  std::memcpy(buffer, oem.c_str(), oem.size() + 1);
  return true;
}

HANDLE FileOf(w16::WORD handle) {
  if (handle < kFirstHandle ||
      static_cast<std::size_t>(handle - kFirstHandle) >= g_files.size()) {
    return INVALID_HANDLE_VALUE;
  }
  return g_files[handle - kFirstHandle];
}

// Opens or creates through CreateFileW and gives the result a DOS handle.
void OpenFile(w16::DOSREGS *regs, const void *path, unsigned access,
              ::DWORD disposition, bool longForm) {
  if (NamesDevice(static_cast<const char *>(path))) {
    Fail(regs, kErrAccessDenied);
    return;
  }
  std::size_t slot = 0;
  while (slot < g_files.size() && g_files[slot] != INVALID_HANDLE_VALUE) {
    ++slot;
  }
  if (slot >= kMaxHandles) {
    Fail(regs, kErrTooManyFiles);
    return;
  }
  ::DWORD desired = 0;
  switch (access & 7) {
  case 0:
    desired = GENERIC_READ;
    break;
  case 1:
    desired = GENERIC_WRITE;
    break;
  case 2:
    desired = GENERIC_READ | GENERIC_WRITE;
    break;
  default:
    Fail(regs, 12); // invalid access code
    return;
  }
  const std::wstring wide = WidePath(path);
  const std::wstring full = FullPath(wide);
  bool lastIsReparse = false;
  if (!NoReparseOnTheWay(full, &lastIsReparse)) {
    Fail(regs, kErrPathNotFound);
    return;
  }
  bool replaced = false;
  if (lastIsReparse) {
    // A link where the file goes: a create takes its place (its target is
    // never touched); an open of what exists refuses it.
    if (disposition != CREATE_ALWAYS && disposition != TRUNCATE_EXISTING &&
        disposition != OPEN_ALWAYS) {
      Fail(regs, kErrAccessDenied);
      return;
    }
    if (!::DeleteFileW(full.c_str()) && !::RemoveDirectoryW(full.c_str())) {
      FailLast(regs);
      return;
    }
    replaced = true;
    if (disposition == TRUNCATE_EXISTING) {
      disposition = CREATE_NEW;
    }
  }
  const ::DWORD flags =
      FILE_ATTRIBUTE_NORMAL |
      (BelowFolder(full) != 0 ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE file =
      ::CreateFileW(wide.c_str(), desired, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, disposition, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    FailLast(regs);
    return;
  }
  const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS || replaced;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    // Whatever the name, only files on disk are ours to read and write.
    ::CloseHandle(file);
    Fail(regs, kErrAccessDenied);
    return;
  }
  if (slot == g_files.size()) {
    g_files.push_back(file);
  } else {
    g_files[slot] = file;
  }
  regs->ax = static_cast<w16::WORD>(slot + kFirstHandle);
  if (!longForm) {
    Succeed(regs); // the plain calls leave CX alone
    return;
  }
  switch (disposition) {
  case CREATE_NEW:
    regs->cx = 2;
    break;
  case TRUNCATE_EXISTING:
    regs->cx = 3;
    break;
  case OPEN_ALWAYS:
    regs->cx = existed ? 1 : 2;
    break;
  case CREATE_ALWAYS:
    regs->cx = existed ? 3 : 2;
    break;
  default:
    regs->cx = 1;
    break;
  }
  Succeed(regs);
}

void LongOpen(w16::DOSREGS *regs) {
  ::DWORD disposition = 0;
  switch (regs->dx & 0x13) {
  case 0x01:
    disposition = OPEN_EXISTING;
    break;
  case 0x02:
    disposition = TRUNCATE_EXISTING;
    break;
  case 0x10:
    disposition = CREATE_NEW;
    break;
  case 0x11:
    disposition = OPEN_ALWAYS;
    break;
  case 0x12:
    disposition = CREATE_ALWAYS;
    break;
  default:
    Fail(regs, kErrInvalidFunction);
    return;
  }
  OpenFile(regs, regs->dssi, regs->bx & 7, disposition, true);
}

void Read(w16::DOSREGS *regs) {
  HANDLE file = FileOf(regs->bx);
  ::DWORD done = 0;
  if (file == INVALID_HANDLE_VALUE) {
    Fail(regs, kErrInvalidHandle);
  } else if (!::ReadFile(file, regs->dsdx, regs->cx, &done, nullptr)) {
    FailLast(regs);
  } else {
    regs->ax = static_cast<w16::WORD>(done);
    Succeed(regs);
  }
}

void Write(w16::DOSREGS *regs) {
  HANDLE file = FileOf(regs->bx);
  if (file == INVALID_HANDLE_VALUE) {
    Fail(regs, kErrInvalidHandle);
    return;
  }
  if (regs->cx == 0) {
    // DOS: a write of no bytes sets the end of the file here.
    if (!::SetEndOfFile(file)) {
      FailLast(regs);
      return;
    }
    regs->ax = 0;
    Succeed(regs);
    return;
  }
  if (const unsigned delay = WriteDelayMs(); delay != 0) {
    ::Sleep(delay); // test setting: makes an extraction long
  }
  ::DWORD done = 0;
  if (!::WriteFile(file, regs->dsdx, regs->cx, &done, nullptr)) {
    const ::DWORD error = ::GetLastError();
    if (error != ERROR_DISK_FULL && error != ERROR_HANDLE_DISK_FULL) {
      Fail(regs, DosError(error));
      return;
    }
    // DOS reports a full disk as a short count, not as an error.
  }
  regs->ax = static_cast<w16::WORD>(done);
  Succeed(regs);
}

void Seek(w16::DOSREGS *regs) {
  HANDLE file = FileOf(regs->bx);
  if (file == INVALID_HANDLE_VALUE) {
    Fail(regs, kErrInvalidHandle);
    return;
  }
  const unsigned origin = regs->ax & 0xFF;
  if (origin > 2) {
    Fail(regs, kErrInvalidFunction);
    return;
  }
  const auto offset = static_cast<std::int32_t>(
      (static_cast<std::uint32_t>(regs->cx) << 16) | regs->dx);
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  LARGE_INTEGER position{};
  const ::DWORD method[] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
  if (!::SetFilePointerEx(file, distance, &position, method[origin])) {
    FailLast(regs);
    return;
  }
  const auto low = static_cast<std::uint32_t>(position.QuadPart);
  regs->ax = static_cast<w16::WORD>(low & 0xFFFF);
  regs->dx = static_cast<w16::WORD>(low >> 16);
  Succeed(regs);
}

void Close(w16::DOSREGS *regs) {
  HANDLE file = FileOf(regs->bx);
  if (file == INVALID_HANDLE_VALUE) {
    Fail(regs, kErrInvalidHandle);
    return;
  }
  g_files[regs->bx - kFirstHandle] = INVALID_HANDLE_VALUE;
  if (!::CloseHandle(file)) {
    FailLast(regs);
    return;
  }
  Succeed(regs);
}

void FileTime(w16::DOSREGS *regs) {
  HANDLE file = FileOf(regs->bx);
  if (file == INVALID_HANDLE_VALUE) {
    Fail(regs, kErrInvalidHandle);
    return;
  }
  FILETIME local{};
  FILETIME utc{};
  if ((regs->ax & 0xFF) == 0) {
    FILETIME written{};
    WORD date = 0;
    WORD time = 0;
    if (!::GetFileTime(file, nullptr, nullptr, &written) ||
        !::FileTimeToLocalFileTime(&written, &local) ||
        !::FileTimeToDosDateTime(&local, &date, &time)) {
      FailLast(regs);
      return;
    }
    regs->cx = time;
    regs->dx = date;
    Succeed(regs);
    return;
  }
  // DOS times are local times.
  if (!::DosDateTimeToFileTime(regs->dx, regs->cx, &local) ||
      !::LocalFileTimeToFileTime(&local, &utc) ||
      !::SetFileTime(file, nullptr, nullptr, &utc)) {
    FailLast(regs);
    return;
  }
  Succeed(regs);
}

void MakeDir(w16::DOSREGS *regs) {
  const char *path = static_cast<const char *>(regs->dsdx);
  if (NamesDevice(path)) {
    Fail(regs, kErrAccessDenied); // as DOS says for a name that exists
    return;
  }
  const std::wstring wide = WidePath(path);
  bool lastIsReparse = false;
  if (!NoReparseOnTheWay(FullPath(wide), &lastIsReparse)) {
    Fail(regs, kErrPathNotFound);
    return;
  }
  if (!::CreateDirectoryW(wide.c_str(), nullptr)) {
    const ::DWORD error = ::GetLastError();
    // DOS answers access denied for a folder that exists.
    Fail(regs, error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS
                   ? kErrAccessDenied
                   : DosError(error));
    return;
  }
  Succeed(regs);
}

// 41h / 7141h: removes a file; a link there is refused, never followed.
void RemoveFile(w16::DOSREGS *regs) {
  const char *path = static_cast<const char *>(regs->dsdx);
  if (NamesDevice(path)) {
    Fail(regs, kErrAccessDenied);
    return;
  }
  const std::wstring wide = WidePath(path);
  bool lastIsReparse = false;
  if (!NoReparseOnTheWay(FullPath(wide), &lastIsReparse)) {
    Fail(regs, kErrPathNotFound);
    return;
  }
  if (lastIsReparse) {
    Fail(regs, kErrAccessDenied);
    return;
  }
  if (!::DeleteFileW(wide.c_str())) {
    FailLast(regs);
    return;
  }
  Succeed(regs);
}

void ChangeDir(w16::DOSREGS *regs) {
  const char *path = static_cast<const char *>(regs->dsdx);
  if (NamesDevice(path)) {
    Fail(regs, kErrPathNotFound);
    return;
  }
  const std::wstring wide = WidePath(path);
  if (!::SetCurrentDirectoryW(wide.c_str())) {
    const ::DWORD error = ::GetLastError();
    Fail(regs,
         error == ERROR_FILE_NOT_FOUND ? kErrPathNotFound : DosError(error));
    return;
  }
  Succeed(regs);
}

void SelectDrive(w16::DOSREGS *regs) {
  const unsigned drive = regs->dx & 0xFF;
  if (drive < 26) {
    // Win32 keeps one current folder per drive; naming the bare drive
    // makes it current with its own folder, as DOS does.
    const wchar_t name[] = {static_cast<wchar_t>(L'A' + drive), L':', 0};
    ::SetCurrentDirectoryW(name);
  }
  regs->ax = static_cast<w16::WORD>((regs->ax & 0xFF00) | 26);
  Succeed(regs);
}

// The DOS attribute rule: hidden, system and folder entries match only when
// the allowed mask names them; the required mask must all be present.
bool AttributesMatch(::DWORD attributes, unsigned allowed, unsigned required) {
  const unsigned dos =
      attributes &
      (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
       FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE);
  const unsigned special = dos & 0x16;
  return (special & ~allowed) == 0 && (dos & required) == required;
}

// Finds the first entry for the path that the masks accept; the search is
// left open in *search for the long-name find.
bool FindFirst(const char *path, unsigned allowed, unsigned required,
               WIN32_FIND_DATAW *data, HANDLE *search, w16::DOSREGS *regs) {
  if (NamesDevice(path)) {
    Fail(regs, kErrFileNotFound);
    return false;
  }
  const std::wstring wide = WidePath(path);
  HANDLE h = ::FindFirstFileW(wide.c_str(), data);
  if (h == INVALID_HANDLE_VALUE) {
    const ::DWORD error = ::GetLastError();
    Fail(regs,
         error == ERROR_NO_MORE_FILES ? kErrFileNotFound : DosError(error));
    return false;
  }
  for (;;) {
    if (AttributesMatch(data->dwFileAttributes, allowed, required)) {
      *search = h;
      return true;
    }
    if (!::FindNextFileW(h, data)) {
      ::FindClose(h);
      Fail(regs, kErrNoMoreFiles);
      return false;
    }
  }
}

void CopyTime(const FILETIME &time, w16::DWORD *out, bool dosFormat) {
  if (dosFormat) {
    FILETIME local{};
    WORD date = 0;
    WORD dosTime = 0;
    ::FileTimeToLocalFileTime(&time, &local);
    ::FileTimeToDosDateTime(&local, &date, &dosTime);
    out[0] = dosTime | (static_cast<w16::DWORD>(date) << 16);
    out[1] = 0;
  } else {
    out[0] = time.dwLowDateTime;
    out[1] = time.dwHighDateTime;
  }
}

void LongFindFirst(w16::DOSREGS *regs) {
  WIN32_FIND_DATAW data{};
  HANDLE search = INVALID_HANDLE_VALUE;
  if (!FindFirst(static_cast<const char *>(regs->dsdx), regs->cx & 0xFF,
                 regs->cx >> 8, &data, &search, regs)) {
    return;
  }
  std::size_t slot = 0;
  while (slot < g_finds.size() && g_finds[slot] != INVALID_HANDLE_VALUE) {
    ++slot;
  }
  if (slot >= 0xFFFE) {
    ::FindClose(search);
    Fail(regs, kErrTooManyFiles);
    return;
  }
  if (slot == g_finds.size()) {
    g_finds.push_back(search);
  } else {
    g_finds[slot] = search;
  }
  auto *out = static_cast<w16::LFNFINDDATA *>(regs->esdi);
  *out = w16::LFNFINDDATA{};
  out->attributes = data.dwFileAttributes & 0x3F;
  const bool dosFormat = regs->si == 1;
  CopyTime(data.ftCreationTime, out->creationTime, dosFormat);
  CopyTime(data.ftLastAccessTime, out->accessTime, dosFormat);
  CopyTime(data.ftLastWriteTime, out->writeTime, dosFormat);
  out->sizeHigh = data.nFileSizeHigh;
  out->sizeLow = data.nFileSizeLow;
  PutOem(data.cFileName, out->longName, sizeof out->longName);
  PutOem(data.cAlternateFileName, out->shortName, sizeof out->shortName);
  regs->ax = static_cast<w16::WORD>(slot + 1);
  regs->cx = 0;
  Succeed(regs);
}

void LongFindClose(w16::DOSREGS *regs) {
  const std::size_t slot = regs->bx;
  if (slot == 0 || slot > g_finds.size() ||
      g_finds[slot - 1] == INVALID_HANDLE_VALUE) {
    Fail(regs, kErrInvalidHandle);
    return;
  }
  ::FindClose(g_finds[slot - 1]);
  g_finds[slot - 1] = INVALID_HANDLE_VALUE;
  Succeed(regs);
}

void PlainFindFirst(w16::DOSREGS *regs) {
  WIN32_FIND_DATAW data{};
  HANDLE search = INVALID_HANDLE_VALUE;
  if (!FindFirst(static_cast<const char *>(regs->dsdx), regs->cx & 0x16, 0,
                 &data, &search, regs)) {
    return;
  }
  ::FindClose(search);
  auto *out = static_cast<w16::DOSFINDAREA *>(g_dta);
  std::memset(out->reserved, 0, sizeof out->reserved);
  out->attribute = static_cast<w16::BYTE>(data.dwFileAttributes & 0x3F);
  FILETIME local{};
  WORD date = 0;
  WORD time = 0;
  ::FileTimeToLocalFileTime(&data.ftLastWriteTime, &local);
  ::FileTimeToDosDateTime(&local, &date, &time);
  out->time = time;
  out->date = date;
  out->size = data.nFileSizeHigh != 0 ? 0xFFFFFFFFu : data.nFileSizeLow;
  // DOS names entries by their short, upper-case names.
  std::wstring name = data.cAlternateFileName[0] != 0 ? data.cAlternateFileName
                                                      : data.cFileName;
  ::CharUpperBuffW(name.data(), static_cast<::DWORD>(name.size()));
  if (!PutOem(name, out->name, sizeof out->name)) {
    out->name[0] = '\0';
  }
  Succeed(regs);
}

void PathName(w16::DOSREGS *regs) {
  const std::wstring source = WidePath(regs->dssi);
  wchar_t result[MAX_PATH + 1];
  ::DWORD length = 0;
  switch (regs->cx & 0xFF) {
  case 0:
    length = ::GetFullPathNameW(source.c_str(), MAX_PATH + 1, result, nullptr);
    break;
  case 1:
    length = ::GetShortPathNameW(source.c_str(), result, MAX_PATH + 1);
    break;
  case 2:
    length = ::GetLongPathNameW(source.c_str(), result, MAX_PATH + 1);
    break;
  default:
    Fail(regs, kErrInvalidFunction);
    return;
  }
  if (length == 0) {
    FailLast(regs);
    return;
  }
  if (length > MAX_PATH ||
      !PutOem(result, static_cast<char *>(regs->esdi), 260)) {
    Fail(regs, kErrPathNotFound);
    return;
  }
  Succeed(regs);
}

void VolumeInfo(w16::DOSREGS *regs) {
  const std::wstring root = WidePath(regs->dsdx);
  wchar_t fileSystem[MAX_PATH + 1] = {};
  ::DWORD maxComponent = 0;
  ::DWORD flags = 0;
  if (!::GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, &maxComponent,
                               &flags, fileSystem, MAX_PATH + 1)) {
    FailLast(regs);
    return;
  }
  // Win32 has no flag for the long-name calls: a volume whose names may be
  // longer than 8.3 has them.
  w16::WORD bx = 0;
  if ((flags & FILE_CASE_SENSITIVE_SEARCH) != 0) {
    bx |= 0x0001;
  }
  if ((flags & FILE_CASE_PRESERVED_NAMES) != 0) {
    bx |= 0x0002;
  }
  if ((flags & FILE_UNICODE_ON_DISK) != 0) {
    bx |= 0x0004;
  }
  if (maxComponent > 12) {
    bx |= w16::DOS_FS_LFN_APIS;
  }
  if ((flags & FILE_VOLUME_IS_COMPRESSED) != 0) {
    bx |= 0x8000;
  }
  if (regs->esdi != nullptr && regs->cx > 0) {
    char *name = static_cast<char *>(regs->esdi);
    if (!PutOem(fileSystem, name, regs->cx)) {
      name[0] = '\0';
    }
  }
  regs->bx = bx;
  regs->cx =
      static_cast<w16::WORD>(maxComponent > 0xFFFF ? 0xFFFF : maxComponent);
  regs->dx = MAX_PATH;
  Succeed(regs);
}

void Dispatch(w16::DOSREGS *regs) {
  const w16::WORD ax = regs->ax;
  if ((ax >> 8) == 0x71) {
    if (!LongNamesEnabled()) {
      Fail(regs, w16::DOS_LFN_UNSUPPORTED);
      return;
    }
    switch (ax) {
    case w16::DOS_LFN_OPEN:
      LongOpen(regs);
      return;
    case w16::DOS_LFN_MKDIR:
      MakeDir(regs);
      return;
    case w16::DOS_LFN_CHDIR:
      ChangeDir(regs);
      return;
    case w16::DOS_LFN_DELETE:
      RemoveFile(regs);
      return;
    case w16::DOS_LFN_FIND_FIRST:
      LongFindFirst(regs);
      return;
    case w16::DOS_LFN_FIND_CLOSE:
      LongFindClose(regs);
      return;
    case w16::DOS_LFN_PATH_NAME:
      PathName(regs);
      return;
    case w16::DOS_LFN_VOLUME_INFO:
      VolumeInfo(regs);
      return;
    default:
      Fail(regs, w16::DOS_LFN_UNSUPPORTED);
      return;
    }
  }
  switch (ax >> 8) {
  case w16::DOS_SELECT_DRIVE:
    SelectDrive(regs);
    return;
  case w16::DOS_SET_DTA:
    g_dta = regs->dsdx != nullptr ? regs->dsdx : g_defaultDta;
    Succeed(regs);
    return;
  case w16::DOS_GET_DTA:
    regs->esbx = g_dta;
    Succeed(regs);
    return;
  case w16::DOS_MKDIR:
    MakeDir(regs);
    return;
  case w16::DOS_CHDIR:
    ChangeDir(regs);
    return;
  case w16::DOS_CREATE:
    OpenFile(regs, regs->dsdx, 2, CREATE_ALWAYS, false);
    return;
  case w16::DOS_CREATE_NEW:
    OpenFile(regs, regs->dsdx, 2, CREATE_NEW, false);
    return;
  case w16::DOS_DELETE:
    RemoveFile(regs);
    return;
  case w16::DOS_OPEN:
    OpenFile(regs, regs->dsdx, ax & 7, OPEN_EXISTING, false);
    return;
  case w16::DOS_CLOSE:
    Close(regs);
    return;
  case w16::DOS_READ:
    Read(regs);
    return;
  case w16::DOS_WRITE:
    Write(regs);
    return;
  case w16::DOS_SEEK:
    Seek(regs);
    return;
  case w16::DOS_FIND_FIRST:
    PlainFindFirst(regs); // find next (4Fh) is never asked for
    return;
  case w16::DOS_FILE_TIME:
    FileTime(regs);
    return;
  default:
    Fail(regs, kErrInvalidFunction);
    return;
  }
}

} // namespace

namespace w16 {

// Windows files carry no execute permission.
BOOL SetFileExecutable(LPCSTR, WORD) {
  return FALSE;
}

// The first form: one MoveFileExW, which replaces the entry at to itself.
// Windows has no pipes or devices in a folder to guard.
WORD RenameOverFile(LPCSTR from, LPCSTR to, BOOL /*confirmed*/) {
  if (NamesDevice(from) || NamesDevice(to)) {
    return kErrAccessDenied;
  }
  const std::wstring source = WidePath(from);
  const std::wstring target = WidePath(to);
  bool lastIsReparse = false;
  if (!NoReparseOnTheWay(FullPath(source), &lastIsReparse) || lastIsReparse ||
      !NoReparseOnTheWay(FullPath(target), &lastIsReparse)) {
    return kErrPathNotFound;
  }
  if (!::MoveFileExW(source.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING)) {
    const ::DWORD error = ::GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION
               ? DOSERR_SHARING_VIOLATION
               : DosError(error);
  }
  return 0;
}

void SetExtractFolder(LPCSTR folder) {
  g_extractFolder.clear();
  if (folder == nullptr || *folder == '\0') {
    return;
  }
  g_extractFolder = FullPath(WidePath(folder));
  while (!g_extractFolder.empty() &&
         (g_extractFolder.back() == L'\\' || g_extractFolder.back() == L'/')) {
    g_extractFolder.pop_back();
  }
}

void DOS3Call(DOSREGS *regs) {
  Dispatch(regs);
}

void Int21h(DOSREGS *regs) {
  Dispatch(regs);
}

} // namespace w16
