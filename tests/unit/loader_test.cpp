// The loader as the program meets it: whatever a loader does wrong ends the
// open as an undecodable file, the next open works, and nothing of a loader
// stays behind in the program (no process, descriptor or mapping).
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <string>
#include <thread>

#include "decoder_test_support.h"
#include "handmade_files.h"
#include "jpeg_writer.h"
#include "platform/image_io.h"
#include "platform/pictures/image_store.h"
#include "platform/test_seam.h"

namespace {

using namespace velmora_test;

class Loader : public PictureFilesTest {
 protected:
  void TearDown() override {
    platform::testing::SetLoaderFault(platform::testing::LoaderFault::None);
    PictureFilesTest::TearDown();
  }
};

int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    closedir(dir);
  }
  return count;
}

// Mappings of the loaders' memfds still in this process.
int LoaderMappings() {
  std::ifstream maps("/proc/self/maps");
  int count = 0;
  for (std::string line; std::getline(maps, line);)
    if (line.find("memfd:velmora") != std::string::npos) ++count;
  return count;
}

// A loader that ended and was not reaped would be handed back here; the
// spare still waiting is a child that has not ended, hence 0.
bool NoZombie() { return waitpid(-1, nullptr, WNOHANG) == 0; }

// A 600 x 400 JPEG: big enough for the block to take the second thread's
// pages, small enough to be quick.
Bytes GoodJpeg() {
  return WriteTexturedPhotoJpeg(600, 400);
}

TEST_F(Loader, EveryFaultEndsAsUndecodableAndTheNextOpenWorks) {
  const std::string good = Put("good.jpg", GoodJpeg());
  const platform::ImageHandle kept = platform::LoadImage(good);
  ASSERT_NE(kept, 0u);
  const struct {
    const char* name;
    platform::testing::LoaderFault fault;
  } faults[] = {{"SIGSEGV mid-decode", platform::testing::LoaderFault::Crash},
                {"hang", platform::testing::LoaderFault::Hang},
                {"allocation past the limit", platform::testing::LoaderFault::Allocate},
                {"reply lying about the size", platform::testing::LoaderFault::LieAboutSize}};
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    platform::testing::SetLoaderFault(f.fault);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::LoadImage(good), 0u);
    std::printf("%-28s ended after %.0f ms\n", f.name,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    platform::testing::SetLoaderFault(platform::testing::LoaderFault::None);
    // The picture from before is untouched and the next open works.
    EXPECT_TRUE(platform::IsImage(kept));
    EXPECT_EQ(platform::ImageWidth(kept), 600);
    const platform::ImageHandle next = platform::LoadImage(good);
    EXPECT_NE(next, 0u);
    platform::FreeImage(next);
    EXPECT_TRUE(NoZombie());
  }
  platform::FreeImage(kept);
}

