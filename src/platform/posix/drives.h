// Drive letters of the posix binding: each maps to a host folder.
// C: is "/" unless TARVIK_DRIVE_C says otherwise; Z: is always "/", so that
// every host path has a DOS form.
#pragma once

#include <cstddef>
#include <string>

// DOS path (OEM, either separator, relative to the current drive and folder
// when not absolute) to host path (UTF-8). False when its drive is not
// mapped.
bool PosixDosToHost(const char* dosPath, std::string* hostPath);

// Host path to its one canonical DOS form (OEM), on the first mapped drive
// that covers it, C: first. False when it does not fit the buffer.
bool PosixHostToDos(const std::string& hostPath, char* dosPath,
                    std::size_t size);

// Host folder of the current DOS drive and folder (where WinExec starts a
// program).
bool PosixCurrentHostFolder(std::string* hostPath);
