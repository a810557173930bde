// The few NT file calls the binding makes: opens relative to a folder's
// handle, a rename relative to one, deletion through a handle, and one
// folder entry looked up by name. Their structures are written here from
// the calls' public descriptions; the entry points are found in ntdll at
// run time. Results are Win32 error numbers (0: done).
#pragma once

#include "platform/win32/win32.h"

#include <string>

namespace w16bind::nt {

// Dispositions.
constexpr ULONG kOpenExisting = 1;
constexpr ULONG kCreateNew = 2;

// Options.
constexpr ULONG kFolderOnly = 0x00000001;
constexpr ULONG kSynchronous = 0x00000020; // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG kFileOnly = 0x00000040;
constexpr ULONG kNoReparse = 0x00200000; // FILE_OPEN_REPARSE_POINT

// Opens or creates name (one component) in the folder of root.
::DWORD OpenAt(HANDLE root, const std::wstring &name, ACCESS_MASK access,
               ULONG share, ULONG disposition, ULONG options, ULONG attributes,
               HANDLE *file);

// Gives the open file the name (one component) in the folder of root,
// replacing an entry of that name when replace is set.
::DWORD RenameAt(HANDLE file, HANDLE root, const std::wstring &name,
                 bool replace);

// Marks an open file (opened with DELETE) to go when its last handle
// closes.
::DWORD DeleteOnClose(HANDLE file);

// What an open file or folder is, asked of the handle alone (Wine's
// GetFileInformationByHandle also asks after its path, which a rename of a
// folder on the way leaves stale).
struct Facts {
  ::DWORD attributes;
  ULONG links;
  ULONGLONG index; // the file index, as the folder's listing names it
};
// Which facts to ask for (each is one call).
constexpr unsigned kAttributes = 1;
constexpr unsigned kLinks = 2;
constexpr unsigned kIndex = 4;
::DWORD Describe(HANDLE file, unsigned what, Facts *facts);

// What a folder's listing says of one of its entries.
struct Entry {
  ::DWORD attributes;
  ULONGLONG id; // the file index the entry names
};
// Looks name up in the listing of folder (through a handle of its own, so
// that each lookup starts afresh).
::DWORD LookUp(HANDLE folder, const std::wstring &name, Entry *entry);

} // namespace w16bind::nt
