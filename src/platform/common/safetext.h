// Text from an archive or a configuration, made safe to show on a byte
// stream a person reads (a terminal, standard error, a log): nothing in it
// can move the cursor, clear the screen, set the clipboard or forge a line.
#pragma once

#include <cstddef>

// Flags of SafeTextEscape.
constexpr unsigned SAFETEXT_KEEP_NEWLINE = 1; // '\n' passes as itself
// A backslash that would read as the start of an escape ("\x") is written
// as "\x5c", so SafeTextUnescape gives back the exact bytes.
constexpr unsigned SAFETEXT_REVERSIBLE = 2;

// Copies in[0..n) to out: printable characters as they are, each control
// character (C0, DEL, and C1 written in UTF-8) and each byte that is not
// part of a well-formed UTF-8 sequence as "\xhh". The result is always
// NUL-terminated when cap > 0 and never runs past cap; an escape or a UTF-8
// sequence that does not fit is left out whole. Returns the characters
// stored, the NUL not counted.
std::size_t SafeTextEscape(const char *in, std::size_t n, char *out,
                           std::size_t cap, unsigned flags = 0);

// The same for a NUL-terminated text.
std::size_t SafeTextEscapeZ(const char *in, char *out, std::size_t cap,
                            unsigned flags = 0);

// Undoes every "\xhh" of a text; other bytes stay. Same buffer rules.
std::size_t SafeTextUnescape(const char *in, std::size_t n, char *out,
                             std::size_t cap);

// True when in[0..n) holds a control character: C0, DEL, or C1 written in
// UTF-8. With allowLineBreaks a '\n', and a '\r' right before one, are not
// counted. Bytes that do not form UTF-8 are taken as characters of an 8-bit
// code page and are not controls.
bool SafeTextHasControl(const char *in, std::size_t n, bool allowLineBreaks);
