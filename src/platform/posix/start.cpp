// The posix program start-up: the presenter around RunExtractor.
#include "platform/common/codepages.h"
#include "platform/posix/posix.h"
#include "platform/winsys/presenter.h"
#include "shell/shell.h"

#include <cstdio>
#include <exception>
#include <vector>

int PosixStart(const std::string &commandTail) {
  // The tail comes as UTF-8 from the host and is handed on in OEM, the
  // code page in which the program takes its command line.
  const std::string oem = cp::Utf8ToOemReplacing(commandTail);
  std::vector<char> tail(oem.begin(), oem.end());
  tail.push_back('\0');

  WinsysStartPresenter();
  int result = 0;
  try {
    result = RunExtractor(PosixInstanceHandle(), nullptr, tail.data(),
                          SW_SHOWNORMAL);
  } catch (const w16::AbortUnwind &unwind) {
    std::fprintf(stderr, "tarvik-sfx: unwind %d with no frame armed\n",
                 unwind.code);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "tarvik-sfx: %s\n", e.what());
  }
  WinsysStopPresenter();
  return result;
}
