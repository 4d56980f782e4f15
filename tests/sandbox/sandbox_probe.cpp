// Runs one thing a hostile file might make a loader do, after the loader's
// own lock-in (or, as the control, without it), and says whether it worked.
//   sandbox_probe locked|free open|create|connect-unix|connect-tcp|exec|signal|
//                 fork|executable-memory|thread|layers [ARG]
// Exit status: 0 the attempt worked, 3 it failed, 4 the lock-in failed, 2
// usage. A filter that ends the process shows as SIGSYS instead.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/loader/sandbox.h"

namespace {

bool Open(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char byte;
  const bool read_one = read(fd, &byte, 1) == 1;
  close(fd);
  return read_one;
}

bool Create(const char* path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool ConnectUnix(const char* path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

bool ConnectTcp(const char* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<unsigned short>(std::atoi(port)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

bool Exec() {
  char program[] = "/bin/true";
  char* const argv[] = {program, nullptr};
  execv(program, argv);
  return false;  // only reached when exec failed
}

bool SignalParent() { return kill(getppid(), SIGUSR1) == 0; }

bool Fork() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  if (child < 0) return false;
  int status;
  waitpid(child, &status, 0);
  return true;
}

// Executable memory is how injected code would run.
bool ExecutableMemory() {
  void* block = mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return false;
  munmap(block, 4096);
  return true;
}

// What a loader must still be able to do: threads that share the work, and
// memory of its own.
bool Thread() {
  int answer = 0;
  std::thread worker([&answer] {
    void* block = mmap(nullptr, 1 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return;
    static_cast<char*>(block)[4096] = 1;
    answer = 42 + static_cast<char*>(block)[0];
    munmap(block, 1 << 20);
  });
  worker.join();
  return answer == 42;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1], what = argv[2];
  const char* arg = argc > 3 ? argv[3] : "";
  std::string layers;
  if (mode == "locked" && !platform::loader::LockIn(&layers)) _exit(4);
  if (what == "layers") {
    std::printf("%s\n", layers.c_str());
    std::fflush(stdout);
    _exit(0);
  }
  bool worked;
  if (what == "open") worked = Open(arg);
  else if (what == "create") worked = Create(arg);
  else if (what == "connect-unix") worked = ConnectUnix(arg);
  else if (what == "connect-tcp") worked = ConnectTcp(arg);
  else if (what == "exec") worked = Exec();
  else if (what == "signal") worked = SignalParent();
  else if (what == "fork") worked = Fork();
  else if (what == "executable-memory") worked = ExecutableMemory();
  else if (what == "thread") worked = Thread();
  else _exit(2);
  // _exit: a locked-in process cannot run LeakSanitizer's scan at exit.
  _exit(worked ? 0 : 3);
}
