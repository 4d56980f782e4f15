// Opening a 6000 x 4000 JPEG until the preview shows it, beside decoding the
// same file with libjpeg alone, both warm (a process that has opened before)
// and cold (a fresh process per sample, as when a person starts the program
// and opens a picture). The summary at the end gives the ratios. Run with
// --peak-memory to open the picture once in a fresh process and report the
// peak memory above the program's baseline instead.
//
// The fresh-process samples run with the kind of pages the program chooses
// for picture-sized blocks (huge or ordinary, as its preparation times them)
// and again with each kind held, and say which kind the program chose.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>


#include "photo_jpeg.h"
#include "run_self.h"
#include "platform/image.h"
#include "platform/test_seam.h"
#include "shell/open_image.h"
#include "shell/program.h"
#include "shell/state.h"

namespace {

constexpr int Width = 6000;
constexpr int Height = 4000;

std::string PicturePath() { return "/tmp/velmora_open_bench_6000x4000.jpg"; }


bool StartQuietProgram() {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  platform::testing::SetModalResponder([](const platform::testing::ModalRequest&) { return std::string(); });
  return StartProgram();
}

// Medians of the samples, for the summary.
std::map<std::string, double> medians;
// The fresh-process bare decode with the program's own choice of pages: what
// the summary compares the others with.
std::string freshDecodeName;

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void DecodeWithLibjpeg(unsigned char* pixels) {
  FILE* in = std::fopen(PicturePath().c_str(), "rb");
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, in);
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pixels + static_cast<size_t>(cinfo.output_scanline) * Width * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(in);
}

void BM_DecodeWithLibjpegAlone(benchmark::State& state) {
  WritePhotoJpegOnce(PicturePath(), Width, Height);
  std::vector<unsigned char> pixels(static_cast<size_t>(Width) * Height * 4);
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    DecodeWithLibjpeg(pixels.data());
    benchmark::DoNotOptimize(pixels.data());
    samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  medians["bare decode, warm"] = Median(samples);
  state.counters["MP/s"] = benchmark::Counter(double(Width) * Height / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DecodeWithLibjpegAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenUntilPreviewShows(benchmark::State& state) {
  WritePhotoJpegOnce(PicturePath(), Width, Height);
  if (!StartQuietProgram()) {
    state.SkipWithError("the main window did not open");
    return;
  }
  // Warm: the process has opened the picture once already, so its memory
  // blocks are at hand. The cold first open is BM_FirstOpenInFreshProcess.
  OpenImageFile(PicturePath());
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    OpenImageFile(PicturePath());
    benchmark::DoNotOptimize(ResultImage);
    samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  if (!platform::IsImage(ResultImage)) state.SkipWithError("the picture did not open");
  EndProgram(true);
  medians["open, warm"] = Median(samples);
  state.counters["MP/s"] = benchmark::Counter(double(Width) * Height / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_OpenUntilPreviewShows)->Unit(benchmark::kMillisecond)->UseRealTime();

long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double Milliseconds(const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; }

// What one cold sample measured, as a child process prints it on one line.
struct ColdSample {
  double wallMs = 0, userMs = 0, systemMs = 0, faults = 0, peakAboveMb = 0;
};

// Runs this program again with `flag` (and the kind of pages to hold, or
// "measure") and reads the line it prints; false when it could not be run or
// printed nothing usable.
bool RunChild(const char* flag, const char* pages, ColdSample& sample, std::string& chosen) {
  std::string output;
  if (!RunSelf({flag, pages}, true, output)) return false;
  const auto line = output.find("cold ");
  char kind[16] = {};
  if (line == std::string::npos ||
      std::sscanf(output.c_str() + line, "cold %lf %lf %lf %lf %lf %15s", &sample.wallMs, &sample.userMs,
                  &sample.systemMs, &sample.faults, &sample.peakAboveMb, kind) != 6)
    return false;
  chosen = kind;
  return true;
}

// One sample per fresh process. Before each, a pause: memory that a process
// (the previous sample, say) has just let go of is still cheap to take
// again for a few seconds on some machines (huge pages on a virtual machine
// that hands free memory back to its host were cheap right after, and six
// to ten times dearer 5 to 15 s later), and a person's first open rarely
// follows another program's exit that closely.
void RunColdSamples(benchmark::State& state, const char* flag, const char* pages, const std::string& name) {
  WritePhotoJpegOnce(PicturePath(), Width, Height);
  std::vector<double> samples;
  std::map<std::string, int> kinds;
  ColdSample sum;
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::seconds(6));
    state.ResumeTiming();
    ColdSample sample;
    std::string chosen;
    if (!RunChild(flag, pages, sample, chosen)) {
      state.SkipWithError("the child process failed");
      return;
    }
    ++kinds[chosen];
    state.SetIterationTime(sample.wallMs / 1e3);
    samples.push_back(sample.wallMs);
    sum.userMs += sample.userMs;
    sum.systemMs += sample.systemMs;
    sum.faults += sample.faults;
    sum.peakAboveMb = std::max(sum.peakAboveMb, sample.peakAboveMb);
  }
  const double n = static_cast<double>(samples.size());
  std::string label = name + " (" + pages + ":";
  for (const auto& [kind, count] : kinds) label += " " + kind + " x" + std::to_string(count);
  label += ")";
  medians[label] = Median(samples);
  if (std::string(flag) == "--decode-once" && std::string(pages) == "measure") freshDecodeName = label;
  state.counters["median_ms"] = Median(samples);
  state.counters["min_ms"] = *std::min_element(samples.begin(), samples.end());
  state.counters["max_ms"] = *std::max_element(samples.begin(), samples.end());
  state.counters["user_ms"] = sum.userMs / n;
  state.counters["system_ms"] = sum.systemMs / n;
  state.counters["page_faults"] = sum.faults / n;
  if (sum.peakAboveMb > 0) state.counters["peak_above_MB"] = sum.peakAboveMb;
}

void BM_DecodeWithLibjpegAloneInFreshProcess(benchmark::State& state, const char* pages) {
  RunColdSamples(state, "--decode-once", pages, "bare decode, fresh process");
}

void BM_FirstOpenInFreshProcess(benchmark::State& state, const char* pages) {
  RunColdSamples(state, "--open-once", pages, "first open, fresh process");
}

void RegisterColdSamples() {
  for (const char* pages : {"measure", "huge", "ordinary"}) {
    benchmark::RegisterBenchmark((std::string("BM_DecodeWithLibjpegAloneInFreshProcess/") + pages).c_str(),
                                 BM_DecodeWithLibjpegAloneInFreshProcess, pages)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5)
        ->UseManualTime();
    benchmark::RegisterBenchmark((std::string("BM_FirstOpenInFreshProcess/") + pages).c_str(),
                                 BM_FirstOpenInFreshProcess, pages)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5)
        ->UseManualTime();
  }
}

