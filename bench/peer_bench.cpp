// Velmora beside vips, the fastest peer measured, on the same work: open the
// 24-megapixel photo-like JPEG (big_picture_bench's), apply Sepia and save
// the result as PNG at compression level 9. Velmora runs its own open,
// re-filter and save flows, as a click on each gadget would (the program
// started once beforehand, as a user's is); vips runs `vips recomb` with
// the catalogue's Sepia matrix, `vips cast` to 8 bits and `vips pngsave
// --compression 9`, one process each, the intermediates in memory (.v files
// on /dev/shm). The rounds alternate the two, so that both see the same
// share of a busy machine; the summary gives each round, the medians, their
// ratio, both files' sizes, and Velmora's image data against one zlib stream
// at level 9 over the same rows. The CPU seconds of each (every thread, and
// every vips process) change less with other work on the machine than the
// wall times do: on a machine whose cores other programs keep busy, they
// tell what the two would take with their cores free. Velmora writes red, green, blue and alpha,
// as the program always does; vips keeps the JPEG's three bands.
//
//   build/bench/peer_bench [rounds]                # 3 rounds unless told
//   taskset -c 0,1 build/bench/peer_bench          # as on a two-core machine
//
// Needs `vips` (Debian's libvips-tools).
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "filters/catalogue.h"
#include "photo_jpeg.h"
#include "platform/gui.h"
#include "platform/image.h"
#include "platform/test_seam.h"
#include "shell/open_image.h"
#include "shell/program.h"
#include "shell/refilter.h"
#include "shell/save_image.h"
#include "shell/state.h"

