// The NT file calls of nt.h over the entry points of ntdll.
#include "platform/win32/nt.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace w16bind::nt {

namespace {

using NTSTATUS = LONG;

struct UnicodeText {
  USHORT length; // in bytes, without a terminator
  USHORT maximumLength;
  PWSTR buffer;
};

struct ObjectAttributes {
  ULONG length;
  HANDLE rootDirectory;
  UnicodeText *objectName;
  ULONG attributes;
  PVOID securityDescriptor;
  PVOID securityQualityOfService;
};

struct IoStatus {
  union {
    NTSTATUS status;
    PVOID pointer;
  };
  ULONG_PTR information;
};

constexpr ULONG kCaseInsensitive = 0x40; // OBJ_CASE_INSENSITIVE
constexpr ULONG kBasicClass = 4;         // FileBasicInformation
constexpr ULONG kStandardClass = 5;      // FileStandardInformation
constexpr ULONG kInternalClass = 6;      // FileInternalInformation
constexpr ULONG kRenameClass = 10;       // FileRenameInformation
constexpr ULONG kDispositionClass = 13;  // FileDispositionInformation
constexpr ULONG kIdBothClass = 37;       // FileIdBothDirectoryInformation
// Where the fields we read lie in an entry of that class.
constexpr std::size_t kEntryAttributes = 56;
constexpr std::size_t kEntryId = 96;
constexpr std::size_t kEntryName = 104;

using CreateCall = NTSTATUS(WINAPI *)(HANDLE *, ACCESS_MASK, ObjectAttributes *,
                                      IoStatus *, LARGE_INTEGER *, ULONG, ULONG,
                                      ULONG, ULONG, PVOID, ULONG);
using SetInformationCall = NTSTATUS(WINAPI *)(HANDLE, IoStatus *, PVOID, ULONG,
                                              ULONG);
using QueryFolderCall = NTSTATUS(WINAPI *)(HANDLE, HANDLE, PVOID, PVOID,
                                           IoStatus *, PVOID, ULONG, ULONG,
                                           BOOLEAN, UnicodeText *, BOOLEAN);
using QueryCall = NTSTATUS(WINAPI *)(HANDLE, IoStatus *, PVOID, ULONG, ULONG);
using ErrorCall = ULONG(WINAPI *)(NTSTATUS);

struct Calls {
  CreateCall create;
  SetInformationCall setInformation;
  QueryCall queryInformation;
  QueryFolderCall queryFolder;
  ErrorCall errorOf;
};

template <typename T> T Find(HMODULE module, const char *name) {
  return reinterpret_cast<T>(
      reinterpret_cast<void *>(::GetProcAddress(module, name)));
}

// ntdll is in every process; a system without these calls has none of
// the guarantees, so every call then fails.
const Calls *Ntdll() {
  static const Calls calls = [] {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    Calls found{};
    if (ntdll != nullptr) {
      found.create = Find<CreateCall>(ntdll, "NtCreateFile");
      found.setInformation =
          Find<SetInformationCall>(ntdll, "NtSetInformationFile");
      found.queryInformation = Find<QueryCall>(ntdll, "NtQueryInformationFile");
      found.queryFolder = Find<QueryFolderCall>(ntdll, "NtQueryDirectoryFile");
      found.errorOf = Find<ErrorCall>(ntdll, "RtlNtStatusToDosError");
    }
    return found;
  }();
  return calls.create != nullptr && calls.setInformation != nullptr &&
                 calls.queryInformation != nullptr &&
                 calls.queryFolder != nullptr && calls.errorOf != nullptr
             ? &calls
             : nullptr;
}

::DWORD ErrorOf(const Calls *calls, NTSTATUS status) {
  if (status >= 0) {
    return 0;
  }
  const ULONG error = calls->errorOf(status);
  return error != 0 ? error : ERROR_ACCESS_DENIED;
}

// A component's text as NT takes it; false when it is too long for one.
bool Text(const std::wstring &name, UnicodeText *text) {
  if (name.size() > 0x7FFF / sizeof(wchar_t)) {
    return false;
  }
  const auto bytes = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  *text = {bytes, bytes, const_cast<PWSTR>(name.c_str())};
  return true;
}

} // namespace

::DWORD OpenAt(HANDLE root, const std::wstring &name, ACCESS_MASK access,
               ULONG share, ULONG disposition, ULONG options, ULONG attributes,
               HANDLE *file) {
  *file = INVALID_HANDLE_VALUE;
  const Calls *calls = Ntdll();
  UnicodeText text{};
  if (calls == nullptr) {
    return ERROR_CALL_NOT_IMPLEMENTED;
  }
  if (!Text(name, &text)) {
    return ERROR_FILENAME_EXCED_RANGE;
  }
  ObjectAttributes object{sizeof object,    root,    &text,
                          kCaseInsensitive, nullptr, nullptr};
  IoStatus io{};
  HANDLE opened = nullptr;
  const NTSTATUS status = calls->create(
      &opened, access | SYNCHRONIZE, &object, &io, nullptr, attributes, share,
      disposition, options | kSynchronous, nullptr, 0);
  if (status < 0) {
    return ErrorOf(calls, status);
  }
  *file = opened;
  return 0;
}

