// The program's side of the screen profile job (screen_job.h).
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <new>

#include "platform/colour/colour_profile.h"
#include "platform/test_seam.h"
#include "platform/loader/loader_client.h"
#include "platform/loader/screen_job.h"

namespace platform::loader::screen {
namespace {

constexpr std::int64_t MiB = std::int64_t{1} << 20;
// The limits the loader gets for the job, as for a picture's header and a
// profile's conversion in the picture job: its own base (code, libraries,
// arenas; 256 MiB measured there), the profile, its copy, and a margin for
// lcms's working memory, whose every block the guard holds to 64 MiB. A
// real screen profile takes milliseconds (2 to 55 ms for every RGB profile
// of colord-data and icc-profiles-free), so two seconds of the processor,
// as for a header, leave a wide margin, and the watchdog a second more.
constexpr std::int64_t AddressBytes = 256 * MiB + 2 * static_cast<std::int64_t>(MaxProfileBytes) + 128 * MiB;
constexpr double CpuSeconds = 2;
constexpr std::chrono::milliseconds Wall{3000};

std::optional<std::vector<std::uint8_t>> ReadCopy(int fd, std::int64_t size) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (got <= 0) return std::nullopt;
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

UniqueFd SealedProfile(const std::uint8_t* bytes, std::size_t size) {
  UniqueFd fd = NewMemory("velmora-screen-profile", static_cast<std::int64_t>(size), false);
  if (!fd) return {};
  std::size_t done = 0;
  while (done < size) {
    const ssize_t wrote = pwrite(fd.Get(), bytes + done, size - done, static_cast<off_t>(done));
    if (wrote <= 0) return {};
    done += static_cast<std::size_t>(wrote);
  }
  return SealMemory(fd.Get()) ? std::move(fd) : UniqueFd();
}

}  // namespace

void Cancel::Now() {
  const std::lock_guard<std::mutex> lock(mutex_);
  cancelled_ = true;
  // Not yet reaped (Finish comes first), so the number is still the loader's.
  if (loader_ > 0) kill(loader_, SIGKILL);
}

bool Cancel::Begin(pid_t loader) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (cancelled_) return false;
  loader_ = loader;
  return true;
}

void Cancel::Finish() {
  const std::lock_guard<std::mutex> lock(mutex_);
  loader_ = 0;
}

std::optional<std::vector<std::uint8_t>> CheckedInLoader(const std::uint8_t* bytes, std::size_t size,
                                                         Cancel* cancel) {
  if (!bytes || size < 1 || size > MaxProfileBytes) return std::nullopt;
  try {
    UniqueFd profile = SealedProfile(bytes, size);
    if (!profile) return std::nullopt;
    std::unique_ptr<LoaderSession> loader = LoaderSession::Take();
    if (!loader) return std::nullopt;
    if (cancel && !cancel->Begin(loader->Pid())) return std::nullopt;
    struct Finished {
      Cancel* cancel;
      ~Finished() {
        if (cancel) cancel->Finish();
      }
    };
    std::optional<std::vector<std::uint8_t>> copy;
    {
      const Finished finished{cancel};
      Message start;
      start.kind = JobKind::ScreenProfile;
      start.step = Step::Start;
      start.value[ProfileBytes] = static_cast<std::int64_t>(size);
      start.value[TestGuardOffSlot] = testing::ProfileGuardOn() ? 0 : 1;
      Message report;
      if (!loader->Limit(AddressBytes, CpuSeconds, Wall, true) || !loader->Send(start, profile.Get()) ||
          !loader->Receive(JobKind::ScreenProfile, Step::Report, report) || report.status != Checked)
        return std::nullopt;
      const std::int64_t copyBytes = report.value[CopyBytes];
      if (copyBytes < 132 || copyBytes > static_cast<std::int64_t>(MaxProfileBytes)) return std::nullopt;
      UniqueFd block = NewMemory("velmora-screen-copy", copyBytes, false);
      Message go;
      go.kind = JobKind::ScreenProfile;
      go.step = Step::Go;
      go.status = Checked;
      Message done;
      if (!block || !loader->Send(go, block.Get()) || !loader->Receive(JobKind::ScreenProfile, Step::Done, done) ||
          done.status != Checked)
        return std::nullopt;
      // Only a dead loader cannot change the copy under the program.
      if (cancel) cancel->Finish();
      loader->End();
      copy = ReadCopy(block.Get(), copyBytes);
    }
    return copy;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace platform::loader::screen