TEST_F(Loader, LeavesNoDescriptorMappingOrProcessBehind) {
  const std::string good = Put("good.jpg", GoodJpeg());
  const std::string bad = Put("bad.jpg", handmade::Jpeg(4000, 4000, false, 8));
  const std::string unknown = Put("unknown.png", Bytes(100, 7));
  // Once, so the spare and anything the libraries keep are there before counting.
  platform::FreeImage(platform::LoadImage(good));
  const int descriptors = OpenDescriptors();
  for (int round = 0; round < 3; ++round) {
    platform::FreeImage(platform::LoadImage(good));
    EXPECT_EQ(platform::LoadImage(bad), 0u);
    EXPECT_EQ(platform::LoadImage(unknown), 0u);
    platform::testing::SetLoaderFault(platform::testing::LoaderFault::Crash);
    EXPECT_EQ(platform::LoadImage(good), 0u);
    platform::testing::SetLoaderFault(platform::testing::LoaderFault::None);
    // A file read whose size is asked and then dropped without a decode.
    platform::PictureFile file = platform::OpenPictureFile(good);
    int width = 0, height = 0;
    EXPECT_TRUE(platform::PictureFileSize(file, width, height));
    file.reset();
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_EQ(LoaderMappings(), 0);
  EXPECT_TRUE(NoZombie());
  // A picture the loader made is a mapping until it is freed.
  const platform::ImageHandle image = platform::LoadImage(good);
  EXPECT_EQ(LoaderMappings(), 1);
  platform::FreeImage(image);
  EXPECT_EQ(LoaderMappings(), 0);
}

std::uint64_t PixelSum(platform::ImageHandle image) {
  const std::uint32_t* pixels = platform::ImagePixels(image);
  std::uint64_t sum = 0;
  const std::int64_t count = std::int64_t{platform::ImageWidth(image)} * platform::ImageHeight(image);
  for (std::int64_t i = 0; i < count; ++i) sum = sum * 31 + pixels[i];
  return sum;
}

// Pictures of 8 MiB and more get their next block prepared and lent to the
// waiting loader. Whatever order the sizes come in, and after a loader that
// crashed while it held a lent block, each open gives the same pixels as the
// first open of that file.
TEST_F(Loader, PreparedAndLentBlocksGiveTheSamePicturesInAnyOrder) {
  const std::string a = Put("a.jpg", WriteTexturedPhotoJpeg(1600, 1500));
  const std::string b = Put("b.jpg", WriteTexturedPhotoJpeg(1700, 1500));
  std::uint64_t expected[2] = {};
  const std::string* paths[2] = {&a, &b};
  const int order[] = {0, 0, 0, 1, 0, 1, 1, -1, 1, 0, 0};
  int last = 0;
  for (int step : order) {
    SCOPED_TRACE(step);
    if (step < 0) {
      // A crash in the loader lent the block of the size just opened.
      platform::testing::SetLoaderFault(platform::testing::LoaderFault::Crash);
      EXPECT_EQ(platform::LoadImage(*paths[last]), 0u);
      platform::testing::SetLoaderFault(platform::testing::LoaderFault::None);
      continue;
    }
    // Time for the preparation and the loan, as a person leaves it.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const platform::ImageHandle image = platform::LoadImage(*paths[step]);
    ASSERT_NE(image, 0u);
    const std::uint64_t sum = PixelSum(image);
    if (expected[step] == 0) expected[step] = sum;
    EXPECT_EQ(sum, expected[step]);
    platform::FreeImage(image);
    last = step;
  }
  EXPECT_TRUE(NoZombie());
}

// The formats the other loader tables leave out, from the fixtures and the
// hand-made files.
TEST_F(Loader, GivesTheDecodersPicturesForTgaBmpAndJpeg2000) {
  for (const char* fixture : {"tga/rgb24rle.tga", "tga/rgba32.tga", "bmp/pal4.bmp", "bmp/rle8.bmp", "bmp/rgba32.bmp"}) {
    SCOPED_TRACE(fixture);
    EXPECT_TRUE(LoaderMatchesDecoder(ReadBytes(std::string(VELMORA_FIXTURES_DIR) + "/" + fixture)));
  }
  EXPECT_TRUE(LoaderMatchesDecoder(handmade::J2k(300, 200, 128, 128, 5, 6)));
}

}  // namespace

namespace {

std::atomic<int> escapeSignals{0};
void CountEscapeSignal(int) { escapeSignals.fetch_add(1); }

}  // namespace

// The real loader, once locked in and holding the block, tries what a
// hostile file would make it try. Each attempt must fail or end the loader,
// so every open ends undecodable with no trace outside; an attempt that
// worked would let the decode finish and the open succeed. (What each layer
// of the lock-in blocks on its own, against the same attempts unlocked, is
// the sandbox probe's test.)
TEST_F(Loader, LockedInLoaderReachesNothingOutside) {
  const std::string dir = "/tmp/velmora-escape-" + std::to_string(getpid());
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(std::filesystem::create_directory(dir));
  std::ofstream(dir + "/existing") << "a file the loader was never handed";
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s/listening", dir.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  struct sigaction action{}, before{};
  action.sa_handler = CountEscapeSignal;
  action.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &action, &before);

  const std::string good = Put("good.jpg", GoodJpeg());
  using platform::testing::LoaderFault;
  const struct {
    const char* name;
    LoaderFault fault;
  } attempts[] = {{"open a file that exists", LoaderFault::EscapeOpen},
                  {"create a file", LoaderFault::EscapeCreate},
                  {"connect to a listening socket", LoaderFault::EscapeConnect},
                  {"run a program", LoaderFault::EscapeExec},
                  {"signal the program", LoaderFault::EscapeSignal}};
  for (const auto& attempt : attempts) {
    SCOPED_TRACE(attempt.name);
    platform::testing::SetLoaderFault(attempt.fault);
    const platform::ImageHandle image = platform::LoadImage(good);
    EXPECT_EQ(image, 0u) << "the attempt worked, and the decode went on";
    if (image) platform::FreeImage(image);
  }
  platform::testing::SetLoaderFault(LoaderFault::None);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(std::filesystem::exists(dir + "/created"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/executed"));
  EXPECT_LT(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC), 0) << "a connection reached the listener";
  EXPECT_EQ(escapeSignals.load(), 0);
  // The program goes on: the next open works.
  const platform::ImageHandle next = platform::LoadImage(good);
  EXPECT_NE(next, 0u);
  platform::FreeImage(next);

  sigaction(SIGUSR1, &before, nullptr);
  close(listener);
  std::filesystem::remove_all(dir);
}
