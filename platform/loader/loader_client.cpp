#include "platform/loader/loader_client.h"

#include <fcntl.h>
#include <linux/limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <mutex>
#include <string>

#include "platform/test_seam.h"

namespace platform::loader {
namespace {

// Set by tests only: the loader to start instead of the one beside the program.
// Function statics, so that a test binary's own static set-up may choose
// before this file's statics would have been made.
std::mutex& PathLock() {
  static std::mutex lock;
  return lock;
}
std::string& ChosenLoader() {
  static std::string path;
  return path;
}

std::string ProgramDirectory() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return {};
  std::string path(buffer, static_cast<std::size_t>(length));
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Beside the program in a build tree, or where the package installs it
// relative to the program's prefix (bin/velmora, libexec/velmora/velmora-loader).
// Never a search of the PATH, never a variable: what runs as the loader is
// decided by where the program itself lies.
std::string LoaderPath() {
  {
    const std::lock_guard<std::mutex> hold(PathLock());
    if (!ChosenLoader().empty()) return ChosenLoader();
  }
  const std::string directory = ProgramDirectory();
  if (directory.empty()) return {};
  for (const std::string& candidate : {directory + "/velmora-loader", directory + "/../libexec/velmora/velmora-loader"})
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  return {};
}

void Reap(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Starts a loader with its end of a fresh socket pair as descriptor 3, an
// empty environment, no arguments, and /dev/null for input and output (its
// error output stays the program's, for the sanitizers' reports). Every other
// descriptor of the program is close-on-exec or closed by the loader itself.
bool Spawn(pid_t& pid, UniqueFd& socket) {
  const std::string path = LoaderPath();
  if (path.empty()) return false;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
  UniqueFd ours(pair[0]);
  UniqueFd theirs(pair[1]);
  if (theirs.Get() == LoaderSocket) {
    // dup2 onto itself would keep close-on-exec set.
    theirs.Reset(fcntl(pair[1], F_DUPFD_CLOEXEC, LoaderSocket + 1));
    if (!theirs) return false;
  }
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  bool ok = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
            posix_spawn_file_actions_adddup2(&actions, theirs.Get(), LoaderSocket) == 0;
  // No signal the program blocks or ignores carries over into the loader.
  posix_spawnattr_t attributes;
  ok = ok && posix_spawnattr_init(&attributes) == 0;
  if (ok) {
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char name[] = "velmora-loader";
    char* arguments[] = {name, nullptr};
    char* environment[] = {nullptr};
    ok = posix_spawn(&pid, path.c_str(), &actions, &attributes, arguments, environment) == 0;
    posix_spawnattr_destroy(&attributes);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (!ok) return false;
  socket = std::move(ours);
  return true;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

// The one waiting loader. Guarded by its lock: jobs may be taken on any thread.
struct SpareLoader {
  std::mutex lock;
  pid_t pid = 0;
  UniqueFd socket;
  std::uint64_t loan = 0;
  std::int64_t loanBytes = 0;

  // With `lock` held.
  void Refill() {
    if (pid > 0) return;
    pid_t started = 0;
    UniqueFd ends;
    if (Spawn(started, ends)) {
      pid = started;
      socket = std::move(ends);
      loan = 0;
      loanBytes = 0;
    }
  }

  // A loader that ended while it waited (killed from outside, say) has
  // nothing to give: it is reaped and replaced.
  std::unique_ptr<LoaderSession> Take() {
    const std::lock_guard<std::mutex> hold(lock);
    for (int attempt = 0; attempt < 2; ++attempt) {
      Refill();
      if (pid <= 0) return nullptr;
      const pid_t taken = pid;
      UniqueFd ends = std::move(socket);
      const std::uint64_t takenLoan = loan;
      const std::int64_t takenLoanBytes = loanBytes;
      pid = 0;
      loan = 0;
      loanBytes = 0;
      if (waitpid(taken, nullptr, WNOHANG) > 0) continue;
      std::unique_ptr<LoaderSession> session(new (std::nothrow) LoaderSession(taken, ends.Release()));
      if (!session) {
        Reap(taken);
        return nullptr;
      }
      session->loan_ = takenLoan;
      session->loanBytes_ = takenLoanBytes;
      return session;
    }
    return nullptr;
  }

  ~SpareLoader() {
    socket.Reset();
    Reap(pid);
  }
};

namespace {
SpareLoader& Spare() {
  static SpareLoader spare;
  return spare;
}
}  // namespace

std::unique_ptr<LoaderSession> LoaderSession::Take() { return Spare().Take(); }

void StartSpareLoader() {
  SpareLoader& spare = Spare();
  const std::lock_guard<std::mutex> hold(spare.lock);
  spare.Refill();
}

bool LendToSpare(int fd, std::int64_t bytes, std::uint64_t loan) {
  SpareLoader& spare = Spare();
  const std::lock_guard<std::mutex> hold(spare.lock);
  if (spare.pid <= 0 || !spare.socket || spare.loan != 0 || loan == 0 || fd < 0 || bytes < 1) return false;
  Message lend;
  lend.kind = JobKind::Picture;
  lend.step = Step::Lend;
  lend.value[0] = bytes;  // picture::BlockBytes
  // Counted as lent even when the send fails: the loader may have it.
  spare.loan = loan;
  spare.loanBytes = bytes;
  return SendMessage(spare.socket.Get(), lend, fd);
}

UniqueFd NewMemory(const char* name, std::int64_t bytes, bool allocate) {
  if (bytes < 1) return {};
  UniqueFd fd(memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd || ftruncate(fd.Get(), static_cast<off_t>(bytes)) != 0) return {};
  if (allocate) {
    int result;
    do {
      result = fallocate(fd.Get(), 0, 0, static_cast<off_t>(bytes));
    } while (result != 0 && errno == EINTR);
    if (result != 0) return {};
  }
  return fd;
}

bool SealMemory(int fd) {
  return fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
}

namespace {
// A limit that is not final lowers the soft limit alone, which the kernel
// enforces all the same (the loader cannot raise it: its filter forbids
// setting limits), and leaves room for a later step's higher one.
bool SetLimit(pid_t pid, __rlimit_resource resource, rlim_t soft, rlim_t hard, bool final) {
  rlimit now{};
  if (prlimit(pid, resource, nullptr, &now) != 0) return false;
  const rlimit wanted{soft, final ? hard : now.rlim_max};
  return wanted.rlim_cur <= wanted.rlim_max && prlimit(pid, resource, &wanted, nullptr) == 0;
}
}  // namespace

bool LoaderSession::Limit(std::int64_t addressBytes, double cpuSeconds, std::chrono::milliseconds wall, bool final) {
  if (pid_ <= 0) return false;
  bool ok = true;
#ifndef VELMORA_NO_ADDRESS_LIMIT
  const auto address = static_cast<rlim_t>(addressBytes + loanBytes_);
  ok = SetLimit(pid_, RLIMIT_AS, address, address, final);
#else
  // The sanitizers reserve terabytes of address space for their shadow
  // memory, so their builds go without this limit.
  (void)addressBytes;
#endif
  // Whole seconds only. The soft limit sends SIGXCPU, which ends the loader;
  // the hard one a second later is SIGKILL, should it have caught that.
  const auto seconds = static_cast<rlim_t>(std::ceil(cpuSeconds));
  ok = SetLimit(pid_, RLIMIT_CPU, seconds, seconds + 1, final) && ok;
  deadline_ = std::chrono::steady_clock::now() + wall;
  if (!ok) End();
  return ok;
}

bool LoaderSession::Send(const Message& message, int fd) {
  if (!socket_) return false;
  if (SendMessage(socket_.Get(), message, fd)) return true;
  End();
  return false;
}

bool LoaderSession::Receive(JobKind kind, Step step, Message& message, UniqueFd* fd) {
  if (!socket_) return false;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    int wait = -1;
    if (deadline_ != std::chrono::steady_clock::time_point::max()) {
      if (now >= deadline_) break;
      wait = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now).count());
    }
    pollfd ready{socket_.Get(), POLLIN, 0};
    const int got = poll(&ready, 1, wait);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    int received = -1;
    if (ReceiveMessage(socket_.Get(), kind, step, message, fd ? &received : nullptr)) {
      if (fd) fd->Reset(received);
      return true;
    }
    break;
  }
  End();
  return false;
}

void LoaderSession::Kill() {
  socket_.Reset();
  if (pid_ > 0) kill(pid_, SIGKILL);
}

void LoaderSession::End() {
  socket_.Reset();
  Reap(pid_);
  pid_ = 0;
}

}  // namespace platform::loader

void platform::testing::UseLoader(const std::string& path) {
  using namespace platform::loader;
  {
    const std::lock_guard<std::mutex> hold(PathLock());
    ChosenLoader() = path;
  }
  // The spare was started from the old choice. The path's lock is let go
  // first: a refill takes the two locks the other way round.
  SpareLoader& spare = Spare();
  const std::lock_guard<std::mutex> spareHold(spare.lock);
  spare.socket.Reset();
  Reap(spare.pid);
  spare.pid = 0;
  spare.loan = 0;
  spare.loanBytes = 0;
}
