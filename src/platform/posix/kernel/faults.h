// The fault switches tests and the reliability runs use to make calls fail
// (TARVIK_FAIL_*, TARVIK_SHORT_*, TARVIK_WRITE_DELAY_MS). One parser reads
// them all, so that every switch takes and refuses the same spellings.
#pragma once

#include "platform/types.h"

namespace posixkernel {

// The n-th call of a kind (counted from 1) fails; with fromThenOn every
// later one too. n = 0: off.
struct Countdown {
  long n = 0;
  bool fromThenOn = false;
  w16::WORD error = 5; // DOS error the failing call answers
  bool Hits(long call) const {
    return n > 0 && (fromThenOn ? call >= n : call == n);
  }
};

// Largest count a switch takes.
constexpr long kMaxCount = 0x7FFFFFFF;

// "N" or, with plus allowed, "N+": N decimal digits only, 1..kMaxCount.
// Anything else ("", "0", "-1", "5x", "x5", "5++", a number past the
// limit) is refused: false, and *n and *plus are 0 and false.
bool ParseSwitch(const char *text, bool plusAllowed, long *n, bool *plus);

// The switch of that name in the environment; off when unset or refused.
Countdown CountdownSetting(const char *name);
// A plain "N" setting; 0 when unset or refused.
long CountSetting(const char *name);

} // namespace posixkernel
