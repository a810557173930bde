// Execute bits on Linux: a member recorded as an executable file gets them
// back. Only files this run wrote qualify, so a file the user chose to keep
// (or that stood in the folder before) never changes mode, whatever an
// archive names; the last component is opened without following a link,
// and the bits set are those recorded, less the file-creation mask.
#include "platform/posix/hostfs/executable.h"

#include "platform/dos.h"
#include "platform/posix/hostfs/resolver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace posixhost {
namespace {

// The files written, by device: a run writes thousands of them, so each
// is one inode number in a sorted array (new files mostly come with rising
// numbers), and those out of order wait in a short tail until it is full.
constexpr std::size_t kTail = 256;

struct Device {
  dev_t device = 0;
  std::vector<ino_t> inodes; // sorted up to `sorted`, then as noted
  std::size_t sorted = 0;
};

std::vector<Device> &Written() {
  static std::vector<Device> written;
  return written;
}

Device *DeviceOf(dev_t device) {
  for (Device &d : Written()) {
    if (d.device == device) {
      return &d;
    }
  }
  return nullptr;
}

bool Holds(const Device &d, ino_t inode) {
  const auto end = d.inodes.begin() + static_cast<long>(d.sorted);
  return std::binary_search(d.inodes.begin(), end, inode) ||
         std::find(end, d.inodes.end(), inode) != d.inodes.end();
}

// The tail merged into the sorted part, from the back, in place.
void Merge(Device *d) {
  ino_t tail[kTail];
  const std::size_t count = d->inodes.size() - d->sorted;
  for (std::size_t n = 0; n < count; ++n) {
    // Sorted by insertion: a few hundred numbers, and far less code than
    // std::sort.
    const ino_t inode = d->inodes[d->sorted + n];
    std::size_t at = n;
    for (; at > 0 && inode < tail[at - 1]; --at) {
      tail[at] = tail[at - 1];
    }
    tail[at] = inode;
  }
  std::size_t i = d->sorted, j = count, k = d->inodes.size();
  while (j > 0) {
    if (i > 0 && d->inodes[i - 1] > tail[j - 1]) {
      d->inodes[--k] = d->inodes[--i];
    } else {
      d->inodes[--k] = tail[--j];
    }
  }
  d->sorted = d->inodes.size();
}

} // namespace

void NoteWritten(dev_t device, ino_t inode) {
  Device *d = DeviceOf(device);
  if (d == nullptr) {
    Written().push_back(Device{device, {}, 0});
    d = &Written().back();
  } else if (Holds(*d, inode)) {
    return;
  }
  const bool inOrder = d->sorted == d->inodes.size() &&
                       (d->inodes.empty() || d->inodes.back() < inode);
  d->inodes.push_back(inode);
  if (inOrder) {
    d->sorted = d->inodes.size();
  } else if (d->inodes.size() - d->sorted == kTail) {
    Merge(d);
  }
}

bool WrittenThisRun(dev_t device, ino_t inode) {
  const Device *d = DeviceOf(device);
  return d != nullptr && Holds(*d, inode);
}

void ForgetWritten() {
  std::vector<Device>().swap(Written());
}

} // namespace posixhost

namespace w16 {

BOOL SetFileExecutable(LPCSTR path, WORD mode) {
  if (path == nullptr) {
    return FALSE;
  }
  // The names the member's create saw: long ones, or 8.3 ones on a system
  // without long names.
  const posixhost::Names names = posixhost::LongNames()
                                     ? posixhost::Names::kLong
                                     : posixhost::PlainNames();
  posixhost::DosPlace place;
  if (posixhost::ResolvePath(path, names, &place) != 0 || !place.exists ||
      place.isDir) {
    return FALSE;
  }
  struct stat st {};
  const int fd = posixhost::OpenFileAt(place, O_RDONLY | O_NOFOLLOW, &st);
  if (fd < 0) {
    return FALSE;
  }
  BOOL done = FALSE;
  if (S_ISREG(st.st_mode) && posixhost::WrittenThisRun(st.st_dev, st.st_ino)) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const mode_t bits = static_cast<mode_t>(mode) & 0111 & ~mask;
    done = ::fchmod(fd, (st.st_mode & 07777) | bits) == 0 ? TRUE : FALSE;
  }
  ::close(fd);
  posixhost::ForgetLooks(); // the mode of a file seen may have changed
  return done;
}

void SetExtractFolder(LPCSTR folder) {
  posixhost::NameExtractFolder(folder);
}

} // namespace w16
