// Execute bits for files the binding wrote: what the DOS services note at
// each create, and what SetFileExecutable asks.
#pragma once

#include <sys/types.h>

namespace posixhost {

// A plain file this run's DOS created or emptied.
void NoteWritten(dev_t device, ino_t inode);
bool WrittenThisRun(dev_t device, ino_t inode);
// For a reset of the binding.
void ForgetWritten();

} // namespace posixhost
