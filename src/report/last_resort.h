#pragma once

// The program's last resort when an exception escapes where it cannot be
// caught (Qt's containers are noexcept in places, so running out of memory
// inside them ends in std::terminate): remove the partial report files,
// print one line to standard error naming the cause ("PROGRAM: not enough
// memory ..."), and end with exit status 1 instead of an abort and a core
// dump. Qt's containers do not throw when memory runs out but go on with a
// null pointer, so a memory fault (SIGSEGV, SIGBUS) is handled the same way,
// with its own line (not under the address sanitizer, which reports faults
// itself). Install once, early in main(); `program` must outlive the process.
void install_last_resort(const char *program);
