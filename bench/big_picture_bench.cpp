// Big pictures, measured: a photo-like JPEG (quality 90) at 24, 96 and 192
// megapixels, opened through the program's own open flow until the preview
// shows it, re-filtered (Sepia) and saved as PNG through the save flow. Each
// size runs in a fresh process of its own, so its peak memory (VmHWM) is
// that size's alone; the table gives each step's time, the time per
// megapixel (flat when the cost grows with the pixel count and no faster),
// the same for the CPU time of every thread (which other work on the machine
// disturbs less than the wall time), and the peak against 3 x the picture
// (width x height x 4) + 150 MB.
//
//   build/bench/big_picture_bench            # every size
//   build/bench/big_picture_bench 24 96      # some of them
//
// The pictures are written once to /tmp (velmora_big_<W>x<H>.jpg) and kept
// for the next run. Other work on the machine shows in the times: run it
// quiet, and read the load the summary prints.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>


#include "filters/catalogue.h"
#include "photo_jpeg.h"
#include "run_self.h"
#include "platform/gui.h"
#include "platform/image.h"
#include "platform/test_seam.h"
#include "shell/open_image.h"
#include "shell/program.h"
#include "shell/refilter.h"
#include "shell/save_image.h"
#include "shell/state.h"

namespace {

struct Size {
  int megapixels, width, height;
};
// 3 : 2, as a camera's; the largest about 192 million pixels.
constexpr Size Sizes[] = {{24, 6000, 4000}, {96, 12000, 8000}, {192, 16968, 11312}};

std::string PicturePath(const Size& size) {
  return "/tmp/velmora_big_" + std::to_string(size.width) + "x" + std::to_string(size.height) + ".jpg";
}

std::string SavePath(const Size& size) {
  return "/tmp/velmora_big_" + std::to_string(size.width) + "x" + std::to_string(size.height) + "_saved.png";
}


// VmHWM, the process's peak resident memory, in MB; -1 when unknown.
double PeakMegabytes() {
  FILE* status = std::fopen("/proc/self/status", "re");
  if (!status) return -1;
  double mb = -1;
  char line[256];
  while (std::fgets(line, sizeof line, status)) {
    long kib = 0;
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) {
      mb = kib * 1024.0 / 1e6;
      break;
    }
  }
  std::fclose(status);
  return mb;
}

// Wall and CPU seconds (user and system, every thread) of one step.
struct Step {
  double wall = 0, cpu = 0;
};

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

template <typename Work>
Step Time(Work work) {
  const double cpu = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  work();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), CpuSeconds() - cpu};
}

// What one child measured.
struct Figures {
  Step open, refilter, save;
  // VmHWM after start-up, after the open and at the end.
  double baselineMb = 0, openPeakMb = 0, peakMb = 0;
};

// The child's side: the three flows, each timed, then one line for the parent.
int RunOnce(const Size& size) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string saveTo = SavePath(size);
  platform::testing::SetModalResponder([&](const platform::testing::ModalRequest& request) {
    return request.kind == platform::testing::ModalKind::SaveFile ? saveTo : std::string();
  });
  if (!StartProgram()) return 1;
  Figures figures;
  figures.baselineMb = PeakMegabytes();

  figures.open = Time([&] { OpenImageFile(PicturePath(size)); });
  figures.openPeakMb = PeakMegabytes();
  if (platform::ImageWidth(ResultImage) != size.width || platform::ImageHeight(ResultImage) != size.height) {
    std::fprintf(stderr, "%s did not open\n", PicturePath(size).c_str());
    EndProgram(true);
    return 1;
  }

  int sepia = 1;
  for (int i = 0; i < FilterCount; ++i)
    if (FilterCatalogueNames[i] == "Sepia") sepia = i;
  platform::SetGadgetState(GadgetFilterList, sepia);
  figures.refilter = Time(RefilterImage);

  std::remove(saveTo.c_str());
  figures.save = Time(SaveResultImage);
  FILE* saved = std::fopen(saveTo.c_str(), "rb");
  if (!saved) {
    std::fprintf(stderr, "%s was not saved\n", saveTo.c_str());
    EndProgram(true);
    return 1;
  }
  std::fclose(saved);
  std::remove(saveTo.c_str());

  figures.peakMb = PeakMegabytes();
  EndProgram(true);
  std::printf("big %.3f %.3f %.3f %.3f %.3f %.3f %.1f %.1f %.1f\n", figures.open.wall, figures.open.cpu,
              figures.refilter.wall, figures.refilter.cpu, figures.save.wall, figures.save.cpu, figures.baselineMb,
              figures.openPeakMb, figures.peakMb);
  return 0;
}

