// The 8.3 cut of a name, shared by the posix binding (which makes short
// names) and the builder (which predicts what a system without long names
// would make of each member).
#pragma once

#include <string>

namespace shortname {

// What an 8.3 name may hold.
bool Valid83Char(unsigned char c);

// An upper-case OEM name cut to 8.3: the last dot starts the extension,
// other dots go, 8 and 3 characters kept. Empty when there is no 8.3 form.
std::string CutTo83(const std::string &upper);

} // namespace shortname
