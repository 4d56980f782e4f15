#include "platform/loader/sandbox.h"

#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <dirent.h>

namespace platform::loader {
namespace {

// Landlock's system calls and constants, spelled out here because Debian 12's
// kernel headers stop at its first ABIs while the kernels it runs on may
// offer more; the numbers are the same on every architecture.
#ifndef SYS_landlock_create_ruleset
#define SYS_landlock_create_ruleset 444
#endif
#ifndef SYS_landlock_restrict_self
#define SYS_landlock_restrict_self 446
#endif
constexpr unsigned kLandlockCreateRulesetVersion = 1u << 0;

struct LandlockRulesetAttr {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;  // ABI 4 on
  std::uint64_t scoped;              // ABI 6 on
};

void Add(std::string* layers, const char* what) {
  if (!layers) return;
  if (!layers->empty()) *layers += ", ";
  *layers += what;
}

bool SingleThreaded() {
  // Counting /proc/self/task needs the file system, so this runs before any
  // of it is taken away.
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return false;
  int count = 0;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count == 1;
}

// New namespaces, and an empty tmpfs as the root of the new mount namespace,
// so that even a path the filter let through would find nothing. Each step
// is best effort: a kernel or a distribution that refuses unprivileged user
// namespaces leaves this layer out, and the filter below still holds.
bool EnterEmptyNamespaces() {
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWIPC) != 0) return false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  // Any existing directory serves as the mount point; the old root is then
  // stacked under the new one and detached (pivot_root(".", ".")).
  const char* point = access("/tmp", F_OK) == 0 ? "/tmp" : "/";
  if (mount("none", point, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k,mode=0500") != 0) return false;
  if (chdir(point) != 0) return false;
  if (syscall(SYS_pivot_root, ".", ".") != 0) return false;
  if (umount2(".", MNT_DETACH) != 0) return false;
  return chdir("/") == 0;
}

// A Landlock domain that handles every right this kernel knows and grants
// none: no file opened by path, no TCP bind or connect, no signal to a
// process outside the domain, no abstract socket outside it.
bool EnterLandlockDomain(std::string* layers) {
  const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, kLandlockCreateRulesetVersion);
  if (abi < 1) return false;
  LandlockRulesetAttr attr{};
  std::size_t size = sizeof attr.handled_access_fs;
  // File rights by ABI: 13 at first, then refer (2), truncate (3), ioctl on
  // devices (5).
  attr.handled_access_fs = abi >= 5 ? 0xFFFFu : abi >= 3 ? 0x7FFFu : abi >= 2 ? 0x3FFFu : 0x1FFFu;
  if (abi >= 4) {
    attr.handled_access_net = 0x3;  // bind and connect, TCP
    size = offsetof(LandlockRulesetAttr, scoped);
  }
  if (abi >= 6) {
    attr.scoped = 0x3;  // abstract unix sockets and signals
    size = sizeof attr;
  }
  const long ruleset = syscall(SYS_landlock_create_ruleset, &attr, size, 0u);
  if (ruleset < 0) return false;
  const bool ok = syscall(SYS_landlock_restrict_self, static_cast<int>(ruleset), 0u) == 0;
  close(static_cast<int>(ruleset));
  if (ok && layers) {
    char text[48];
    std::snprintf(text, sizeof text, "landlock ABI %ld", abi);
    Add(layers, text);
  }
  return ok;
}

bool Allow(scmp_filter_ctx filter, int call) { return seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0) == 0; }

bool Refuse(scmp_filter_ctx filter, int call) {
  return seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), call, 0) == 0;
}

bool InstallFilter() {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_KILL_PROCESS);
  if (!filter) return false;
  bool ok = seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS) == 0;

  // The descriptors it was handed: the socket, the memory blocks, stderr.
  for (int call : {SCMP_SYS(read), SCMP_SYS(readv), SCMP_SYS(pread64), SCMP_SYS(write), SCMP_SYS(writev),
                   SCMP_SYS(pwrite64), SCMP_SYS(recvmsg), SCMP_SYS(sendmsg), SCMP_SYS(recvfrom), SCMP_SYS(sendto),
                   SCMP_SYS(close), SCMP_SYS(lseek), SCMP_SYS(fcntl), SCMP_SYS(ppoll), SCMP_SYS(shutdown)}) {
    ok = ok && Allow(filter, call);
  }
