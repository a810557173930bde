// UTF-8, one rule for the whole program and the builder: only well-formed
// sequences decode (no overlong forms, no surrogates, nothing past
// U+10FFFF). A caller that must get past broken input says itself what a
// broken byte becomes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace utf8 {

// How many bytes a sequence that starts with lead has (1 to 4), or 0 when
// no well-formed sequence starts with it; for a reader that must wait for
// the rest of one.
std::size_t SequenceLength(unsigned char lead);
// The character at text[*pos], *pos moved past it; false (and *pos left)
// when no well-formed sequence starts there.
bool Decode(std::string_view text, std::size_t *pos, char32_t *ch);
// One character into out (room for 4); how many bytes it took.
std::size_t Encode(char32_t ch, char *out);
void Append(char32_t ch, std::string *out);

} // namespace utf8
