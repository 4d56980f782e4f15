// The screen profile job: a loader reads a screen's published colour
// profile, puts it through the pipeline guard, builds the conversion to it,
// and hands back the copy of the profile that lcms wrote from the tags it
// read (platform/colour/screen_profile.h); the program builds its own
// conversion from that copy.
//
//   Start  (program) fd: the published bytes in a sealed memfd,
//          value[ProfileBytes] their length.
//   Report (loader)  status Checked when a conversion to the profile was
//          built, value[CopyBytes] the copy's length; 0 otherwise (the screen
//          gets no conversion, and the loader ends).
//   Go     (program) status Checked with fd: a memfd of exactly CopyBytes.
//   Done   (loader)  status Checked when the memfd holds the copy.
// The program reads the copy only once the loader has been ended.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/loader/protocol.h"

namespace platform::loader::screen {

enum Value { ProfileBytes = 0, CopyBytes = 0 };
inline constexpr std::uint32_t Checked = 1;

// The loader's side: runs the job Start began and returns its exit status.
int Run(int socket, const Message& start, int profileFd);

// Lets another thread end a job under way at once (the toolkit's, when the
// profile it prepares is no longer wanted or it stops watching the screens),
// rather than wait for it to finish or for its limits.
class Cancel {
 public:
  // Kills the job's loader if one runs, and every one started afterwards.
  void Now();
  // Kills the loader of the job under way, if any, or keeps the job from
  // starting one; the next job after Reset runs as usual.
  void Interrupt();
  void Reset();
  // Whether the job since the last Reset was interrupted.
  bool Interrupted();

 private:
  friend std::optional<std::vector<std::uint8_t>> CheckedInLoader(const std::uint8_t*, std::size_t, Cancel*);
  bool Begin(pid_t loader);  // false once cancelled or interrupted
  void Finish();             // before the loader is reaped
  std::mutex mutex_;
  pid_t loader_ = 0;
  bool cancelled_ = false;
  bool interrupted_ = false;
};

// The program's side: the copy a loader made of the published bytes, or
// nothing (no conversion for the screen) when it made none, no loader could
// be started, or the loader failed in any way (crashed, was killed by its
// limits or by `cancel`, timed out, or answered out of turn).
std::optional<std::vector<std::uint8_t>> CheckedInLoader(const std::uint8_t* bytes, std::size_t size,
                                                         Cancel* cancel = nullptr);

}  // namespace platform::loader::screen
