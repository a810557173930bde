// The posix binding's own entry points (not part of the Windows 3.x API).
#pragma once

#include "platform/types.h"

#include <string>

// Reads the settings from the environment, starts the window system's
// presenter and runs RunExtractor with the command tail; returns the exit
// code.
int PosixStart(const std::string &commandTail);

// The instance handle of the running program: what PosixStart passes to
// RunExtractor, and what GetModuleFileName and GetModuleHandle use for the
// executable.
w16::HINSTANCE PosixInstanceHandle();
