// The formatter behind wsprintf and wnsprintf, for bindings that need it
// with a va_list of their own.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

// Formats with the Windows 3.x meaning of the conversions into at most size
// bytes (the NUL included); returns the characters stored. A size of 0
// stores nothing.
int FormatWin16(char *buffer, std::size_t size, const char *format,
                std::va_list args);

// Copies text into a buffer of size bytes as the KERNEL calls hand texts
// out: cut to size - 1 characters and always terminated. Returns the
// characters stored; a null buffer or a size of 0 or less gets nothing.
int CopyText(std::string_view text, char *buffer, int size);

// Upper/lower case of code page 1252 as lstrcmpi folds it.
unsigned char AnsiToLowerChar(unsigned char c);
