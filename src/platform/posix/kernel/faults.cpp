// The one parser of every fault switch, for the KERNEL and the DOS alike.
#include "platform/posix/kernel/faults.h"

#include <cstdlib>

namespace posixkernel {

bool ParseSwitch(const char *text, bool plusAllowed, long *n, bool *plus) {
  *n = 0;
  *plus = false;
  if (text == nullptr || *text < '0' || *text > '9') {
    return false;
  }
  long value = 0;
  const char *p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Tested after each digit, so value is at most kMaxCount whenever it is next multiplied by
    // ten.
    if (value > kMaxCount) {
      return false;
    }
  }
  bool more = false;
  if (plusAllowed && *p == '+') {
    more = true;
    ++p;
  }
  // Leading zeros pass: "007" gives 7, while "000" is refused.
  if (*p != '\0' || value == 0) {
    return false;
  }
  *n = value;
  *plus = more;
  return true;
}

Countdown CountdownSetting(const char *name) {
  Countdown c;
  // The result can be ignored, since a refusal leaves n at 0 and Hits then answers false.
  ParseSwitch(std::getenv(name), true, &c.n, &c.fromThenOn);
  return c;
}

long CountSetting(const char *name) {
  long n = 0;
  bool plus = false;
  // Here "5+" is refused whole and gives 0, not 5.
  ParseSwitch(std::getenv(name), false, &n, &plus);
  return n;
}

} // namespace posixkernel
