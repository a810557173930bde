/*
 * Reduces a long name to its 8.3 form by splitting at the last dot, cutting both halves and
 * checking what remains against the permitted characters.
 */
#include "platform/common/shortnames.h"

#include <cstring>

namespace shortname {

bool Valid83Char(unsigned char c) {
  if (c >= 0x80) {
    return true;
  }
  if (c < 0x20 || c == 0x7F) {
    return false;
  }
  return std::strchr(" \"*+,./:;<=>?[\\]|", c) == nullptr;
}

// "ARCHIVE.TAR.GZ" gives "ARCHIVET.GZ". A name whose only dot comes first, such as ".PROFILE", has
// no base and yields an empty string. Characters beyond the cut are not checked.
std::string CutTo83(const std::string &upper) {
  const std::size_t dot = upper.rfind('.');
  std::string base;
  for (char c : upper.substr(0, dot)) {
    if (c != '.') {
      base += c;
    }
  }
  std::string ext =
      dot == std::string::npos ? std::string() : upper.substr(dot + 1);
  base = base.substr(0, 8);
  ext = ext.substr(0, 3);
  if (base.empty()) {
    return std::string();
  }
  for (char c : base + ext) {
    if (!Valid83Char(static_cast<unsigned char>(c))) {
      return std::string();
    }
  }
  return ext.empty() ? base : base + "." + ext;
}

} // namespace shortname
