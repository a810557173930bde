// Test controls of the posix binding's DOS services.
#include "platform/posix/dos/testing.h"
#include "platform/posix/dos/internal.h"
#include "platform/posix/hostfs/drives.h"
#include "platform/posix/hostfs/executable.h"
#include "platform/posix/hostfs/resolver.h"

#include <string>

namespace dostest {

namespace {

posixfaults::Countdown *CountdownOf(Call call) {
  auto &s = w16::dosimpl::S();
  return call == Call::kOpen   ? &s.failOpen
         : call == Call::kRead ? &s.failRead
                               : &s.failWrite;
}

} // namespace

int Reset() {
  posixdos::ForgetWritten();
  return w16::dosimpl::Load();
}

int OpenHandleCount() {
  w16::dosimpl::EnsureLoaded();
  int open = 0;
  for (int fd : w16::dosimpl::S().fds) {
    open += fd >= 0 ? 1 : 0;
  }
  for (bool search : w16::dosimpl::S().searches) {
    open += search ? 1 : 0;
  }
  return open;
}

void SetLongNames(bool on) {
  posixdos::SetLongNames(on);
}

bool MapDrive(char letter, const std::string &hostFolder) {
  const int drive = (letter & ~0x20) - 'A';
  return posixdos::MapDrive(drive, hostFolder);
}

void FailCall(Call call, long n, bool fromThenOn, w16::WORD dosError) {
  w16::dosimpl::EnsureLoaded();
  posixfaults::Countdown *c = CountdownOf(call);
  c->n = n;
  c->fromThenOn = fromThenOn;
  c->error = dosError;
}

void ShortTransfer(Call call, long n) {
  w16::dosimpl::EnsureLoaded();
  (call == Call::kRead ? w16::dosimpl::S().shortRead
                       : w16::dosimpl::S().shortWrite) = n;
}

void SetWriteDelay(int milliseconds) {
  w16::dosimpl::EnsureLoaded();
  w16::dosimpl::S().writeDelayMs = milliseconds;
}

void ClearFaults() {
  w16::dosimpl::EnsureLoaded();
  auto &s = w16::dosimpl::S();
  s.failOpen = s.failRead = s.failWrite = posixfaults::Countdown{};
  s.shortRead = s.shortWrite = 0;
  s.writeDelayMs = 0;
}

long CallCount(Call call) {
  w16::dosimpl::EnsureLoaded();
  auto &s = w16::dosimpl::S();
  return call == Call::kOpen   ? s.opens
         : call == Call::kRead ? s.reads
                               : s.writes;
}

long PiecesWrittenAside() {
  return w16::dosimpl::WriterPiecesHanded();
}

void SetAsideDelay(int milliseconds) {
  w16::dosimpl::WriterDelay(milliseconds);
}

void SetHandleLimit(int handles) {
  w16::dosimpl::EnsureLoaded();
  w16::dosimpl::S().handleLimit = handles < 0 ? 0
                                  : handles > w16::dosimpl::kHandleSlots
                                      ? w16::dosimpl::kHandleSlots
                                      : handles;
}

char CurrentDrive() {
  return static_cast<char>('A' + posixdos::CurrentDrive());
}

std::string CurrentFolder(char drive) {
  // A bare "X:" names the drive's current folder.
  const char here[3] = {static_cast<char>(drive & ~0x20), ':', 0};
  posixdos::DosPlace place;
  std::string ignored;
  if (posixdos::ResolveFolder(here, posixdos::Names::kLong, &place, &ignored) !=
      0) {
    return std::string();
  }
  char out[512];
  if (!posixdos::FormatDosPlace(place, posixdos::LongNames() ? 2 : 1, out,
                                sizeof out)) {
    return std::string();
  }
  return out;
}

} // namespace dostest