namespace {

constexpr int Width = 6000, Height = 4000;
const std::string Picture = "/tmp/velmora_big_6000x4000.jpg";

// CPU seconds (user and system, every thread) of this process, or of the
// children it has waited for.
double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long FileBytes(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

std::string LoadAverage() {
  std::ifstream load("/proc/loadavg");
  std::string one, five, fifteen;
  load >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

int SepiaIndex() {
  for (int i = 0; i < FilterCount; ++i)
    if (FilterCatalogueNames[i] == "Sepia") return i;
  return -1;
}

// The catalogue's Sepia as a vips matrix file: its colour rows and columns
// (Sepia has no offsets, which recomb could not apply).
bool WriteSepiaMatrix(const std::string& path) {
  const ColourMatrix sepia = FilterMatrix(SepiaIndex());
  FILE* out = std::fopen(path.c_str(), "w");
  if (!out) return false;
  std::fprintf(out, "3 3\n");
  for (int row = 0; row < 3; ++row)
    std::fprintf(out, "%.9g %.9g %.9g\n", sepia.m[row][0], sepia.m[row][1], sepia.m[row][2]);
  return std::fclose(out) == 0;
}

// The zlib data of a PNG file's IDAT chunks, joined.
std::vector<std::uint8_t> ImageData(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::uint8_t> data;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::size_t length = std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 |
                               std::size_t{file[at + 2]} << 8 | file[at + 3];
    if (at + 12 + length > file.size()) break;
    if (std::memcmp(&file[at + 4], "IDAT", 4) == 0)
      data.insert(data.end(), file.begin() + static_cast<long>(at + 8), file.begin() + static_cast<long>(at + 8 + length));
    at += 12 + length;
  }
  return data;
}

// The size of one zlib stream at level 9 over the rows the file holds; -1
// when the file's data does not inflate to them.
long Level9Bytes(const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> rows((1 + 4 * std::size_t{Width}) * Height);
  uLongf rowBytes = rows.size();
  if (uncompress(rows.data(), &rowBytes, data.data(), data.size()) != Z_OK || rowBytes != rows.size()) return -1;
  std::vector<std::uint8_t> out(compressBound(rows.size()));
  uLongf outBytes = out.size();
  if (compress2(out.data(), &outBytes, rows.data(), rows.size(), 9) != Z_OK) return -1;
  return static_cast<long>(outBytes);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  if (std::system("command -v vips >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "vips is not installed (Debian's libvips-tools)\n");
    return 1;
  }
  std::printf("writing %s if missing ...\n", Picture.c_str());
  std::fflush(stdout);
  if (!WritePhotoJpegOnce(Picture, Width, Height)) {
    std::fprintf(stderr, "could not write %s\n", Picture.c_str());
    return 1;
  }
  char pattern[] = "/dev/shm/velmora-peer-XXXXXX";
  char fallback[] = "/tmp/velmora-peer-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) made = mkdtemp(fallback);
  if (!made) return 1;
  const std::string folder = made;
  const std::string ours = folder + "/velmora.png", theirs = folder + "/vips.png", matrix = folder + "/sepia.mat";
  if (!WriteSepiaMatrix(matrix)) return 1;
  const std::string vips = "vips recomb '" + Picture + "' '" + folder + "/sepia.v' '" + matrix + "' && vips cast '" +
                           folder + "/sepia.v' '" + folder + "/cast.v' uchar && vips pngsave '" + folder +
                           "/cast.v' '" + theirs + "' --compression 9";

  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  platform::testing::SetModalResponder([&](const platform::testing::ModalRequest& request) {
    return request.kind == platform::testing::ModalKind::SaveFile ? ours : std::string();
  });
  if (!StartProgram()) return 1;

  const std::string loadBefore = LoadAverage();
  std::vector<double> velmora, peer, velmoraCpu, peerCpu;
  std::printf("%5s | %8s %8s %8s %8s %8s | %8s %8s | %6s\n", "round", "open", "filter", "save", "Velmora", "CPU",
              "vips", "CPU", "ratio");
  bool ok = true;
  for (int round = 1; round <= rounds && ok; ++round) {
    std::remove(ours.c_str());
    double cpu = CpuSeconds(RUSAGE_SELF);
    auto start = std::chrono::steady_clock::now();
    OpenImageFile(Picture);
    const double open = Seconds(start);
    platform::SetGadgetState(GadgetFilterList, SepiaIndex());
    start = std::chrono::steady_clock::now();
    RefilterImage();
    const double filter = Seconds(start);
    start = std::chrono::steady_clock::now();
    SaveResultImage();
    const double save = Seconds(start);
    const double oursCpu = CpuSeconds(RUSAGE_SELF) - cpu;
    ok = platform::ImageWidth(ResultImage) == Width && FileBytes(ours) > 0;

    std::remove(theirs.c_str());
    cpu = CpuSeconds(RUSAGE_CHILDREN);
    start = std::chrono::steady_clock::now();
    ok = ok && std::system(vips.c_str()) == 0;
    const double theirsSeconds = Seconds(start);
    const double theirsCpu = CpuSeconds(RUSAGE_CHILDREN) - cpu;
    ok = ok && FileBytes(theirs) > 0;
    if (!ok) break;
    velmora.push_back(open + filter + save);
    peer.push_back(theirsSeconds);
    velmoraCpu.push_back(oursCpu);
    peerCpu.push_back(theirsCpu);
    std::printf("%5d | %8.2f %8.2f %8.2f %8.2f %8.2f | %8.2f %8.2f | %6.2f\n", round, open, filter, save,
                velmora.back(), oursCpu, peer.back(), theirsCpu, velmora.back() / peer.back());
    std::fflush(stdout);
  }
  const std::string loadAfter = LoadAverage();
  EndProgram(true);
  if (!ok) {
    std::fprintf(stderr, "a round failed: Velmora's or vips's file is missing\n");
    return 1;
  }

  const long ourBytes = FileBytes(ours), theirBytes = FileBytes(theirs);
  const std::vector<std::uint8_t> data = ImageData(ours);
  const long level9 = Level9Bytes(data);
  std::printf("median: Velmora %.2f s, vips %.2f s, ratio %.2f (goal 0.5 or less); CPU %.2f s against %.2f s\n",
              Median(velmora), Median(peer), Median(velmora) / Median(peer), Median(velmoraCpu), Median(peerCpu));
  std::printf("files: Velmora %.2f MB (RGBA), vips %.2f MB (RGB); Velmora's image data %.2f MB against zlib "
              "level 9's %.2f MB over the same rows: %+.2f %%\n",
              ourBytes / 1e6, theirBytes / 1e6, static_cast<double>(data.size()) / 1e6, level9 / 1e6,
              level9 > 0 ? 100.0 * (static_cast<double>(data.size()) / static_cast<double>(level9) - 1) : 0.0);
  std::printf("load average before: %s; after: %s; %ld processors online, %d in this process's set\n",
              loadBefore.c_str(), loadAfter.c_str(), sysconf(_SC_NPROCESSORS_ONLN), [] {
                cpu_set_t set;
                return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : -1;
              }());
  for (const char* name : {"/velmora.png", "/vips.png", "/sepia.mat", "/sepia.v", "/cast.v"})
    std::remove((folder + name).c_str());
  rmdir(folder.c_str());
  return level9 > 0 ? 0 : 1;
}
