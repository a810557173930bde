// DOS's rules for names, apart from any file system: case folding of UTF-8
// host names and OEM names (by the shared rule of platform/common), 8.3
// names and their aliases, wildcard patterns.
#pragma once

#include <string>

namespace posixhost {

// A host name's code points; a byte that starts no well-formed UTF-8
// sequence stands for itself (offset, so that it never equals a real
// character).
std::u32string HostCodePoints(const std::string &s);
// The key under which two host names are the same name to DOS (the shared
// folding rule over the code points).
std::u32string FoldUtf8(const std::string &s);
// An OEM name folded by the shared rule (upper case).
std::string OemUpper(std::string s);

// A name that already is an 8.3 name (in any case).
bool IsValid83(const std::string &name);
// A name a long-name call may create (no separators, wildcards or the like).
bool IsValidLongName(const std::string &name);
// The OEM form of a host name; false when a character has none or is one a
// DOS name cannot hold.
bool HostNameToOem(const std::string &utf8, std::string *oem);
// The host (UTF-8) form of an OEM name.
std::string OemNameToHost(const std::string &oem);
// Character by character, '_' for what has no OEM form.
std::string ApproximateOem(const std::string &utf8);
// The n-th alias candidate (from 1) of a host name that is no 8.3 name.
std::string AliasCandidate(const std::string &hostName, int n);
// The 8.3 name a plain call makes of a name: upper case, 8 characters and
// an extension of 3 taken after the last dot. Empty when no 8.3 name can be
// made of it.
std::string TruncateTo83(const std::string &oemName);

// Case-insensitive match of an OEM name against a pattern with * and ?.
bool MatchOemPattern(const std::string &pattern, const std::string &name);
bool HasWildcards(const std::string &name);

} // namespace posixhost