#ifdef __NR_poll
  ok = ok && Allow(filter, SCMP_SYS(poll));
#endif
  // An anonymous pipe reaches nothing outside; AddressSanitizer's runtime
  // makes one to test whether memory can be read.
  ok = ok && Allow(filter, SCMP_SYS(pipe2));
  // Its own memory, never executable.
  for (int call : {SCMP_SYS(mmap), SCMP_SYS(mprotect)}) {
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 1, SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)) == 0;
  }
  for (int call : {SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(brk), SCMP_SYS(madvise)}) {
    ok = ok && Allow(filter, call);
  }
  // Threads of its own and what they wait on. clone only with CLONE_THREAD,
  // so no new process; clone3 passes its flags in memory, where no filter can
  // read them, so it reports itself missing and the C library falls back to
  // clone.
  ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                              SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)) == 0;
  ok = ok && seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
  for (int call : {SCMP_SYS(futex), SCMP_SYS(set_robust_list), SCMP_SYS(rseq), SCMP_SYS(sched_yield),
                   SCMP_SYS(sched_getaffinity), SCMP_SYS(getpid), SCMP_SYS(gettid), SCMP_SYS(getrandom),
                   SCMP_SYS(sysinfo), SCMP_SYS(getcpu)}) {
    ok = ok && Allow(filter, call);
  }
  // Signals to itself only: abort() raises SIGABRT through tgkill on its own
  // process, and handlers may be set, masked and returned from.
  for (int call : {SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigreturn), SCMP_SYS(sigaltstack)}) {
    ok = ok && Allow(filter, call);
  }
  ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1,
                              SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(getpid()))) == 0;
  // Its limits may be read, never set: the program lowers them from outside.
  ok = ok && Allow(filter, SCMP_SYS(getrlimit));
  ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 2, SCMP_A0(SCMP_CMP_EQ, 0),
                              SCMP_A2(SCMP_CMP_EQ, 0)) == 0;
  // The clock, and ending.
  for (int call : {SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres), SCMP_SYS(gettimeofday),
                   SCMP_SYS(clock_nanosleep), SCMP_SYS(nanosleep), SCMP_SYS(restart_syscall), SCMP_SYS(exit),
                   SCMP_SYS(exit_group)}) {
    ok = ok && Allow(filter, call);
  }
  // Probes the C library makes on its own (malloc reading a /proc setting,
  // stdio asking whether stderr is a terminal) fail as they would on a
  // locked-down system; an open by path is refused the same way.
  for (int call : {SCMP_SYS(openat), SCMP_SYS(newfstatat), SCMP_SYS(fstat), SCMP_SYS(statx), SCMP_SYS(faccessat),
                   SCMP_SYS(faccessat2), SCMP_SYS(readlinkat), SCMP_SYS(ioctl), SCMP_SYS(prctl), SCMP_SYS(uname)}) {
    ok = ok && Refuse(filter, call);
  }
#ifdef __NR_open
  for (int call : {SCMP_SYS(open), SCMP_SYS(stat), SCMP_SYS(lstat), SCMP_SYS(access), SCMP_SYS(readlink)}) {
    ok = ok && Refuse(filter, call);
  }
#endif
  ok = ok && seccomp_load(filter) == 0;
  seccomp_release(filter);
  return ok;
}

}  // namespace

bool LockIn(std::string* layers) {
  if (layers) layers->clear();
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  Add(layers, "no new privileges");
  if (SingleThreaded() && EnterEmptyNamespaces()) Add(layers, "namespaces with an empty root");
  EnterLandlockDomain(layers);
  if (!InstallFilter()) return false;
  Add(layers, "seccomp");
  return true;
}

}  // namespace platform::loader
