// Target paths, short names, folder creation, and the overwrite and in-use
// questions.
#pragma once

#include "common/common.h"
#include "platform/platform.h"

extern BYTE g_overwriteSilently;
// 1 when the overwrite question was asked about the current member's
// target and answered Yes.
extern BYTE g_overwriteAsked;

WORD HasLongNameSupport();
void SanitizeMemberName();
WORD IsBadShortNameChar(BYTE c);
WORD ResolveTargetPath();
// 1 when a component of name is exactly "..".
WORD HasParentComponent(LPCSTR name);
WORD CreateParentFolders();
LPSTR FileNamePart(LPSTR path);
LPCSTR FileNamePart(LPCSTR path);

// Joins the Unzip To folder and the member name in g_memberName into
// destination (size bytes), '\' written; the text is cut to fit and always
// terminated. Returns 1 when the whole path fitted.
WORD JoinTargetPath(LPSTR destination, int size);
// Ends the Unzip with "Can't create output file" naming the target path of
// g_memberName cut to fit: for names and paths too long for the buffers.
[[noreturn]] void RefuseTargetPath();

// Searches for what stands at the member's target path (g_memberName) once
// per member: 0 when something does (FindData describes it), else the DOS
// error of the search (DOSERR_FILE_NOT_FOUND: nothing there;
// DOSERR_PATH_NOT_FOUND: no file can have that name). The overwrite
// question and the create both ask; ForgetTargetSearch starts a member.
WORD SearchTarget();
void ForgetTargetSearch();
WORD CheckFileInUse(LPCSTR path);
// The in-use question about path (the member is skipped; Cancel unwinds
// with code 1). Returns 1.
WORD AskFileInUse(LPCSTR path);
WORD ConfirmOverwrite();
