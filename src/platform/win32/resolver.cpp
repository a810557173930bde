// Paths below the Unzip To folder on handles (resolver.h).
#include "platform/win32/resolver.h"

#include "platform/win32/nt.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace w16bind {

namespace {

// Nobody may move or delete a folder we stand in (on Windows; Wine keeps
// this among its own programs only); files are shared fully.
constexpr ULONG kShareFolder = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr ULONG kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr int kTempTries = 100;

// A handle that closes itself.
class Handle {
public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(Handle &&other) noexcept : h_(std::exchange(other.h_, kNone)) {}
  Handle &operator=(Handle &&other) noexcept {
    std::swap(h_, other.h_);
    return *this;
  }
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  ~Handle() {
    if (h_ != kNone) {
      ::CloseHandle(h_);
    }
  }
  HANDLE get() const { return h_; }
  HANDLE release() { return std::exchange(h_, kNone); }

private:
  static inline const HANDLE kNone = INVALID_HANDLE_VALUE;
  HANDLE h_ = kNone;
};

std::wstring g_folder; // full path, no trailing separator; "" none
Handle g_folderHandle; // opened at its first use
// The file indices of the files this Unzip made below the folder: the only
// ones it removes or renames.
std::vector<ULONGLONG> g_made;

void NoteMade(HANDLE file) {
  nt::Facts facts{};
  if (nt::Describe(file, nt::kIndex, &facts) == 0) {
    g_made.push_back(facts.index);
  }
}

// The kept handle of the extract folder, opening it the first time (its
// own path is the user's and followed); null when it cannot be opened.
HANDLE FolderHandle() {
  if (g_folderHandle.get() == INVALID_HANDLE_VALUE && !g_folder.empty()) {
    g_folderHandle = Handle(::CreateFileW(
        g_folder.c_str(), kFolderAccess | SYNCHRONIZE, kShareFolder, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  }
  return g_folderHandle.get() != INVALID_HANDLE_VALUE ? g_folderHandle.get()
                                                      : nullptr;
}

// The length of the extract folder's part of a full path when the path
// lies strictly below it, else 0.
std::size_t BelowFolder(const std::wstring &full) {
  const std::size_t n = g_folder.size();
  if (n == 0 || full.size() <= n + 1 || full[n] != L'\\' ||
      ::CompareStringOrdinal(full.c_str(), static_cast<int>(n),
                             g_folder.c_str(), static_cast<int>(n),
                             TRUE) != CSTR_EQUAL) {
    return 0;
  }
  return n;
}

// A name the program may make: not empty, no control characters and none
// of the characters Windows keeps for patterns, redirection and streams.
bool ValidName(const std::wstring &name) {
  if (name.empty() || name == L"." || name == L"..") {
    return false;
  }
  for (const wchar_t c : name) {
    if (c < 0x20 || c == L'"' || c == L'*' || c == L':' || c == L'<' ||
        c == L'>' || c == L'?' || c == L'|' || c == L'/' || c == L'\\') {
      return false;
    }
  }
  return true;
}

bool IsDeviceName(const std::wstring &name) {
  // The base name: up to the first dot, trailing spaces off.
  std::size_t length = name.find(L'.');
  if (length == std::wstring::npos) {
    length = name.size();
  }
  while (length > 0 && name[length - 1] == L' ') {
    --length;
  }
  if (length < 3 || length > 7) {
    return false;
  }
  wchar_t base[8] = {};
  for (std::size_t i = 0; i < length; ++i) {
    const wchar_t c = name[i];
    base[i] = c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c;
  }
  const std::wstring b(base, length);
  if (b == L"CON" || b == L"PRN" || b == L"AUX" || b == L"NUL" ||
      b == L"CONIN$" || b == L"CONOUT$") {
    return true;
  }
  return length == 4 &&
         (b.compare(0, 3, L"COM") == 0 || b.compare(0, 3, L"LPT") == 0) &&
         b[3] >= L'1' && b[3] <= L'9';
}

// True when the handle, opened as name in parent, is that entry itself and
// no link. Windows hands out a link itself when asked not to follow it, and
// its attributes say so; Wine hands out the link's target and shows the
// link only in the folder's listing, so the listing is asked too, and must
// name the very object the handle holds.
bool IsTheEntryItself(HANDLE parent, const std::wstring &name, HANDLE opened) {
  nt::Facts facts{};
  if (nt::Describe(opened, nt::kAttributes | nt::kIndex, &facts) != 0 ||
      (facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return false;
  }
  nt::Entry entry{};
  return nt::LookUp(parent, name, &entry) == 0 &&
         (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
         entry.id == facts.index;
}

// The folder a path below the extract folder puts its last name in (a
// handle of the kept walk, valid until the next resolution), and that name.
struct Place {
  HANDLE folder = nullptr;
  std::wstring name;
};

// The folders below the extract folder that the last walk opened,
// outermost first, each held so that nobody moves or deletes it (Windows
// refuses that while a handle without delete sharing is open): the next
// walk takes what it shares of them instead of opening and checking each
// again.
struct Walked {
  std::wstring name;
  Handle folder;
};
std::vector<Walked> g_walked;

bool SameName(const std::wstring &a, const std::wstring &b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()),
                                b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

// Walks the folders of full below the extract folder from its kept handle,
// each opened relative to its parent and only when it is a folder and no
// link. 0 or a Win32 error.
::DWORD Resolve(const std::wstring &full, std::size_t start, Place *place) {
  place->folder = FolderHandle();
  if (place->folder == nullptr) {
    return ERROR_PATH_NOT_FOUND;
  }
  std::size_t end = full.size();
  while (end > start + 1 && full[end - 1] == L'\\') {
    --end; // a folder's path may end in its separator
  }
  std::size_t at = start + 1;
  for (std::size_t depth = 0;; ++depth) {
    const std::size_t next = full.find(L'\\', at);
    const std::size_t stop =
        next == std::wstring::npos || next >= end ? end : next;
    std::wstring name = full.substr(at, stop - at);
    if (!ValidName(name)) {
      return ERROR_INVALID_NAME;
    }
    if (stop == end) {
      place->name = std::move(name);
      return 0;
    }
    at = stop + 1;
    if (depth < g_walked.size() && SameName(g_walked[depth].name, name)) {
      place->folder = g_walked[depth].folder.get();
      continue;
    }
    g_walked.resize(depth);
    HANDLE opened = INVALID_HANDLE_VALUE;
    const ::DWORD error = nt::OpenAt(
        place->folder, name, kFolderAccess, kShareFolder, nt::kOpenExisting,
        nt::kFolderOnly | nt::kNoReparse, 0, &opened);
    if (error != 0) {
      // Missing, a file, or refused: the path goes no further.
      return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION
                 ? error
                 : ERROR_PATH_NOT_FOUND;
    }
    Handle child(opened);
    if (!IsTheEntryItself(place->folder, name, child.get())) {
      return ERROR_PATH_NOT_FOUND; // a link met as a folder stops the path
    }
    place->folder = child.get();
    g_walked.push_back(Walked{std::move(name), std::move(child)});
  }
}

// True when the path names a stream: a colon anywhere but after a drive
// letter. Windows would write such a name as a hidden part of a file.
bool NamesStream(const std::wstring &path) {
  const std::size_t colon = path.find(L':', 2);
  return colon != std::wstring::npos || (path.size() > 1 && path[0] == L':');
}

// A new, empty file under a name of our own in the folder.
::DWORD CreateTemporary(HANDLE folder, ACCESS_MASK access, HANDLE *file) {
  static unsigned counter = 0;
  ::DWORD error = ERROR_FILE_EXISTS;
  for (int i = 0; i < kTempTries && error == ERROR_FILE_EXISTS; ++i) {
    // ~tvPPPPCCCC.tmp: the process and a count, in hex.
    const unsigned long stamp =
        ((::GetCurrentProcessId() & 0xFFFFul) << 16) | (++counter & 0xFFFFu);
    std::wstring name = L"~tv";
    for (int shift = 28; shift >= 0; shift -= 4) {
      name += L"0123456789abcdef"[(stamp >> shift) & 0xF];
    }
    name += L".tmp";
    error =
        nt::OpenAt(folder, name, access | DELETE, kShareAll, nt::kCreateNew,
                   nt::kFileOnly | nt::kNoReparse, FILE_ATTRIBUTE_NORMAL, file);
    if (error == ERROR_ALREADY_EXISTS) {
      error = ERROR_FILE_EXISTS;
    }
  }
  return error;
}

// Removes the link standing as name in the folder, only when the handle
// that would delete it is the link itself (never its target).
::DWORD RemoveLink(HANDLE folder, const std::wstring &name) {
  HANDLE opened = INVALID_HANDLE_VALUE;
  const ::DWORD error =
      nt::OpenAt(folder, name, DELETE | FILE_READ_ATTRIBUTES, kShareAll,
                 nt::kOpenExisting, nt::kNoReparse, 0, &opened);
  if (error != 0) {
    return error;
  }
  Handle link(opened);
  nt::Facts facts{};
  if (nt::Describe(link.get(), nt::kAttributes, &facts) != 0 ||
      (facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return ERROR_ACCESS_DENIED;
  }
  return nt::DeleteOnClose(link.get());
}

// What stands as the place's name may be replaced: 0, or an error when it
// is a folder (a link whose host hands out only its target, as Wine does
// with folder links, shows as its target, a folder). *link tells whether
// the entry is a link by its own handle.
::DWORD MayReplace(const Place &place, bool *link) {
  *link = false;
  HANDLE opened = INVALID_HANDLE_VALUE;
  const ::DWORD error =
      nt::OpenAt(place.folder, place.name, FILE_READ_ATTRIBUTES, kShareAll,
                 nt::kOpenExisting, nt::kNoReparse, 0, &opened);
  if (error == ERROR_FILE_NOT_FOUND) {
    return 0;
  }
  if (error != 0) {
    return error;
  }
  nt::Facts facts{};
  const ::DWORD unknown = nt::Describe(opened, nt::kAttributes, &facts);
  ::CloseHandle(opened);
  if (unknown != 0) {
    return unknown;
  }
  *link = (facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  return !*link && (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
             ? ERROR_ACCESS_DENIED
             : 0;
}

// Renames the open file over the place's name: the rename replaces the
// entry itself (a hard link, a link, a file) and leaves whatever it
// pointed to as it was; a folder link goes first, through its own handle.
::DWORD RenameInto(HANDLE file, const Place &place) {
  bool link = false;
  ::DWORD error = MayReplace(place, &link);
  if (error != 0) {
    return error;
  }
  error = nt::RenameAt(file, place.folder, place.name, true);
  if (error != 0 && link && RemoveLink(place.folder, place.name) == 0) {
    error = nt::RenameAt(file, place.folder, place.name, true);
  }
  return error;
}

// Puts a new, empty file in the place of what stands as the place's name:
// made under a name of its own, then renamed over the entry.
::DWORD ReplaceAt(const Place &place, ACCESS_MASK access, HANDLE *file) {
  bool link = false;
  ::DWORD error = MayReplace(place, &link);
  if (error != 0) {
    return error;
  }
  HANDLE made = INVALID_HANDLE_VALUE;
  error = CreateTemporary(place.folder, access, &made);
  if (error != 0) {
    return error;
  }
  Handle temp(made);
  error = RenameInto(temp.get(), place);
  if (error != 0) {
    nt::DeleteOnClose(temp.get());
    return error;
  }
  NoteMade(temp.get());
  *file = temp.release();
  return 0;
}

// Opens what exists; for writing only a plain file with one link.
::DWORD OpenExisting(const Place &place, ACCESS_MASK access, HANDLE *file) {
  HANDLE opened = INVALID_HANDLE_VALUE;
  const ::DWORD error =
      nt::OpenAt(place.folder, place.name, access, kShareAll, nt::kOpenExisting,
                 nt::kFileOnly | nt::kNoReparse, 0, &opened);
  if (error != 0) {
    return error;
  }
  Handle found(opened);
  nt::Facts facts{};
  if ((access & GENERIC_WRITE) != 0 &&
      (nt::Describe(found.get(), nt::kAttributes | nt::kLinks, &facts) != 0 ||
       facts.links != 1 ||
       (facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
    return ERROR_ACCESS_DENIED;
  }
  *file = found.release();
  return 0;
}

::DWORD CreateAt(const Place &place, ACCESS_MASK access, HANDLE *file) {
  const ::DWORD error =
      nt::OpenAt(place.folder, place.name, access, kShareAll, nt::kCreateNew,
                 nt::kFileOnly | nt::kNoReparse, FILE_ATTRIBUTE_NORMAL, file);
  if (error == 0) {
    NoteMade(*file);
  }
  return error == ERROR_ALREADY_EXISTS ? ERROR_FILE_EXISTS : error;
}

// Opens the place's entry to remove or rename it, only when it is a plain
// file this Unzip made.
::DWORD OpenMade(const Place &place, Handle *file) {
  HANDLE opened = INVALID_HANDLE_VALUE;
  const ::DWORD error = nt::OpenAt(
      place.folder, place.name, DELETE | FILE_READ_ATTRIBUTES, kShareAll,
      nt::kOpenExisting, nt::kFileOnly | nt::kNoReparse, 0, &opened);
  if (error != 0) {
    return error;
  }
  Handle found(opened);
  nt::Facts facts{};
  if (nt::Describe(found.get(), nt::kAttributes | nt::kLinks | nt::kIndex,
                   &facts) != 0 ||
      facts.links != 1 ||
      (facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      std::find(g_made.begin(), g_made.end(), facts.index) == g_made.end()) {
    return ERROR_ACCESS_DENIED;
  }
  *file = std::move(found);
  return 0;
}

::DWORD OpenBelow(const Place &place, ACCESS_MASK access, ::DWORD disposition,
                  HANDLE *file, bool *existed) {
  ::DWORD error = 0;
  switch (disposition) {
  case OPEN_EXISTING:
    *existed = true;
    return OpenExisting(place, access, file);
  case OPEN_ALWAYS:
    error = OpenExisting(place, access, file);
    *existed = error != ERROR_FILE_NOT_FOUND;
    return *existed ? error : CreateAt(place, access, file);
  case CREATE_NEW:
    *existed = false;
    return CreateAt(place, access, file);
  case TRUNCATE_EXISTING:
    *existed = true;
    return ReplaceAt(place, access, file);
  default: // CREATE_ALWAYS
    error = CreateAt(place, access, file);
    *existed = error == ERROR_FILE_EXISTS;
    return *existed ? ReplaceAt(place, access, file) : error;
  }
}

} // namespace

std::wstring FullPath(const std::wstring &path) {
  wchar_t buffer[1024];
  const ::DWORD n = ::GetFullPathNameW(path.c_str(), 1024, buffer, nullptr);
  return n > 0 && n < 1024 ? std::wstring(buffer, n) : std::wstring();
}

void KeepExtractFolder(const std::wstring &full) {
  g_walked.clear();
  g_folderHandle = Handle();
  g_made.clear();
  g_folder = full;
  while (!g_folder.empty() &&
         (g_folder.back() == L'\\' || g_folder.back() == L'/')) {
    g_folder.pop_back();
  }
}

bool LastNameIsDevice(const std::wstring &path) {
  std::size_t end = path.size();
  while (end > 0 && (path[end - 1] == L'\\' || path[end - 1] == L'/')) {
    --end;
  }
  std::size_t start = path.find_last_of(L"\\/", end == 0 ? 0 : end - 1);
  start = start == std::wstring::npos ? 0 : start + 1;
  if (start == 0 && end >= 2 && path[1] == L':') {
    start = 2; // a drive and a name: X:NAME
  }
  return IsDeviceName(path.substr(start, end - start));
}

::DWORD OpenOrCreate(const std::wstring &path, ::DWORD access,
                     ::DWORD disposition, HANDLE *file, bool *existed) {
  *file = INVALID_HANDLE_VALUE;
  *existed = false;
  const bool makes =
      disposition != OPEN_EXISTING || (access & GENERIC_WRITE) != 0;
  if (NamesStream(path)) {
    return ERROR_INVALID_NAME;
  }
  if (makes && LastNameIsDevice(path)) {
    return ERROR_ACCESS_DENIED;
  }
  const std::wstring full = FullPath(path);
  const std::size_t start = BelowFolder(full);
  if (start == 0) {
    *file =
        ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (*file == INVALID_HANDLE_VALUE) {
      return ::GetLastError();
    }
    *existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
    return 0;
  }
  Place place;
  const ::DWORD error = Resolve(full, start, &place);
  if (error != 0) {
    return error;
  }
  if (makes && IsDeviceName(place.name)) {
    return ERROR_ACCESS_DENIED;
  }
  return OpenBelow(place, access, disposition, file, existed);
}

::DWORD MakeFolder(const std::wstring &path) {
  if (NamesStream(path)) {
    return ERROR_INVALID_NAME;
  }
  if (LastNameIsDevice(path)) {
    return ERROR_ALREADY_EXISTS; // as DOS answers for a name in use
  }
  const std::wstring full = FullPath(path);
  const std::size_t start = BelowFolder(full);
  if (start == 0) {
    return ::CreateDirectoryW(path.c_str(), nullptr) ? 0 : ::GetLastError();
  }
  Place place;
  ::DWORD error = Resolve(full, start, &place);
  if (error != 0) {
    return error;
  }
  HANDLE made = INVALID_HANDLE_VALUE;
  error = nt::OpenAt(place.folder, place.name, FILE_LIST_DIRECTORY, kShareAll,
                     nt::kCreateNew, nt::kFolderOnly | nt::kNoReparse,
                     FILE_ATTRIBUTE_NORMAL, &made);
  if (error == 0) {
    ::CloseHandle(made);
  }
  return error == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : error;
}

::DWORD RemovePath(const std::wstring &path) {
  if (NamesStream(path) || LastNameIsDevice(path)) {
    return ERROR_ACCESS_DENIED;
  }
  const std::wstring full = FullPath(path);
  const std::size_t start = BelowFolder(full);
  if (start == 0) {
    return ::DeleteFileW(path.c_str()) ? 0 : ::GetLastError();
  }
  Place place;
  Handle file;
  ::DWORD error = Resolve(full, start, &place);
  if (error == 0) {
    error = OpenMade(place, &file);
  }
  return error != 0 ? error : nt::DeleteOnClose(file.get());
}

::DWORD RenameOver(const std::wstring &from, const std::wstring &to) {
  if (NamesStream(from) || NamesStream(to)) {
    return ERROR_INVALID_NAME;
  }
  if (LastNameIsDevice(from) || LastNameIsDevice(to)) {
    return ERROR_ACCESS_DENIED;
  }
  const std::wstring source = FullPath(from);
  const std::wstring target = FullPath(to);
  const std::size_t sourceStart = BelowFolder(source);
  const std::size_t targetStart = BelowFolder(target);
  if (sourceStart == 0 && targetStart == 0) {
    return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)
               ? 0
               : ::GetLastError();
  }
  if (sourceStart == 0 || targetStart == 0) {
    return ERROR_ACCESS_DENIED; // never into or out of the folder
  }
  Place here;
  Place there;
  Handle file;
  ::DWORD error = Resolve(source, sourceStart, &here);
  if (error == 0) {
    error = OpenMade(here, &file);
  }
  if (error == 0) {
    error = Resolve(target, targetStart, &there);
  }
  if (error == 0 && IsDeviceName(there.name)) {
    error = ERROR_ACCESS_DENIED;
  }
  if (error == 0) {
    error = RenameInto(file.get(), there);
  }
  if (error != 0 && error != ERROR_SHARING_VIOLATION && HeldElsewhere(to)) {
    // Wine refuses to replace a file another program holds as access
    // denied; what stands there is in use all the same.
    error = ERROR_SHARING_VIOLATION;
  }
  return error;
}

bool ExecBelowFolder(const std::wstring &program, const std::string &arguments,
                     ::UINT show, ::UINT *result) {
  std::wstring path = program;
  const std::size_t name = path.find_last_of(L"\\/:") + 1;
  if (path.find(L'.', name) == std::wstring::npos) {
    path += L".exe"; // as Windows looks for a program named without one
  }
  const std::wstring full = FullPath(path);
  const std::size_t start = BelowFolder(full);
  if (start == 0) {
    return false;
  }
  *result = ERROR_ACCESS_DENIED;
  Place place;
  if (Resolve(full, start, &place) != 0) {
    // A folder on the way that is missing, or a link: only what is not
    // there at all goes to the host's lookup.
    return ::GetFileAttributesW(full.c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  HANDLE opened = INVALID_HANDLE_VALUE;
  const ::DWORD error = nt::OpenAt(
      place.folder, place.name, FILE_READ_ATTRIBUTES | GENERIC_READ,
      FILE_SHARE_READ, nt::kOpenExisting, nt::kNoReparse, 0, &opened);
  if (error == ERROR_FILE_NOT_FOUND) {
    return false;
  }
  if (error != 0) {
    return true;
  }
  // Held without sharing writes or deletes until the start: the file run
  // is the one looked at.
  Handle file(opened);
  nt::Facts facts{};
  if (!IsTheEntryItself(place.folder, place.name, file.get()) ||
      nt::Describe(file.get(), nt::kAttributes, &facts) != 0 ||
      (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return true;
  }
  std::string line(1, '"');
  line.append(Narrow(full.c_str(), CP_ACP)).append(1, '"').append(arguments);
  *result = ::WinExec(line.c_str(), show);
  return true;
}

bool HeldElsewhere(const std::wstring &path) {
  const std::wstring full = FullPath(path);
  const std::size_t start = BelowFolder(full);
  Place place;
  if (start == 0 || NamesStream(path) || Resolve(full, start, &place) != 0) {
    return false;
  }
  // What a replacement needs of the entry: to write it and to delete it.
  HANDLE opened = INVALID_HANDLE_VALUE;
  const ::DWORD error =
      nt::OpenAt(place.folder, place.name, GENERIC_WRITE | DELETE, kShareAll,
                 nt::kOpenExisting, nt::kFileOnly | nt::kNoReparse, 0, &opened);
  if (error == 0) {
    ::CloseHandle(opened);
  }
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

} // namespace w16bind
