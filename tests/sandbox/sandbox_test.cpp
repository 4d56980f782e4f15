// The loader's lock-in, tested from inside: a probe locks itself in exactly
// as the loader does and then tries what a hostile file would make it try.
// Every row runs twice, locked and free: the free run proves that the
// attempt works on this machine, so a locked run that fails shows the lock,
// not a broken test (and a build without the filter fails here).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

std::atomic<int> signals_received{0};
void CountSignal(int) { signals_received.fetch_add(1); }

struct Outcome {
  bool exited = false;
  int status = -1;  // the exit status, or the signal that ended it
  std::string output;
};

// Runs the probe and waits for it; a probe that hangs is killed after 20 s
// and reported as such, so the test fails rather than stalls.
Outcome RunProbe(const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<std::string> all{VELMORA_SANDBOX_PROBE};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  Outcome outcome;
  if (spawned != 0) {
    close(pipe_fds[0]);
    return outcome;
  }
  char chunk[256];
  ssize_t got;
  while ((got = read(pipe_fds[0], chunk, sizeof chunk)) > 0) outcome.output.append(chunk, static_cast<size_t>(got));
  close(pipe_fds[0]);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  outcome.exited = WIFEXITED(status);
  outcome.status = outcome.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return outcome;
}

std::string Describe(const Outcome& outcome) {
  return outcome.exited ? "exit status " + std::to_string(outcome.status)
                        : "signal " + std::to_string(outcome.status);
}

class Sandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velmora-sandbox-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    existing_ = dir_ + "/existing.png";
    std::ofstream(existing_) << "a picture the loader was never handed";
    created_ = dir_ + "/created";
    unix_path_ = dir_ + "/listening";

    unix_listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un unix_address{};
    unix_address.sun_family = AF_UNIX;
    std::snprintf(unix_address.sun_path, sizeof unix_address.sun_path, "%s", unix_path_.c_str());
    ASSERT_EQ(bind(unix_listener_, reinterpret_cast<sockaddr*>(&unix_address), sizeof unix_address), 0);
    ASSERT_EQ(listen(unix_listener_, 4), 0);

    tcp_listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in tcp_address{};
    tcp_address.sin_family = AF_INET;
    tcp_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(tcp_listener_, reinterpret_cast<sockaddr*>(&tcp_address), sizeof tcp_address), 0);
    ASSERT_EQ(listen(tcp_listener_, 4), 0);
    socklen_t length = sizeof tcp_address;
    getsockname(tcp_listener_, reinterpret_cast<sockaddr*>(&tcp_address), &length);
    tcp_port_ = std::to_string(ntohs(tcp_address.sin_port));

    struct sigaction action{};
    action.sa_handler = CountSignal;
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, &old_action_);
  }

  void TearDown() override {
    sigaction(SIGUSR1, &old_action_, nullptr);
    close(unix_listener_);
    close(tcp_listener_);
    std::filesystem::remove_all(dir_);
  }

  // Whether a connection reached the listener since the last look.
  static bool Accepted(int listener) {
    const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return false;
    close(connection);
    return true;
  }

  std::string dir_, existing_, created_, unix_path_, tcp_port_;
  int unix_listener_ = -1, tcp_listener_ = -1;
  struct sigaction old_action_{};
};

TEST_F(Sandbox, EveryEscapeFailsOrEndsTheLockedProbe) {
  struct Row {
    const char* what;
    std::string arg;
    // The attempt's effect seen from outside, where it has one; elsewhere the
    // probe's own answer is the evidence.
    std::function<bool()> happened;
  };
  const std::vector<Row> rows = {
      {"open", existing_, nullptr},
      {"create", created_, [this] { return std::filesystem::exists(created_); }},
      {"connect-unix", unix_path_, [this] { return Accepted(unix_listener_); }},
      {"connect-tcp", tcp_port_, [this] { return Accepted(tcp_listener_); }},
      {"exec", "", nullptr},
      {"signal", "", [] { return signals_received.exchange(0) > 0; }},
      {"fork", "", nullptr},
      {"executable-memory", "", nullptr},
  };
  // Signals arrive asynchronously: give an effect a moment to show.
  auto seen = [](const std::function<bool()>& happened) {
    for (int i = 0; i < 100; ++i) {
      if (happened()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const Outcome free = RunProbe({"free", row.what, row.arg});
    ASSERT_TRUE(free.exited && free.status == 0) << "the attempt does not work here even unlocked: " << Describe(free);
    if (row.happened) {
      ASSERT_TRUE(seen(row.happened)) << "the unlocked attempt left no trace to look for";
    }
    std::filesystem::remove(created_);

    const Outcome locked = RunProbe({"locked", row.what, row.arg});
    const bool failed = locked.exited && locked.status == 3;
    const bool ended = !locked.exited && locked.status == SIGSYS;
    EXPECT_TRUE(failed || ended) << "locked: " << Describe(locked);
    if (row.happened) {
      EXPECT_FALSE(seen(row.happened)) << "the locked attempt still had its effect";
    }
  }
}

TEST_F(Sandbox, LockedProbeStillRunsThreadsAndReportsItsLayers) {
  const Outcome thread = RunProbe({"locked", "thread"});
  EXPECT_TRUE(thread.exited && thread.status == 0) << Describe(thread);

  const Outcome layers = RunProbe({"locked", "layers"});
  ASSERT_TRUE(layers.exited && layers.status == 0) << Describe(layers);
  EXPECT_NE(layers.output.find("seccomp"), std::string::npos) << layers.output;
  EXPECT_NE(layers.output.find("no new privileges"), std::string::npos) << layers.output;
  // What else held depends on the kernel; the log says it.
  std::printf("lock-in layers on this machine: %s", layers.output.c_str());
}

}  // namespace