// Runs this program again for one size and reads the line it prints.
bool RunChild(const Size& size, Figures& figures) {
  std::string output;
  if (!RunSelf({"--run", std::to_string(size.megapixels)}, false, output)) return false;
  const auto line = output.find("big ");
  return line != std::string::npos &&
         std::sscanf(output.c_str() + line, "big %lf %lf %lf %lf %lf %lf %lf %lf %lf", &figures.open.wall,
                     &figures.open.cpu, &figures.refilter.wall, &figures.refilter.cpu, &figures.save.wall,
                     &figures.save.cpu, &figures.baselineMb, &figures.openPeakMb, &figures.peakMb) == 9;
}

const Size* SizeOf(const char* megapixels) {
  for (const Size& size : Sizes)
    if (std::to_string(size.megapixels) == megapixels) return &size;
  return nullptr;
}

std::string LoadAverage() {
  FILE* load = std::fopen("/proc/loadavg", "re");
  if (!load) return "unknown";
  double one = 0, five = 0, fifteen = 0;
  const bool read = std::fscanf(load, "%lf %lf %lf", &one, &five, &fifteen) == 3;
  std::fclose(load);
  if (!read) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--run") == 0) {
    const Size* size = SizeOf(argv[2]);
    return size ? RunOnce(*size) : 2;
  }
  std::vector<Size> chosen;
  for (int i = 1; i < argc; ++i) {
    const Size* size = SizeOf(argv[i]);
    if (!size) {
      std::fprintf(stderr, "usage: %s [24] [96] [192]\n", argv[0]);
      return 2;
    }
    chosen.push_back(*size);
  }
  if (chosen.empty()) chosen.assign(std::begin(Sizes), std::end(Sizes));
  for (const Size& size : chosen) {
    std::printf("writing %s if missing ...\n", PicturePath(size).c_str());
    std::fflush(stdout);
    if (!WritePhotoJpegOnce(PicturePath(size), size.width, size.height)) {
      std::fprintf(stderr, "could not write %s\n", PicturePath(size).c_str());
      return 1;
    }
  }

  const std::string loadBefore = LoadAverage();
  std::printf("%5s %11s | %-26s | %-26s | %-26s | %s\n", "", "", "   wall seconds", "   wall ms per MP",
              "   CPU ms per MP", "  peak memory MB");
  std::printf("%5s %11s | %8s %8s %8s | %8s %8s %8s | %8s %8s %8s | %6s %6s %6s %6s\n", "MP", "size", "open", "filter",
              "save", "open", "filter", "save", "open", "filter", "save", "start", "open", "all", "limit");
  int status = 0;
  for (const Size& size : chosen) {
    Figures f;
    if (!RunChild(size, f)) {
      std::fprintf(stderr, "%d MP: the child process failed\n", size.megapixels);
      status = 1;
      continue;
    }
    const double mp = double(size.width) * size.height / 1e6;
    const double limitMb = 3 * mp * 4 + 150;
    const auto perMp = [mp](double seconds) { return seconds * 1e3 / mp; };
    std::printf(
        "%5.1f %5dx%-5d | %8.2f %8.2f %8.2f | %8.1f %8.1f %8.1f | %8.1f %8.1f %8.1f | %6.0f %6.0f %6.0f %6.0f %s\n", mp,
        size.width, size.height, f.open.wall, f.refilter.wall, f.save.wall, perMp(f.open.wall), perMp(f.refilter.wall),
        perMp(f.save.wall), perMp(f.open.cpu), perMp(f.refilter.cpu), perMp(f.save.cpu), f.baselineMb, f.openPeakMb,
        f.peakMb, limitMb, f.peakMb <= limitMb ? "within" : "OVER");
    std::fflush(stdout);
  }
  std::printf("load average before: %s; after: %s; %ld processors\n", loadBefore.c_str(), LoadAverage().c_str(),
              sysconf(_SC_NPROCESSORS_ONLN));
  return status;
}
