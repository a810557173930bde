// The posix program start-up: the command tail as Windows hands it to a
// program (the arguments joined by single spaces), then RunExtractor.
#include "platform/posix/kernel/posix.h"
#include "shell/shell.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// An exception that nothing catches ends the program with one line. The
// runtime's own handler names the exception's type, and to do so links its
// whole demangler, a fifth of the stub; this one takes its place.
namespace __gnu_cxx {
void __verbose_terminate_handler() {
  std::fputs("tarvik-sfx: ended by an exception nothing caught\n", stderr);
  std::abort();
}
} // namespace __gnu_cxx

int main(int argc, char **argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) {
      tail += ' ';
    }
    tail += argv[i];
  }
  return PosixStart(tail);
}
