// The posix program start-up: the presenter around RunExtractor.
#include "platform/common/codepages.h"
#include "platform/posix/kernel/posix.h"
#include "platform/winsys/presenter.h"
#include "shell/shell.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>

int PosixStart(const std::string &commandTail) {
  // The tail comes as UTF-8 from the host and is handed on in OEM, the
  // code page in which the program takes its command line.
  // The program may write into its command tail: a string of its own.
  std::string tail = cp::Utf8ToOemReplacing(commandTail);

  // A write past the file size limit fails (EFBIG) and is told as the
  // write error it is, instead of ending the program unannounced.
  std::signal(SIGXFSZ, SIG_IGN);
  WinsysStartPresenter();
  int result = 0;
  try {
    result = RunExtractor(PosixInstanceHandle(), nullptr, tail.data(),
                          SW_SHOWNORMAL);
  } catch (const w16::AbortUnwind &unwind) {
    std::fprintf(stderr, "tarvik-sfx: unwind %d with no frame armed\n",
                 unwind.code);
    result = EXIT_STOPPED;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "tarvik-sfx: %s\n", e.what());
    result = EXIT_STOPPED;
  }
  WinsysStopPresenter();
  return result;
}
