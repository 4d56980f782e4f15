// What the program and a loader say to each other over their socket: one
// fixed-size message at a time on a SOCK_SEQPACKET pair, so a message
// arrives whole or not at all, and a loader that dies shows as end-of-file.
// A message may carry one descriptor (a memfd) along with it.
//
// Every field either side receives is a claim: the receiver checks each one
// against what it asked for before it uses it, and anything it cannot check
// ends the job.
#pragma once

#include <cstdint>

namespace platform::loader {

inline constexpr std::uint32_t Magic = 0x3144'4c56;  // "VLD1" in memory

// A loader runs one job of one kind and ends. New kinds take new numbers;
// a loader that does not know a kind ends without an answer.
enum class JobKind : std::uint32_t {
  Picture = 1,        // decode a picture file (picture_job.cpp)
  ScreenProfile = 2,  // check a screen's published colour profile (screen_job.cpp)
};

// The steps of a job, in the order they are sent. What the values mean is
// the job kind's business (see the kind's own header); the program's first
// message is Start, unless it lends a waiting loader a block first (Lend),
// and the loader's last is always Done.
enum class Step : std::uint32_t {
  Start = 1,   // program: the job and its input
  Report = 2,  // loader: what it found before the real work
  Go = 3,      // program: the go-ahead with the output block, or a refusal
  Done = 4,    // loader: the outcome
  Lend = 5,    // program, to a waiting loader: a block to map ahead of a job
};

struct Message {
  std::uint32_t magic = Magic;
  JobKind kind = JobKind::Picture;
  Step step = Step::Start;
  std::uint32_t status = 0;
  std::int64_t value[6] = {};
};
static_assert(sizeof(Message) == 64);

// The value of Start a test loader reads to misbehave on purpose (the shipped
// loader never looks at it; see testing::SetLoaderFault).
inline constexpr int TestFaultSlot = 5;
// The value of Start, non-zero when a test has switched the colour profile
// guard off (testing::SetProfileGuard): the test loader then runs without
// it too, so that its limits alone hold a hostile profile. The shipped
// loader never looks at it.
inline constexpr int TestGuardOffSlot = 4;

// The loader's end of the socket, as the program hands it over.
inline constexpr int LoaderSocket = 3;

// Sends one message, with `fd` attached when it is not negative. Never
// raises SIGPIPE; false when the peer is gone.
bool SendMessage(int socket, const Message& message, int fd = -1);

// Receives one message of exactly this size with this magic, kind `kind` and
// step `step`, and at most one descriptor; `fd` (if given) receives it or -1.
// A descriptor where none was asked for is closed. False on end-of-file, an
// error, or a message that is not what was asked for (any descriptor it
// carried closed).
bool ReceiveMessage(int socket, JobKind kind, Step step, Message& message, int* fd = nullptr);
// The same for the loader's first messages, of whatever kind: Start or Lend.
bool ReceiveStart(int socket, Message& message, int* fd);

}  // namespace platform::loader
