// The program's side of the screen profile job (screen_job.h).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <new>

#include "platform/colour/colour_profile.h"
#include "platform/test_seam.h"
#include "platform/loader/loader_client.h"
#include "platform/loader/picture_job.h"
#include "platform/loader/screen_job.h"

namespace platform::loader::screen {
namespace {

// The picture job's limits (picture_job.h), as for a picture without pixels:
// the loader's own base, the profile and its copy, and the fixed part the
// decode gets for a profile's conversion, in which lcms's every block is
// held to 64 MiB by the guard; the 2 s of the processor that a picture gets
// for the libraries and a profile's set-up, and the header's watchdog. A
// real screen profile takes milliseconds (at most some 60 ms, for a table
// panel, of every RGB profile of colord-data and icc-profiles-free, on a
// busy machine).
constexpr std::int64_t AddressBytes =
    picture::BaseAddressBytes + 2 * static_cast<std::int64_t>(MaxProfileBytes) + 128 * picture::MiB;
constexpr double CpuSeconds = picture::HeaderCpuSeconds;
constexpr std::chrono::milliseconds Wall = picture::HeaderWall;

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

void Cancel::Interrupt() {
  const std::lock_guard<std::mutex> lock(mutex_);
  interrupted_ = true;
  if (loader_ > 0) kill(loader_, SIGKILL);
}

void Cancel::Reset() {
  const std::lock_guard<std::mutex> lock(mutex_);
  interrupted_ = false;
}

bool Cancel::Interrupted() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return interrupted_;
}

bool Cancel::Begin(pid_t loader) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (cancelled_ || interrupted_) return false;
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
      const bool sent = loader->Limit(AddressBytes, CpuSeconds, Wall, true) && loader->Send(start, profile.Get());
      StartSpareLoader();
      if (!sent || !loader->Receive(JobKind::ScreenProfile, Step::Report, report) || report.status != Checked)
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
