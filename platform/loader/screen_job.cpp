// The loader's side of the screen profile job (screen_job.h).
#include "platform/loader/screen_job.h"

#include <sys/mman.h>
#include <unistd.h>

#include "platform/colour/colour_profile.h"
#include "platform/colour/screen_profile.h"
#include "platform/test_seam.h"

namespace platform::loader::screen {
namespace {

// Exit statuses: a refused profile is a regular answer and ends with 0, like success.
constexpr int Failed = 1;
constexpr int Refused = 0;

// Short writes continue at the next offset; a write of 0 counts as failure, so the loop cannot
// spin.
bool WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

}  // namespace

int Run(int socket, const Message& start, int profileFd) {
  const std::int64_t size = start.value[ProfileBytes];
  // The length is the sender's claim, so it is bounded before the cast to size_t and the mapping.
  if (profileFd < 0 || size < 1 || size > static_cast<std::int64_t>(MaxProfileBytes)) return Failed;
  void* mapped = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, profileFd, 0);
  if (mapped == MAP_FAILED) return Failed;
#ifdef VELMORA_LOADER_FAULTS
  // Must come before the profile is checked below, or the guard would still be on for it.
  if (start.value[TestGuardOffSlot] != 0) testing::SetProfileGuard(false);
#endif
  const std::optional<std::vector<std::uint8_t>> copy =
      CheckedScreenProfile(static_cast<const std::uint8_t*>(mapped), static_cast<std::size_t>(size));

  Message report;
  report.kind = JobKind::ScreenProfile;
  report.step = Step::Report;
  // Without a copy the status stays 0, and the report still goes out so that the program gets an
  // answer.
  if (copy) {
    report.status = Checked;
    report.value[CopyBytes] = static_cast<std::int64_t>(copy->size());
  }
  if (!SendMessage(socket, report) || !copy) return Refused;

  Message go;
  int copyFd = -1;
  // Waits while the program makes a block of the reported size: a copy of 3000 bytes needs a memfd
  // of 3000.
  if (!ReceiveMessage(socket, JobKind::ScreenProfile, Step::Go, go, &copyFd)) return Failed;
  // Done may follow only a complete copy; on failure the loader ends without sending it.
  if (go.status != Checked || copyFd < 0 || !WriteAll(copyFd, *copy)) return Failed;
  Message done;
  done.kind = JobKind::ScreenProfile;
  done.step = Step::Done;
  done.status = Checked;
  return SendMessage(socket, done) ? 0 : Failed;
}

}  // namespace platform::loader::screen
