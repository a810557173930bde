// The switches a program start-up answers itself, before the system runs:
// the usage and the version, which the Windows program shows in a box.
#pragma once

// The text that answers a command tail of exactly /?, -h or --help (the
// usage and the exit codes) or --version; nullptr for any other tail.
const char *StartSwitchText(const char *tail);
