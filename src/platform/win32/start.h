// The step between the Windows entry point and the system: kept apart from
// <windows.h> because the system's headers name the 16-bit types plainly.
#pragma once

#include "platform/types.h"

// Runs the program on the command tail (OEM); returns the exit code.
int Win32Start(w16::HINSTANCE instance, char *commandTail, int show);
