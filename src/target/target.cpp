// Target paths: long-name support, short-name rewriting, joining the member
// name to the Unzip To folder, and making the folders a file needs.
#include "target/target.h"

#include "common/common.h"
#include "dosfile/dosfile.h"
#include "image/image.h"

BYTE g_overwriteSilently;
BYTE g_overwriteAsked;

namespace {
constexpr WORD FIND_FOLDERS = 0x12; // directory and hidden

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}
} // namespace

WORD HasLongNameSupport() {
  // The question is always asked of drive C:, whatever the target drive.
  char root[16] = "C:\\";
  char fileSystem[16] = {};
  DOSREGS regs{};
  regs.ax = DOS_LFN_VOLUME_INFO;
  regs.cx = sizeof fileSystem;
  regs.dsdx = root;
  regs.esdi = fileSystem;
  regs.carry = 1;
  Int21h(&regs);
  return (regs.carry == 0 && (regs.bx & DOS_FS_LFN_APIS) != 0) ? 1 : 0;
}

WORD IsBadShortNameChar(BYTE c) {
  if (c >= 0x80) {
    return 0;
  }
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
      (c >= '0' && c <= '9')) {
    return 0;
  }
  switch (c) {
  case '!':
  case '#':
  case '$':
  case '%':
  case '&':
  case '\'':
  case '(':
  case ')':
  case '-':
  case '.':
  case ':':
  case '@':
  case '\\':
  case '^':
  case '_':
  case '{':
  case '}':
  case '~':
  case '`':
    return 0;
  default:
    // Controls, space, DEL and " * + , / ; < = > ? [ ] |
    return 1;
  }
}

void SanitizeMemberName() {
  if (g_memberNameUtf8 != 0) {
    // No short name holds a character beyond ASCII whatever the code page:
    // each becomes one '_', and the name is plain ASCII, OEM as any other.
    char *out = g_memberName;
    for (const char *p = g_memberName; *p != '\0'; ++p) {
      const auto c = static_cast<BYTE>(*p);
      if (c < 0x80) {
        *out++ = *p;
      } else if (c >= 0xC0) {
        *out++ = '_';
      } // a continuation byte belongs to the '_' before it
    }
    *out = '\0';
    g_memberNameUtf8 = 0;
  }
  // The table is about ANSI characters; the name is held in OEM.
  OemToAnsi(g_memberName, g_displayName);
  for (char *p = g_displayName; *p != '\0'; ++p) {
    if (*p == '/') {
      *p = '\\';
    } else if (IsBadShortNameChar(static_cast<BYTE>(*p))) {
      *p = '_';
    }
  }
  AnsiToOem(g_displayName, g_memberName);
}

LPSTR FileNamePart(LPSTR path) {
  const int length = lstrlen(path);
  // The first character is never taken as a separator.
  for (int i = length - 1; i >= 1; --i) {
    if (IsSeparator(path[i])) {
      return path + i + 1;
    }
  }
  return path;
}

LPCSTR FileNamePart(LPCSTR path) {
  return FileNamePart(const_cast<LPSTR>(path));
}

WORD JoinTargetPath(LPSTR destination, int size) {
  int used = 0;
  bool fitted = true;
  auto append = [&](char c) {
    if (used < size - 1) {
      destination[used++] = (c == '/') ? '\\' : c;
    } else {
      fitted = false;
    }
  };
  for (const char *p = g_unzipFolder; *p != '\0'; ++p) {
    append(*p);
  }
  if (used > 0 && !IsSeparator(g_unzipFolder[lstrlen(g_unzipFolder) - 1])) {
    append('\\');
  }
  const char *name = g_memberName;
  if (IsSeparator(*name)) {
    ++name; // one leading separator at most is dropped
  }
  for (; *name != '\0'; ++name) {
    append(*name);
  }
  destination[used] = '\0';
  return fitted ? 1 : 0;
}

void RefuseTargetPath() {
  char path[PATH_BUFFER_SIZE];
  JoinTargetPath(path, sizeof path);
  OemToAnsi(path, g_displayName);
  // The path is cut where it stopped fitting, so its end says nothing; its
  // start, and the reason, say what happened, in a box of sensible width.
  char shown[64];
  wnsprintf(shown, sizeof shown, "%.60s...", g_displayName);
  const int used = wnsprintf(g_msgBuf, MSG_BUF_SIZE,
                             GetMessageText(MSG_CANT_CREATE_FILE), shown);
  wnsprintf(g_msgBuf + used, MSG_BUF_SIZE - used,
            "\n\nThe path is too long.");
  FatalMessage(g_msgBuf);
}

WORD HasParentComponent(LPCSTR name) {
  const char *component = name;
  for (const char *p = name;; ++p) {
    if (*p == '\0' || IsSeparator(*p)) {
      if (p - component == 2 && component[0] == '.' && component[1] == '.') {
        return 1;
      }
      if (*p == '\0') {
        return 0;
      }
      component = p + 1;
    }
  }
}

WORD ResolveTargetPath() {
  // A component that is exactly ".." would lead out of the folder.
  if (HasParentComponent(g_memberName)) {
    return 0;
  }

  char path[PATH_BUFFER_SIZE];
  if (!JoinTargetPath(path, sizeof path)) {
    RefuseTargetPath();
  }
  lstrcpy(g_memberName, path);
  return 1;
}

WORD CreateParentFolders() {
  char path[PATH_BUFFER_SIZE];
  LFNFINDDATA found;
  lstrcpy(path, g_memberName);

  char *scan = path;
  if (IsSeparator(*scan)) {
    ++scan; // the root is never made
  }
  char *const end = FileNamePart(path);
  while (scan < end) {
    while (*scan != '\0' && !IsSeparator(*scan)) {
      ++scan;
    }
    if (*scan == '\0') {
      break; // cannot happen before the file name, but never run past it
    }
    const char separator = *scan;
    *scan = '\0';
    const bool bareDrive = lstrlen(path) == 2 && path[1] == ':';
    if (DosFindFile(path, FIND_FOLDERS, &found) != 0 && !bareDrive &&
        DosMakeDir(path) != 0) {
      OemToAnsi(path, path);
      wnsprintf(g_msgBuf, MSG_BUF_SIZE, GetMessageText(MSG_CANT_CREATE_FOLDER),
                path);
      FatalMessage(g_msgBuf);
    }
    *scan = separator == '/' ? '\\' : separator;
    ++scan;
  }
  return 1;
}
