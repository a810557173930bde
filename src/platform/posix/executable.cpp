// Execute bits on Linux: a member recorded as an executable file gets them
// back. Only files this run wrote qualify, so a file the user chose to keep
// (or that stood in the folder before) never changes mode, whatever an
// archive names; the last component is opened without following a link,
// and the bits set are those recorded, less the file-creation mask.
#include "platform/posix/executable.h"

#include "platform/dos.h"
#include "platform/posix/resolver.h"

#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace posixdos {
namespace {

std::set<std::pair<dev_t, ino_t>> &Written() {
  static std::set<std::pair<dev_t, ino_t>> written;
  return written;
}

} // namespace

void NoteWritten(dev_t device, ino_t inode) {
  Written().insert({device, inode});
}

bool WrittenThisRun(dev_t device, ino_t inode) {
  return Written().count({device, inode}) != 0;
}

void ForgetWritten() {
  Written().clear();
}

} // namespace posixdos

namespace w16 {

BOOL SetFileExecutable(LPCSTR path, WORD mode) {
  if (path == nullptr) {
    return FALSE;
  }
  // The names the member's create saw: long ones, or 8.3 ones on a system
  // without long names.
  const posixdos::Names names =
      posixdos::LongNames() ? posixdos::Names::kLong : posixdos::PlainNames();
  posixdos::DosPlace place;
  if (posixdos::ResolvePath(path, names, &place) != 0 || !place.exists ||
      place.isDir) {
    return FALSE;
  }
  struct stat st {};
  const int fd = posixdos::OpenFileAt(place, O_RDONLY | O_NOFOLLOW, &st);
  if (fd < 0) {
    return FALSE;
  }
  BOOL done = FALSE;
  if (S_ISREG(st.st_mode) && posixdos::WrittenThisRun(st.st_dev, st.st_ino)) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const mode_t bits = static_cast<mode_t>(mode) & 0111 & ~mask;
    done = ::fchmod(fd, (st.st_mode & 07777) | bits) == 0 ? TRUE : FALSE;
  }
  ::close(fd);
  posixdos::ForgetLooks(); // the mode of a file seen may have changed
  return done;
}

void SetExtractFolder(LPCSTR folder) {
  posixdos::NameExtractFolder(folder);
}

} // namespace w16
