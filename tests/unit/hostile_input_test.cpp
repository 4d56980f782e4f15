// Hostile inputs that a guard listing costly structures would miss, each
// opened as the program opens a file (through its loader): whatever the
// decoder makes of it, the loader's limits end the open in time, and the
// program's own memory stays far below what the file declares.
//
// Outcomes: "undecodable" (no picture: the loader was ended by its limits or
// refused the file) or "opened" (the work fitted in the limits). A row lists
// the outcomes it may end in; its comment says why.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "decode_bombs.h"
#include "decoder_test_support.h"
#include "platform/image_io.h"
#include "platform/pictures/image_store.h"

namespace {

using namespace velmora_test;

enum Outcome { Undecodable = 1, Opened = 2 };

struct HostileInput {
  const char* name;
  std::function<Bytes()> file;
  int outcomes;  // a set of Outcome
};

long PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

class HostileInputs : public PictureFilesTest {};

TEST_F(HostileInputs, EachEndsWithinTheLoadersLimitsAndTheProgramStaysSmall) {
  const HostileInput rows[] = {
      // 4000 x 4000, 490 refinement scans: about twice the wall-clock limit
      // of its size on the machine it was measured on (10 s in one process
      // against 5 s), so the limit ends it.
      {"arithmetic JPEG of 490 DC refinement scans, 4000 x 4000",
       [] { return decode_bombs::ArithmeticRefinementJpeg(4000, 4000, 490); }, Undecodable},
      // 2000 x 2000 in strips of one row, each a 99-scan JPEG: about half its
      // limit here, so it may open on a fast machine and end on a slow one.
      {"TIFF of 2000 one-row strips all pointing at one 99-scan JPEG",
       [] { return decode_bombs::RepeatedStripTiff(2000, 2000); }, Undecodable | Opened},
  };
  for (const HostileInput& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = Put("hostile", row.file());
    const auto start = std::chrono::steady_clock::now();
    const platform::ImageHandle image = platform::LoadImage(path);
    const int outcome = image ? Opened : Undecodable;
    std::printf("%-64s %-11s after %6.0f ms, peak %ld MB\n", row.name, image ? "opened" : "undecodable",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
                PeakMegabytes());
    platform::FreeImage(image);
    EXPECT_TRUE(row.outcomes & outcome);
    EXPECT_LT(PeakMegabytes(), 400);
  }
}

}  // namespace
