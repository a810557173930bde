// Whole host files read through C stdio: the bindings read a few small
// text files (settings, the answers script, /proc listings), and stdio
// keeps the stream and locale machinery of iostreams out of the stub.
#pragma once

#include <cstdio>
#include <string>

// The file's bytes in *out; false when it cannot be opened or read. Files
// whose size the host does not report (procfs) are read to their end.
inline bool ReadWholeHostFile(const char *path, std::string *out) {
  out->clear();
  std::FILE *f = std::fopen(path, "rb");
  if (f == nullptr) {
    return false;
  }
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    out->append(chunk, n);
  }
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

// Calls take(line) for each line of text, as std::getline splits it: the
// '\n' is dropped, a last line without one still counts, and nothing
// follows a final '\n'. take returns false to stop.
template <class Take> void ForEachLine(const std::string &text, Take take) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    if (!take(text.substr(start, end - start))) {
      return;
    }
    start = end + 1;
  }
}
