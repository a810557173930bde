// What a DOS path names on Windows. Below the folder an Unzip extracts
// into, every decision is taken on handles: the folder is opened once, each
// folder below it is opened relative to its parent's handle and only when
// it is that folder itself and no link, and files are made and replaced
// relative to their folder's handle. Elsewhere paths are the user's and go
// to the Win32 calls as they stand.
#pragma once

#include "platform/win32/win32.h"

#include <string>

namespace w16bind {

// The full form of a path, "" when it has none.
std::wstring FullPath(const std::wstring &path);

// The folder an Unzip extracts into, a full path ("" for none). It is
// opened at its first use and kept until the next call.
void KeepExtractFolder(const std::wstring &full);

// True when the path's last name is one Windows takes for a device. Only
// the last name counts: Windows reads no other part of a path as one.
bool LastNameIsDevice(const std::wstring &path);

// Opens or creates a file as CreateFileW would with this access and
// disposition; 0 or a Win32 error. Below the extract folder an existing
// entry is never written through unless it is a plain file with one link:
// a create puts a new file in its place by a rename over it.
::DWORD OpenOrCreate(const std::wstring &path, ::DWORD access,
                     ::DWORD disposition, HANDLE *file, bool *existed);

// Makes a folder; 0 or a Win32 error (ERROR_ALREADY_EXISTS for a name in
// use).
::DWORD MakeFolder(const std::wstring &path);

// Removes a file; 0 or a Win32 error. Below the extract folder only a file
// this Unzip made is removed (Wine hands out a link to a file as its
// target, so a link planted in its place would delete what it names).
::DWORD RemovePath(const std::wstring &path);

// Gives the file at from the name to, replacing what stands there (an entry
// that is no folder, replaced itself); 0 or a Win32 error,
// ERROR_SHARING_VIOLATION when another program holds the entry at to.
// Below the extract folder, from must be a file this Unzip made.
::DWORD RenameOver(const std::wstring &from, const std::wstring &to);

// True when something stands where path goes below the extract folder that
// another program holds so that it cannot be replaced (a sharing or lock
// violation).
bool HeldElsewhere(const std::wstring &path);

// Starts a command whose program lies below the extract folder: the program
// is found there on handles, never through a link, and started by its full
// path while those handles are held. False when no program of that name is
// there (the host's own lookup decides, the PATH among it); else true and
// *result is WinExec's value, 5 for a link, a folder or anything there but
// a plain file (nothing is started then).
bool ExecBelowFolder(const std::wstring &program, const std::string &arguments,
                     ::UINT show, ::UINT *result);

} // namespace w16bind
