// The program's side of the loaders: the processes that parse every byte
// that comes from outside (picture files and their profiles), each locked in
// by sandbox.h before it reads any, each used for one job and then ended.
//
// How to run a job (picture_job.h shows the picture's):
//   1. LoaderSession::Take() hands over the warm spare: a loader started,
//      locked in and waiting on its socket, so no job pays for starting one
//      (one is started now only when none waits). Null when no loader can
//      be started (its file missing, no processes left): the job fails.
//      Call StartSpareLoader() once the loader works (after Send), or once
//      the job is over, so that the next spare starts while this job waits
//      rather than in its time: starting one takes the program 2-4 ms.
//   2. Limit(...) sets the kernel's limits on the loader's address space and
//      CPU time and the wall-clock time its next answers may take. Start with
//      what the first step needs (soft limits, final false); once the loader
//      has reported what the work will take, set exactly that (final true).
//   3. Send(...) a Start message of the job's kind with its input (a sealed
//      memfd, see SealedMemory), then alternate Receive(...) and Send(...) as
//      the job kind defines. Receive checks size, magic, kind and step; the
//      values are claims that the caller checks against what it asked for.
//   4. End() (or the destructor) kills the loader and reaps it. Call it before
//      using any memory the loader could write to: a loader that has parsed
//      hostile bytes may still be running, and only a dead one cannot change
//      a shared block under the program.
// Anything unexpected (a loader that died, was killed by its limits, timed
// out, or answered out of turn) makes Receive false; the job then fails as if
// its input could not be read, and the next job gets a fresh loader.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/loader/protocol.h"

namespace platform::loader {

// A descriptor that closes itself.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd() { Reset(); }
  int Get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A fresh memfd of `bytes` bytes (contents zero), for a loader to fill; its
// pages are given to it at once where `allocate` asks for it, so neither side
// takes a fault per page later. Invalid on failure.
UniqueFd NewMemory(const char* name, std::int64_t bytes, bool allocate);
// Seals a memfd against every change of size and content, so that what a
// loader checks stays what it reads. False when the kernel refuses.
bool SealMemory(int fd);

class LoaderSession {
 public:
  static std::unique_ptr<LoaderSession> Take();
  ~LoaderSession() { End(); }
  LoaderSession(const LoaderSession&) = delete;
  LoaderSession& operator=(const LoaderSession&) = delete;

  // Sets the loader's limits: address space in bytes, CPU time in seconds
  // (both as the kernel counts them for the whole process, from its start),
  // and the wall time from now that the following answers may take
  // together. A step that is not `final` sets the soft limits alone, which
  // the kernel enforces as well, so that a later step may still get more;
  // the final step's limits are hard. No limit is ever raised past the hard
  // one. False (and the loader ended) when the kernel refuses.
  bool Limit(std::int64_t addressBytes, double cpuSeconds, std::chrono::milliseconds wall, bool final);

  bool Send(const Message& message, int fd = -1);
  // Waits for one message until the wall deadline; on a timeout the loader is
  // killed. See ReceiveMessage for what is checked.
  bool Receive(JobKind kind, Step step, Message& message, UniqueFd* fd = nullptr);

  // Kills and reaps the loader; safe to call twice.
  void End();
  // Sends the kill alone, so that the program may map the loader's output
  // while the kernel tears the loader down; End() still has to follow before
  // the output is read.
  void Kill();

  pid_t Pid() const { return pid_; }
  // The number LendToSpare was given for the block this loader was lent
  // while it waited; 0 when none.
  std::uint64_t Loan() const { return loan_; }

 private:
  LoaderSession(pid_t pid, int socket) : pid_(pid), socket_(socket) {}
  pid_t pid_;
  UniqueFd socket_;
  std::uint64_t loan_ = 0;
  // Its mapping of the loan is in its address space, whatever the job.
  std::int64_t loanBytes_ = 0;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();

  friend struct SpareLoader;
};

// Lends the waiting spare a block for the picture job it may run next (a
// Lend message, picture_job.h), numbered `loan` (not 0) so that the job can
// tell whether its loader holds that block. False when there is no spare or
// it holds one already: a block lent to a loader is that loader's to write,
// and the program then reads it only as the picture that loader made.
bool LendToSpare(int fd, std::int64_t bytes, std::uint64_t loan);

// Starts the spare ahead of the first job (start-up calls it, so the first
// open finds one waiting) and after each job (see above). Cheap when one is
// there already.
void StartSpareLoader();

}  // namespace platform::loader
