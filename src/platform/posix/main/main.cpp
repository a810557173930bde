// The posix program start-up: the command tail as Windows hands it to a
// program (the arguments joined by single spaces), then RunExtractor.
#include "platform/posix/posix.h"
#include "shell/shell.h"

#include <string>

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
