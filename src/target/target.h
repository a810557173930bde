// Target paths, short names, folder creation, and the overwrite and in-use
// questions.
#pragma once

#include "platform/platform.h"

extern BYTE g_overwriteSilently;

WORD HasLongNameSupport();
void SanitizeMemberName();
WORD IsBadShortNameChar(BYTE c);
WORD ResolveTargetPath();
WORD CreateParentFolders();
LPSTR FileNamePart(LPSTR path);
LPCSTR FileNamePart(LPCSTR path);

WORD CheckFileInUse(LPCSTR path);
WORD ConfirmOverwrite();
