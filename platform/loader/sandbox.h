// The loader's lock-in: what a process that parses untrusted bytes gives up
// before it reads the first of them.
#pragma once

#include <string>

namespace platform::loader {

// Locks the calling process in for good. In order:
//   - no core files, and the process is no longer dumpable, so a crash leaves
//     no copy of its memory behind and no other process can attach to it;
//   - no new privileges, so nothing it could still start would gain any;
//   - where the kernel gives them, new user, mount, network and IPC
//     namespaces, with an empty file system as its root, and a Landlock
//     domain that handles every file, network and signal right it knows and
//     grants none;
//   - a seccomp filter that lets it read and write the descriptors it holds,
//     manage its own memory (nothing executable), start threads of its own,
//     wait on futexes, read the clock and end. File-system probes by the C
//     library (open, stat, ioctl and the like) fail with EPERM, since the
//     library copes with that; every other call ends the process at once
//     with SIGSYS: sockets, connect, exec, fork, ptrace, signals to other
//     processes, raising its own limits.
// Must be called while the process has a single thread, or the namespaces
// are left out (they need it); the filter holds for every thread started
// afterwards. Returns false when the seccomp filter could not be installed:
// the caller must then exit without reading anything. `layers`, if given,
// receives a short description of what held, for tests and diagnostics.
//
// A locked-in process cannot run LeakSanitizer's end-of-run scan (it needs
// ptrace), so it should leave through _exit once its answer is written.
bool LockIn(std::string* layers = nullptr);

}  // namespace platform::loader
