// velmora-loader: the process that parses a file's bytes for the program.
// It takes no arguments and reads no variable; the program starts it with
// one end of a socket pair as descriptor 3 and tells it everything there.
// It locks itself in before it receives a byte of input, runs one job and
// ends.
#include <malloc.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/loader/picture_job.h"
#include "platform/loader/protocol.h"
#include "platform/loader/sandbox.h"
#include "platform/loader/screen_job.h"

namespace {

// Exit statuses, for a person reading a trace; the program goes only by the
// answers it gets.
constexpr int NoJob = 0;
constexpr int NotLockedIn = 2;
constexpr int UnknownJob = 3;

}  // namespace

int main() {
  // Nothing of the program's reaches the job but the socket: any descriptor
  // the program left open by mistake goes before the input arrives.
  syscall(SYS_close_range, platform::loader::LoaderSocket + 1, ~0u, 0);
  // One arena for every thread: each further one reserves 64 MiB of address
  // space, which the job's address limit would have to allow for.
  mallopt(M_ARENA_MAX, 1);
  if (!platform::loader::LockIn()) _exit(NotLockedIn);

  platform::loader::Message start;
  int input = -1;
  // While it waits, the program may lend it the block its next picture is
  // to go into, once, so that mapping the block costs the job nothing.
  platform::loader::picture::Loan loan;
  for (;;) {
    if (!platform::loader::ReceiveStart(platform::loader::LoaderSocket, start, &input)) _exit(NoJob);
    if (start.step != platform::loader::Step::Lend) break;
    const bool taken = start.kind == platform::loader::JobKind::Picture && !loan.block &&
                       platform::loader::picture::TakeLoan(start, input, loan);
    if (input >= 0) close(input);
    input = -1;
    if (!taken) _exit(NoJob);
  }
  switch (start.kind) {
    case platform::loader::JobKind::Picture:
      _exit(platform::loader::picture::Run(platform::loader::LoaderSocket, start, input, loan));
    case platform::loader::JobKind::ScreenProfile:
      _exit(platform::loader::screen::Run(platform::loader::LoaderSocket, start, input));
  }
  _exit(UnknownJob);
}
