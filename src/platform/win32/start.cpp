// Hands the command tail to the system's start-up.
#include "platform/win32/start.h"
#include "shell/shell.h"

int Win32Start(w16::HINSTANCE instance, char *commandTail, int show) {
  (void)show; // RunExtractor does not use it either
  return RunCheck(instance, commandTail);
}
