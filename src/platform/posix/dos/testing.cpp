// Test controls of the posix binding's DOS services.
#include "platform/posix/dos/testing.h"
#include "platform/posix/dos/internal.h"
#include "platform/posix/hostfs/drives.h"
#include "platform/posix/hostfs/executable.h"
#include "platform/posix/hostfs/resolver.h"

#include <string>

namespace posixdos {

namespace {

// Any kind other than kOpen and kRead gets the write countdown. The pointer leads into the shared
// state, so what FailCall stores through it takes effect there directly.
posixkernel::Countdown *CountdownOf(Call call) {
  auto &s = S();
  return call == Call::kOpen   ? &s.failOpen
         : call == Call::kRead ? &s.failRead
                               : &s.failWrite;
}

} // namespace

int Reset() {
  posixhost::ForgetWritten();
  return Load();
}

// A slot is free when its descriptor is negative, so descriptor 0 counts as open.
int OpenHandleCount() {
  EnsureLoaded();
  int open = 0;
  for (int fd : S().fds) {
    open += fd >= 0 ? 1 : 0;
  }
  for (bool search : S().searches) {
    open += search ? 1 : 0;
  }
  return open;
}

void SetLongNames(bool on) {
  posixhost::SetLongNames(on);
}

bool MapDrive(char letter, const std::string &hostFolder) {
  // Clearing bit 0x20 folds lower case into upper: 'd' (0x64) becomes 'D' (0x44), which gives
  // drive 3.
  const int drive = (letter & ~0x20) - 'A';
  return posixhost::MapDrive(drive, hostFolder);
}

void FailCall(Call call, long n, bool fromThenOn, w16::WORD dosError) {
  EnsureLoaded();
  posixkernel::Countdown *c = CountdownOf(call);
  c->n = n;
  c->fromThenOn = fromThenOn;
  c->error = dosError;
}

// Only kRead selects the read switch; any other kind sets the one for writes.
void ShortTransfer(Call call, long n) {
  EnsureLoaded();
  (call == Call::kRead ? S().shortRead : S().shortWrite) = n;
}

void SetWriteDelay(int milliseconds) {
  EnsureLoaded();
  S().writeDelayMs = milliseconds;
}

// The call counts, the handle limit and the writing thread's delay stay as they are.
void ClearFaults() {
  EnsureLoaded();
  auto &s = S();
  s.failOpen = s.failRead = s.failWrite = posixkernel::Countdown{};
  s.shortRead = s.shortWrite = 0;
  s.writeDelayMs = 0;
}

long CallCount(Call call) {
  EnsureLoaded();
  auto &s = S();
  return call == Call::kOpen   ? s.opens
         : call == Call::kRead ? s.reads
                               : s.writes;
}

// The count runs on from file to file, so the pieces of one file are the difference between two
// readings.
long PiecesWrittenAside() {
  return WriterPiecesHanded();
}

// A delay other than 0 also lets WriterEngage use the thread on a single processor, where the
// caller would otherwise write the file itself.
void SetAsideDelay(int milliseconds) {
  WriterDelay(milliseconds);
}

// Clamped to 0..kHandleSlots, so -1 becomes 0. Handles already open are not closed here.
void SetHandleLimit(int handles) {
  EnsureLoaded();
  S().handleLimit = handles < 0              ? 0
                    : handles > kHandleSlots ? kHandleSlots
                                             : handles;
}

char CurrentDrive() {
  return static_cast<char>('A' + posixhost::CurrentDrive());
}

// Gives an empty string when the folder cannot be resolved or formatted.
std::string CurrentFolder(char drive) {
  // A bare "X:" names the drive's current folder.
  const char here[3] = {static_cast<char>(drive & ~0x20), ':', 0};
  posixhost::DosPlace place;
  std::string ignored;
  if (posixhost::ResolveFolder(here, posixhost::Names::kLong, &place,
                               &ignored) != 0) {
    return std::string();
  }
  char out[512];
  if (!posixhost::FormatDosPlace(place, posixhost::LongNames() ? 2 : 1, out,
                                 sizeof out)) {
    return std::string();
  }
  return out;
}

} // namespace posixdos