::DWORD RenameAt(HANDLE file, HANDLE root, const std::wstring &name,
                 bool replace) {
  const Calls *calls = Ntdll();
  if (calls == nullptr) {
    return ERROR_CALL_NOT_IMPLEMENTED;
  }
  // FILE_RENAME_INFORMATION: the flag, the folder, the name's length in
  // bytes and the name, in one block.
  struct Rename {
    BOOLEAN replaceIfExists;
    HANDLE rootDirectory;
    ULONG fileNameLength;
    WCHAR fileName[1];
  };
  const std::size_t nameOffset = offsetof(Rename, fileName);
  const std::size_t bytes = name.size() * sizeof(wchar_t);
  alignas(
      8) unsigned char block[sizeof(Rename) + MAX_PATH * sizeof(wchar_t)] = {};
  if (nameOffset + bytes > sizeof block) {
    return ERROR_FILENAME_EXCED_RANGE;
  }
  Rename head{
      static_cast<BOOLEAN>(replace), root, static_cast<ULONG>(bytes), {0}};
  std::memcpy(block, &head, nameOffset);
  std::memcpy(block + nameOffset, name.data(), bytes);
  // Never less than the structure itself, whose name holds one character:
  // a shorter block is refused.
  const std::size_t length = std::max(sizeof(Rename), nameOffset + bytes);
  IoStatus io{};
  return ErrorOf(calls, calls->setInformation(file, &io, block,
                                              static_cast<ULONG>(length),
                                              kRenameClass));
}

::DWORD DeleteOnClose(HANDLE file) {
  const Calls *calls = Ntdll();
  if (calls == nullptr) {
    return ERROR_CALL_NOT_IMPLEMENTED;
  }
  BOOLEAN deleteFile = TRUE;
  IoStatus io{};
  return ErrorOf(calls,
                 calls->setInformation(file, &io, &deleteFile,
                                       sizeof deleteFile, kDispositionClass));
}

::DWORD Describe(HANDLE file, unsigned what, Facts *facts) {
  const Calls *calls = Ntdll();
  if (calls == nullptr) {
    return ERROR_CALL_NOT_IMPLEMENTED;
  }
  // FILE_BASIC_INFORMATION: four times, then the attributes.
  // FILE_STANDARD_INFORMATION: two sizes, then the number of links.
  // FILE_INTERNAL_INFORMATION: the index.
  alignas(8) unsigned char basic[40] = {};
  alignas(8) unsigned char standard[24] = {};
  LARGE_INTEGER index{};
  IoStatus io{};
  NTSTATUS status = 0;
  if ((what & kAttributes) != 0) {
    status =
        calls->queryInformation(file, &io, basic, sizeof basic, kBasicClass);
  }
  if (status >= 0 && (what & kLinks) != 0) {
    status = calls->queryInformation(file, &io, standard, sizeof standard,
                                     kStandardClass);
  }
  if (status >= 0 && (what & kIndex) != 0) {
    status = calls->queryInformation(file, &io, &index, sizeof index,
                                     kInternalClass);
  }
  if (status < 0) {
    return ErrorOf(calls, status);
  }
  std::memcpy(&facts->attributes, basic + 32, sizeof facts->attributes);
  std::memcpy(&facts->links, standard + 16, sizeof facts->links);
  facts->index = static_cast<ULONGLONG>(index.QuadPart);
  return 0;
}

::DWORD LookUp(HANDLE folder, const std::wstring &name, Entry *entry) {
  const Calls *calls = Ntdll();
  UnicodeText mask{};
  if (calls == nullptr) {
    return ERROR_CALL_NOT_IMPLEMENTED;
  }
  if (!Text(name, &mask)) {
    return ERROR_FILENAME_EXCED_RANGE;
  }
  // A folder handle keeps the name of its first search: a new handle of
  // the same folder for each lookup.
  HANDLE listing = INVALID_HANDLE_VALUE;
  const ::DWORD opened =
      OpenAt(folder, std::wstring(), FILE_LIST_DIRECTORY,
             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
             kOpenExisting, kFolderOnly, 0, &listing);
  if (opened != 0) {
    return opened;
  }
  alignas(8) unsigned char buffer[kEntryName + 2 * MAX_PATH + 64];
  IoStatus io{};
  const NTSTATUS status =
      calls->queryFolder(listing, nullptr, nullptr, nullptr, &io, buffer,
                         sizeof buffer, kIdBothClass, TRUE, &mask, TRUE);
  ::CloseHandle(listing);
  if (status < 0) {
    return ErrorOf(calls, status);
  }
  LARGE_INTEGER id{};
  std::memcpy(&entry->attributes, buffer + kEntryAttributes,
              sizeof entry->attributes);
  std::memcpy(&id, buffer + kEntryId, sizeof id);
  entry->id = static_cast<ULONGLONG>(id.QuadPart);
  return 0;
}

} // namespace w16bind::nt