const char* PagesName(platform::testing::LargePages pages) {
  switch (pages) {
    case platform::testing::LargePages::Huge: return "huge";
    case platform::testing::LargePages::Ordinary: return "ordinary";
    case platform::testing::LargePages::Measure: break;
  }
  return "unknown";
}

// Holds the kind of pages a child was told to ("huge", "ordinary"), or
// leaves the choice to the program ("measure"); false for anything else.
bool HoldPages(const char* name) {
  if (std::strcmp(name, "huge") == 0)
    platform::testing::HoldLargePages(platform::testing::LargePages::Huge);
  else if (std::strcmp(name, "ordinary") == 0)
    platform::testing::HoldLargePages(platform::testing::LargePages::Ordinary);
  else if (std::strcmp(name, "measure") != 0)
    return false;
  return true;
}

// The child's side: time one piece of work and print "cold" with the wall
// time, the CPU time in user and system mode, the page faults and the peak
// memory above the baseline (MB).
template <typename Work>
int TimeOnce(Work work) {
  rusage before{}, after{};
  const long baseline = PeakKilobytes();
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  if (!work()) return 1;
  const double wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  getrusage(RUSAGE_SELF, &after);
  std::printf("cold %.1f %.1f %.1f %ld %.1f %s\n", wallMs, Milliseconds(after.ru_utime) - Milliseconds(before.ru_utime),
              Milliseconds(after.ru_stime) - Milliseconds(before.ru_stime), after.ru_minflt - before.ru_minflt,
              (PeakKilobytes() - baseline) / 1e3, PagesName(platform::testing::ChosenLargePages()));
  std::fflush(stdout);
  return 0;
}

// The first open of a freshly started program, until the preview shows.
int OpenOnce() {
  if (!StartQuietProgram()) return 1;
  const int status = TimeOnce([] {
    OpenImageFile(PicturePath());
    return platform::IsImage(ResultImage);
  });
  EndProgram(true);
  return status;
}

// libjpeg alone in a fresh process, into a fresh block from the program's
// own memory blocks (so it meets fresh memory the way a decoder does).
int DecodeOnce() {
  return TimeOnce([] {
    void* block = platform::AllocateMemory(std::int64_t{Width} * Height * 4);
    if (!block) return false;
    DecodeWithLibjpeg(static_cast<unsigned char*>(block));
    platform::FreeMemory(block);
    return true;
  });
}

int ReportPeakMemory() {
  WritePhotoJpegOnce(PicturePath(), Width, Height);
  if (!StartQuietProgram()) return 1;
  const long baseline = PeakKilobytes();
  const auto start = std::chrono::steady_clock::now();
  OpenImageFile(PicturePath());
  const double coldMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const long peak = PeakKilobytes();
  std::printf("first open in a fresh process: %.0f ms\n", coldMs);
  const double pictureMb = double(Width) * Height * 4 / 1e6;
  std::printf("baseline %.1f MB, peak %.1f MB, above baseline %.1f MB = %.2f x the %.0f MB picture\n",
              baseline / 1e3, peak / 1e3, (peak - baseline) / 1e3, (peak - baseline) / 1e3 / pictureMb, pictureMb);
  EndProgram(true);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--peak-memory") == 0) return ReportPeakMemory();
  const bool once = argc > 1 && (std::strcmp(argv[1], "--open-once") == 0 || std::strcmp(argv[1], "--decode-once") == 0);
  if (once && argc > 2 && !HoldPages(argv[2])) return 2;
  if (once) return std::strcmp(argv[1], "--open-once") == 0 ? OpenOnce() : DecodeOnce();
  RegisterColdSamples();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double warmDecode = medians["bare decode, warm"];
  const double freshDecode = freshDecodeName.empty() ? 0 : medians[freshDecodeName];
  for (const auto& [name, ms] : medians) {
    std::printf("%-60s median %7.1f ms", name.c_str(), ms);
    if (warmDecode > 0) std::printf("  = %.2f x the warm bare decode", ms / warmDecode);
    if (freshDecode > 0) std::printf("  = %.2f x the fresh-process bare decode", ms / freshDecode);
    std::printf("\n");
  }
  return 0;
}
