// The DOS services as typed calls. The register decoder (dos_decode.cpp)
// is the one reader of the register block that crosses the seam: it takes
// the function and its arguments out of the registers, calls the binding's
// handler and puts the answer back, so both bindings see the same rules for
// which register holds what, which subfunctions exist and what an unknown
// one answers. Each binding defines every handler below.
//
// A handler returns 0, or the DOS error number (the carry is set then and
// AX holds it; nothing else is returned).
#pragma once

#include "platform/dos.h"

#include <cstdint>

namespace doscall {

using w16::BYTE;
using w16::DOSFINDAREA;
using w16::DWORD;
using w16::LFNFINDDATA;
using w16::WORD;

// ---- Around every call ----------------------------------------------------
// Before each call: its function (AH, or AX of a 71xxh one), the handle of a
// call on a handle (else kNoHandle) and CX (a read's or write's count).
// After it, LeaveCall with the same function.
constexpr WORD kNoHandle = 0xFFFF;
void EnterCall(WORD function, WORD handle, WORD count);
void LeaveCall(WORD function);
// Whether the 71xxh functions are there; without them every one of them
// fails with DOS_LFN_UNSUPPORTED.
bool LongNamesOn();

// ---- Drives and folders ---------------------------------------------------
// 0Eh: makes drive (0 = A:) current when it exists; the number of drives.
BYTE SelectDrive(BYTE drive);
// 19h: the current drive (0 = A:).
BYTE CurrentDrive();
// 39h, 7139h.
WORD MakeDir(const char *path, bool longNames);
// 3Bh, 713Bh: the current folder of the path's drive.
WORD ChangeDir(const char *path, bool longNames);
// 41h, 7141h: removes a file (no wildcards); a link there goes itself.
WORD RemoveFile(const char *path, bool longNames);

// ---- Opening --------------------------------------------------------------
// 3Ch: creates or empties a file for reading and writing.
WORD Create(const char *path, WORD attributes, WORD *handle);
// 5Bh: the same, but only where no file stands (DOSERR_FILE_EXISTS).
WORD CreateNew(const char *path, WORD attributes, WORD *handle);
// 3Dh: access 0 read, 1 write, 2 both (checked before the call).
WORD Open(const char *path, BYTE access, WORD *handle);
// 716Ch: what to do when the file exists, and whether to create it when it
// does not (the decoder refuses the other action codes).
enum class IfExists : BYTE { kFail = 0, kOpen = 1, kReplace = 2 };
// What a long open did, as CX tells it.
enum class Taken : WORD { kOpened = 1, kCreated = 2, kReplaced = 3 };
WORD LongOpen(const char *path, BYTE access, WORD attributes, IfExists exists,
              bool create, WORD *handle, Taken *taken);

// ---- Handles --------------------------------------------------------------
WORD Close(WORD handle);                                      // 3Eh
WORD Read(WORD handle, void *buffer, WORD count, WORD *done); // 3Fh
// 40h: a count of 0 cuts the file at the current position. A full disk is
// a short count, not an error.
WORD Write(WORD handle, const void *buffer, WORD count, WORD *done);
// 42h and 7142h: origin 0 start, 1 current, 2 end (checked before the
// call). From the start the offset is a position, otherwise a signed
// distance. 42h answers the position's low 32 bits.
WORD Seek(WORD handle, BYTE origin, std::int64_t offset,
          std::uint64_t *position);
WORD GetFileTime(WORD handle, WORD *date, WORD *time); // 5700h
WORD SetFileTime(WORD handle, WORD date, WORD time);   // 5701h

// ---- Searches and names ---------------------------------------------------
// 4Eh: attributes says which of hidden, system and folder may be found.
WORD FindFirst(const char *pattern, BYTE attributes, DOSFINDAREA *area);
// 714Eh: allowed as above, required all present; dosTimes asks for DOS
// dates and times in place of 64-bit ones. data may be null.
WORD LongFindFirst(const char *pattern, BYTE allowed, BYTE required,
                   bool dosTimes, LFNFINDDATA *data, WORD *search);
WORD LongFindClose(WORD search); // 71A1h
// 7160h: form 0 full, 1 short, 2 long (checked before the call); result
// holds 260 bytes.
WORD LongPathName(const char *path, BYTE form, char *result);
// 71A0h: the file system's name into name (size bytes, none when null or
// 0), its flags, longest name and longest path.
WORD VolumeInfo(const char *root, char *name, WORD size, WORD *flags,
                WORD *maxName, WORD *maxPath);

// ---- The decoder's own state ----------------------------------------------
// The transfer area goes back to the default one (a binding's reset).
void ResetTransferArea();

} // namespace doscall
