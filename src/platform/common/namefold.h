// When two names are one file: the case folding both bindings look names up
// with and the builder finds twins with, so that what the builder refuses as
// twins is exactly what the stub takes for one file.
#pragma once

#include <cstdint>
#include <string>

namespace namefold {

// A character's folded form: two characters are the same to a name lookup
// when their folded forms are equal. Folds toward upper case.
char32_t FoldChar(char32_t c);
// The same rule on an OEM byte: the byte of its folded form, or itself when
// the code page lacks that form.
std::uint8_t FoldOem(std::uint8_t c);
// An OEM name folded byte by byte.
std::string FoldOemName(std::string oem);

} // namespace namefold
