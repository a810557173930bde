// DOS services over the Win32 file API. Paths arrive in the OEM code page,
// as DOS reads them, and go to the wide file calls through the system's OEM
// page. Handles are small numbers of our own, as DOS hands out. What a
// path names is decided in resolver.cpp.
#include "platform/common/dos_calls.h"
#include "platform/common/namefold.h"
#include "platform/win32/nt.h"
#include "platform/win32/resolver.h"
#include "platform/win32/win32.h"

#include <cstring>
#include <vector>

using namespace w16bind;

namespace {

using w16::WORD;

constexpr WORD kFirstHandle = 5; // 0-4 are the standard devices
constexpr std::size_t kMaxHandles = 250;

std::vector<HANDLE> g_files; // DOS handle - kFirstHandle -> Win32 handle
std::vector<HANDLE> g_finds; // long-name search handle - 1 -> Win32 handle

// Win32 error numbers below 89 are the DOS ones; the rest are folded onto
// what DOS would have said.
WORD DosError(::DWORD error) {
  switch (error) {
  case ERROR_ALREADY_EXISTS:
    return w16::DOSERR_FILE_EXISTS;
  case ERROR_INVALID_NAME:
  case ERROR_DIRECTORY:
  case ERROR_BAD_PATHNAME:
  case ERROR_FILENAME_EXCED_RANGE:
    return w16::DOSERR_PATH_NOT_FOUND;
  case ERROR_NEGATIVE_SEEK:
    return w16::DOSERR_SEEK;
  default:
    break;
  }
  if (error == 0) {
    return w16::DOSERR_ACCESS_DENIED;
  }
  return error < 89 ? static_cast<WORD>(error) : w16::DOSERR_ACCESS_DENIED;
}

WORD LastError() {
  return DosError(::GetLastError());
}

// The extract folder as the Unzip named it (OEM), and whether the names
// below it are UTF-8 for now (SetMemberNameForm).
std::string g_folderOem;
bool g_utf8Below;

// A path's wide form: OEM, but for the names below the extract folder
// while they are UTF-8. Those that are not well-formed give an empty path,
// which names no file.
std::wstring WidePath(const void *path) {
  const char *text = static_cast<const char *>(path);
  const std::size_t n = g_folderOem.size();
  if (!g_utf8Below || n == 0 ||
      std::strncmp(text, g_folderOem.c_str(), n) != 0 ||
      (text[n] != '\\' && text[n] != '/' && text[n] != '\0' &&
       g_folderOem[n - 1] != '\\')) {
    return Widen(text, CP_OEMCP);
  }
  const char *below = text + n;
  const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, below,
                                           -1, nullptr, 0);
  if (length <= 0) {
    return {};
  }
  std::wstring rest(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, below, -1, rest.data(),
                        length);
  rest.resize(static_cast<std::size_t>(length - 1));
  return Widen(g_folderOem.c_str(), CP_OEMCP) + rest;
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

HANDLE FileOf(WORD handle) {
  if (handle < kFirstHandle ||
      static_cast<std::size_t>(handle - kFirstHandle) >= g_files.size()) {
    return INVALID_HANDLE_VALUE;
  }
  return g_files[handle - kFirstHandle];
}

// Opens or creates the file and gives the result a DOS handle; *taken says
// what was done.
WORD OpenFile(const char *path, unsigned access, ::DWORD disposition,
              WORD *handle, doscall::Taken *taken) {
  std::size_t slot = 0;
  while (slot < g_files.size() && g_files[slot] != INVALID_HANDLE_VALUE) {
    ++slot;
  }
  if (slot >= kMaxHandles) {
    return w16::DOSERR_TOO_MANY_FILES;
  }
  const ::DWORD desired = access == 0   ? GENERIC_READ
                          : access == 1 ? GENERIC_WRITE
                                        : GENERIC_READ | GENERIC_WRITE;
  HANDLE file = INVALID_HANDLE_VALUE;
  bool existed = false;
  if (const ::DWORD error =
          OpenOrCreate(WidePath(path), desired, disposition, &file, &existed);
      error != 0) {
    return DosError(error);
  }
  nt::Facts facts{};
  if (::GetFileType(file) != FILE_TYPE_DISK ||
      nt::Describe(file, nt::kAttributes, &facts) != 0 ||
      (facts.attributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    // Whatever the name, only files on disk are ours to read and write.
    ::CloseHandle(file);
    return w16::DOSERR_ACCESS_DENIED;
  }
  if (slot == g_files.size()) {
    g_files.push_back(file);
  } else {
    g_files[slot] = file;
  }
  *handle = static_cast<WORD>(slot + kFirstHandle);
  using doscall::Taken;
  switch (disposition) {
  case CREATE_NEW:
    *taken = Taken::kCreated;
    break;
  case TRUNCATE_EXISTING:
    *taken = Taken::kReplaced;
    break;
  case OPEN_ALWAYS:
    *taken = existed ? Taken::kOpened : Taken::kCreated;
    break;
  case CREATE_ALWAYS:
    *taken = existed ? Taken::kReplaced : Taken::kCreated;
    break;
  default:
    *taken = Taken::kOpened;
    break;
  }
  return 0;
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
WORD FindFirstEntry(const char *path, unsigned allowed, unsigned required,
                    WIN32_FIND_DATAW *data, HANDLE *search) {
  const std::wstring wide = WidePath(path);
  if (LastNameIsDevice(wide)) {
    return w16::DOSERR_FILE_NOT_FOUND; // a device is no file
  }
  HANDLE h = ::FindFirstFileW(wide.c_str(), data);
  if (h == INVALID_HANDLE_VALUE) {
    const ::DWORD error = ::GetLastError();
    return error == ERROR_NO_MORE_FILES ? w16::DOSERR_FILE_NOT_FOUND
                                        : DosError(error);
  }
  for (;;) {
    if (AttributesMatch(data->dwFileAttributes, allowed, required)) {
      *search = h;
      return 0;
    }
    if (!::FindNextFileW(h, data)) {
      ::FindClose(h);
      return w16::DOSERR_NO_MORE_FILES;
    }
  }
}

void CopyTime(const FILETIME &time, w16::DWORD *out, bool dosFormat) {
  if (dosFormat) {
    FILETIME local{};
    ::WORD date = 0;
    ::WORD dosTime = 0;
    ::FileTimeToLocalFileTime(&time, &local);
    ::FileTimeToDosDateTime(&local, &date, &dosTime);
    out[0] = dosTime | (static_cast<w16::DWORD>(date) << 16);
    out[1] = 0;
  } else {
    out[0] = time.dwLowDateTime;
    out[1] = time.dwHighDateTime;
  }
}

// The DOS view of a name: upper case by the rule both bindings fold with.
void FoldWide(std::wstring *name) {
  for (wchar_t &c : *name) {
    const char32_t folded = namefold::FoldChar(static_cast<char32_t>(c));
    if (folded <= 0xFFFF) {
      c = static_cast<wchar_t>(folded);
    }
  }
}

} // namespace

// ---- The typed calls the register decoder makes ----------------------------

namespace doscall {

void EnterCall(WORD, WORD, WORD) {}
void LeaveCall(WORD) {}

bool LongNamesOn() {
  return LongNamesEnabled();
}

BYTE SelectDrive(BYTE drive) {
  if (drive < 26) {
    // Win32 keeps one current folder per drive; naming the bare drive
    // makes it current with its own folder, as DOS does.
    const wchar_t name[] = {static_cast<wchar_t>(L'A' + drive), L':', 0};
    ::SetCurrentDirectoryW(name);
  }
  return 26;
}

BYTE CurrentDrive() {
  wchar_t folder[MAX_PATH + 1];
  const ::DWORD n = ::GetCurrentDirectoryW(MAX_PATH + 1, folder);
  const wchar_t letter = n >= 2 && folder[1] == L':' ? folder[0] & ~0x20 : L'C';
  return letter >= L'A' && letter <= L'Z' ? static_cast<BYTE>(letter - L'A')
                                          : BYTE{2};
}

WORD MakeDir(const char *path, bool) {
  const ::DWORD error = MakeFolder(WidePath(path));
  // DOS answers access denied for a name that exists.
  return error == 0 ? 0
         : error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS
             ? w16::DOSERR_ACCESS_DENIED
             : DosError(error);
}

WORD ChangeDir(const char *path, bool) {
  const std::wstring wide = WidePath(path);
  if (!::SetCurrentDirectoryW(wide.c_str())) {
    const ::DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? w16::DOSERR_PATH_NOT_FOUND
                                         : DosError(error);
  }
  return 0;
}

WORD Create(const char *path, WORD, WORD *handle) {
  Taken taken = Taken::kOpened;
  return OpenFile(path, 2, CREATE_ALWAYS, handle, &taken);
}

WORD CreateNew(const char *path, WORD, WORD *handle) {
  Taken taken = Taken::kOpened;
  return OpenFile(path, 2, CREATE_NEW, handle, &taken);
}

// Below the Unzip To folder only a file this Unzip made (resolver.cpp).
WORD RemoveFile(const char *path, bool) {
  const ::DWORD error = RemovePath(WidePath(path));
  return error == 0 ? 0 : DosError(error);
}

WORD Open(const char *path, BYTE access, WORD *handle) {
  Taken taken = Taken::kOpened;
  return OpenFile(path, access, OPEN_EXISTING, handle, &taken);
}

WORD LongOpen(const char *path, BYTE access, WORD, IfExists exists, bool create,
              WORD *handle, Taken *taken) {
  ::DWORD disposition = 0;
  switch (exists) {
  case IfExists::kFail:
    disposition = CREATE_NEW; // the decoder asks for a create then
    break;
  case IfExists::kOpen:
    disposition = create ? OPEN_ALWAYS : OPEN_EXISTING;
    break;
  case IfExists::kReplace:
    disposition = create ? CREATE_ALWAYS : TRUNCATE_EXISTING;
    break;
  }
  return OpenFile(path, access, disposition, handle, taken);
}

WORD Close(WORD handle) {
  HANDLE file = FileOf(handle);
  if (file == INVALID_HANDLE_VALUE) {
    return w16::DOSERR_INVALID_HANDLE;
  }
  g_files[handle - kFirstHandle] = INVALID_HANDLE_VALUE;
  return ::CloseHandle(file) ? 0 : LastError();
}

WORD Read(WORD handle, void *buffer, WORD count, WORD *done) {
  HANDLE file = FileOf(handle);
  if (file == INVALID_HANDLE_VALUE) {
    return w16::DOSERR_INVALID_HANDLE;
  }
  ::DWORD got = 0;
  if (!::ReadFile(file, buffer, count, &got, nullptr)) {
    return LastError();
  }
  *done = static_cast<WORD>(got);
  return 0;
}

WORD Write(WORD handle, const void *buffer, WORD count, WORD *done) {
  HANDLE file = FileOf(handle);
  if (file == INVALID_HANDLE_VALUE) {
    return w16::DOSERR_INVALID_HANDLE;
  }
  if (count == 0) {
    *done = 0;
    return ::SetEndOfFile(file) ? 0 : LastError();
  }
  if (const unsigned delay = WriteDelayMs(); delay != 0) {
    ::Sleep(delay); // test setting: makes an extraction long
  }
  ::DWORD put = 0;
  if (!::WriteFile(file, buffer, count, &put, nullptr)) {
    const ::DWORD error = ::GetLastError();
    if (error != ERROR_DISK_FULL && error != ERROR_HANDLE_DISK_FULL) {
      return DosError(error);
    }
    // A full disk is told as a short count.
  }
  *done = static_cast<WORD>(put);
  return 0;
}

// 42h and 7142h.
WORD Seek(WORD handle, BYTE origin, std::int64_t offset,
          std::uint64_t *position) {
  HANDLE file = FileOf(handle);
  if (file == INVALID_HANDLE_VALUE) {
    return w16::DOSERR_INVALID_HANDLE;
  }
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  LARGE_INTEGER at{};
  const ::DWORD method[] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
  if (!::SetFilePointerEx(file, distance, &at, method[origin])) {
    return LastError();
  }
  *position = static_cast<std::uint64_t>(at.QuadPart);
  return 0;
}

WORD GetFileTime(WORD handle, WORD *date, WORD *time) {
  HANDLE file = FileOf(handle);
  if (file == INVALID_HANDLE_VALUE) {
    return w16::DOSERR_INVALID_HANDLE;
  }
  FILETIME written{};
  FILETIME local{};
  if (!::GetFileTime(file, nullptr, nullptr, &written) ||
      !::FileTimeToLocalFileTime(&written, &local) ||
      !::FileTimeToDosDateTime(&local, date, time)) {
    return LastError();
  }
  return 0;
}

WORD SetFileTime(WORD handle, WORD date, WORD time) {
  HANDLE file = FileOf(handle);
  if (file == INVALID_HANDLE_VALUE) {
    return w16::DOSERR_INVALID_HANDLE;
  }
  // DOS times are local times.
  FILETIME local{};
  FILETIME utc{};
  if (!::DosDateTimeToFileTime(date, time, &local) ||
      !::LocalFileTimeToFileTime(&local, &utc) ||
      !::SetFileTime(file, nullptr, nullptr, &utc)) {
    return LastError();
  }
  return 0;
}

WORD FindFirst(const char *pattern, BYTE attributes, DOSFINDAREA *area) {
  WIN32_FIND_DATAW data{};
  HANDLE search = INVALID_HANDLE_VALUE;
  if (const WORD error =
          FindFirstEntry(pattern, attributes & 0x16, 0, &data, &search)) {
    return error;
  }
  ::FindClose(search);
  std::memset(area->reserved, 0, sizeof area->reserved);
  area->attribute = static_cast<BYTE>(data.dwFileAttributes & 0x3F);
  FILETIME local{};
  ::FileTimeToLocalFileTime(&data.ftLastWriteTime, &local);
  ::FileTimeToDosDateTime(&local, &area->date, &area->time);
  area->size = data.nFileSizeHigh != 0 ? 0xFFFFFFFFu : data.nFileSizeLow;
  // DOS names entries by their short, upper-case names.
  std::wstring name = data.cAlternateFileName[0] != 0 ? data.cAlternateFileName
                                                      : data.cFileName;
  FoldWide(&name);
  if (!PutOem(name, area->name, sizeof area->name)) {
    area->name[0] = '\0';
  }
  return 0;
}

WORD LongFindFirst(const char *pattern, BYTE allowed, BYTE required,
                   bool dosTimes, LFNFINDDATA *out, WORD *search) {
  WIN32_FIND_DATAW data{};
  HANDLE found = INVALID_HANDLE_VALUE;
  if (const WORD error =
          FindFirstEntry(pattern, allowed, required, &data, &found)) {
    return error;
  }
  std::size_t slot = 0;
  while (slot < g_finds.size() && g_finds[slot] != INVALID_HANDLE_VALUE) {
    ++slot;
  }
  if (slot >= 0xFFFE) {
    ::FindClose(found);
    return w16::DOSERR_TOO_MANY_FILES;
  }
  if (slot == g_finds.size()) {
    g_finds.push_back(found);
  } else {
    g_finds[slot] = found;
  }
  if (out != nullptr) {
    *out = LFNFINDDATA{};
    out->attributes = data.dwFileAttributes & 0x3F;
    CopyTime(data.ftCreationTime, out->creationTime, dosTimes);
    CopyTime(data.ftLastAccessTime, out->accessTime, dosTimes);
    CopyTime(data.ftLastWriteTime, out->writeTime, dosTimes);
    out->sizeHigh = data.nFileSizeHigh;
    out->sizeLow = data.nFileSizeLow;
    PutOem(data.cFileName, out->longName, sizeof out->longName);
    PutOem(data.cAlternateFileName, out->shortName, sizeof out->shortName);
  }
  *search = static_cast<WORD>(slot + 1);
  return 0;
}

WORD LongFindClose(WORD search) {
  const std::size_t slot = search;
  if (slot == 0 || slot > g_finds.size() ||
      g_finds[slot - 1] == INVALID_HANDLE_VALUE) {
    return w16::DOSERR_INVALID_HANDLE;
  }
  ::FindClose(g_finds[slot - 1]);
  g_finds[slot - 1] = INVALID_HANDLE_VALUE;
  return 0;
}

WORD LongPathName(const char *path, BYTE form, char *result) {
  const std::wstring source = WidePath(path);
  wchar_t wide[MAX_PATH + 1];
  ::DWORD length = 0;
  switch (form) {
  case 0:
    length = ::GetFullPathNameW(source.c_str(), MAX_PATH + 1, wide, nullptr);
    break;
  case 1:
    length = ::GetShortPathNameW(source.c_str(), wide, MAX_PATH + 1);
    break;
  default:
    length = ::GetLongPathNameW(source.c_str(), wide, MAX_PATH + 1);
    break;
  }
  if (length == 0) {
    return LastError();
  }
  if (length > MAX_PATH || !PutOem(wide, result, 260)) {
    return w16::DOSERR_PATH_NOT_FOUND;
  }
  return 0;
}

WORD VolumeInfo(const char *root, char *name, WORD size, WORD *flags,
                WORD *maxName, WORD *maxPath) {
  // The unzip asks about the same root for every member; a volume's kind
  // does not change under a run, and each question is a trip to the volume
  // manager, so the last answer is kept.
  static std::wstring lastRoot;
  static wchar_t fileSystem[MAX_PATH + 1];
  static ::DWORD maxComponent;
  static ::DWORD systemFlags;
  const std::wstring wideRoot = WidePath(root);
  if (lastRoot.empty() ||
      ::lstrcmpiW(lastRoot.c_str(), wideRoot.c_str()) != 0) {
    lastRoot.clear();
    if (!::GetVolumeInformationW(wideRoot.c_str(), nullptr, 0, nullptr,
                                 &maxComponent, &systemFlags, fileSystem,
                                 MAX_PATH + 1)) {
      return LastError();
    }
    lastRoot = wideRoot;
  }
  // Win32 has no flag for the long-name calls: a volume whose names may be
  // longer than 8.3 has them.
  WORD bx = 0;
  if ((systemFlags & FILE_CASE_SENSITIVE_SEARCH) != 0) {
    bx |= 0x0001;
  }
  if ((systemFlags & FILE_CASE_PRESERVED_NAMES) != 0) {
    bx |= 0x0002;
  }
  if ((systemFlags & FILE_UNICODE_ON_DISK) != 0) {
    bx |= 0x0004;
  }
  if (maxComponent > 12) {
    bx |= w16::DOS_FS_LFN_APIS;
  }
  if ((systemFlags & FILE_VOLUME_IS_COMPRESSED) != 0) {
    bx |= 0x8000;
  }
  if (name != nullptr && size > 0 && !PutOem(fileSystem, name, size)) {
    name[0] = '\0';
  }
  *flags = bx;
  *maxName = static_cast<WORD>(maxComponent > 0xFFFF ? 0xFFFF : maxComponent);
  *maxPath = MAX_PATH;
  return 0;
}

} // namespace doscall

namespace w16 {

// Windows files carry no execute permission.
BOOL SetFileExecutable(LPCSTR, WORD) {
  return FALSE;
}

// Relative to the folders' handles below the Unzip To folder, which
// replaces the entry at to itself (resolver.cpp). Windows has no pipes or
// devices in a folder to guard.
WORD RenameOverFile(LPCSTR from, LPCSTR to, BOOL /*confirmed*/) {
  const ::DWORD error = RenameOver(WidePath(from), WidePath(to));
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
    return DOSERR_SHARING_VIOLATION;
  }
  return error == 0 ? 0 : DosError(error);
}

void SetMemberNameForm(BOOL utf8) {
  g_utf8Below = utf8 != FALSE;
}

void SetExtractFolder(LPCSTR folder) {
  g_folderOem = folder != nullptr ? folder : "";
  KeepExtractFolder(folder != nullptr && *folder != '\0'
                        ? FullPath(WidePath(folder))
                        : std::wstring());
}

} // namespace w16
