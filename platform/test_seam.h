// For tests only: answer modal requesters and message boxes without a person,
// stand in for a machine with less memory, and make long work longer.
// The shipped program never installs a responder, and nothing outside the
// program's own code (no option, variable or file) can.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform::testing {

enum class ModalKind { Message, Question, OpenFile, SaveFile };

struct ModalRequest {
  ModalKind kind;
  std::string title;
  std::string text;     // message and question text
  std::string defaultFile;
  std::string pattern;  // requesters
  int patternPosition = 0;
};

// The responder's answer: the path for requesters ("" = cancel), "yes" or
// anything else for questions, ignored for messages.
using ModalResponder = std::function<std::string(const ModalRequest&)>;

// Installs (or with an empty function removes) the responder. While one is
// installed no modal dialog is shown at all.
void SetModalResponder(ModalResponder responder);

// How many events wait in the program's queue, so a test can hand them to
// the program without blocking.
int PendingEventCount();

// Makes AvailableMemoryBytes() answer `bytes` instead of asking the system,
// so a test can stand in for a smaller machine; negative restores the
// system's answer.
void SetAvailableMemory(std::int64_t bytes);

// Which pages picture-sized blocks get. Measure: the program's own choice,
// the clearly faster of huge and ordinary pages as the preparation of
// blocks for an open times them, ordinary pages until it has. Huge or
// Ordinary hold that kind instead, for benchmarks that compare them and
// tests that need one.
enum class LargePages { Measure, Huge, Ordinary };
void HoldLargePages(LargePages pages);
// The kind a fresh picture-sized block gets now.
LargePages ChosenLargePages();

// Runs `hook` inside every piece of work that KeepAliveDuring runs, on the
// work's thread and after the work itself, so a test can make the work as
// long as it likes and probe the windows meanwhile. Empty removes it.
void SetLongWorkHook(std::function<void()> hook);

// Runs `hook` inside every read of a whole picture file, on the reading
// thread and once the bytes are in, so a test can stand in for a slow disk
// or a stalled network share. Empty removes it.
void SetFileReadHook(std::function<void()> hook);

// Holds the number of bands (threads) every banded pass over pixel words
// takes, whatever its size and the cores (BandsFor), so a test can see that
// the bytes do not depend on it, or make a small picture use threads; 0
// gives the choice back to the program.
void HoldBands(int bands);

// Starts `path` as the loader instead of the one found beside the program
// (the test tree's own loader, which can misbehave on request); empty goes
// back to the usual one. The spare started from the old choice is ended.
void UseLoader(const std::string& path);

// How the test tree's loader misbehaves in the next picture jobs (the shipped
// loader ignores it): crash with SIGSEGV halfway through writing the picture,
// hang without using the processor, allocate far past its limit, or answer
// with a size that is not the one it was given. The Escape faults try, once
// the loader is locked in and holds the block, what a hostile file would
// make it try, on things this process set up in /tmp/velmora-escape-<pid>/
// (its own process id): read "existing", create "created", connect to the
// unix socket "listening", run /bin/sh to write "executed", and send this
// process SIGUSR1. An attempt that works lets the decode go on, so the open
// succeeds; one that fails ends the loader.
enum class LoaderFault {
  None, Crash, Hang, Allocate, LieAboutSize,
  EscapeOpen, EscapeCreate, EscapeConnect, EscapeExec, EscapeSignal,
};
void SetLoaderFault(LoaderFault fault);

// Whether KeepAliveDuring is waiting for work right now: timers fire then,
// so a test's timed steps wait until the program would take events again.
bool LongWorkRunning();

// Switches the colour profile guard (platform/colour/profile_guard.h) off,
// every pipeline then counting as usable, or back on; so a test can show
// that the loader's own limits hold a hostile profile that the guard would
// have refused. It starts on.
void SetProfileGuard(bool on);
// Whether it is on; the program tells the test tree's loader so in each job.
bool ProfileGuardOn();

// Runs `hook` on the thread that prepares screens' colour profiles, before
// each preparation, so a test can hold one as long as it likes and probe the
// windows meanwhile. Empty removes it.
void SetScreenPreparationHook(std::function<void()> hook);

}  // namespace platform::testing
