// How long the GUI thread goes without looking at its events while a 96 MP
// photo is opened, re-filtered, saved and shown in the viewer: the longest
// gap between the ticks of a 5 ms timer, which fires only while the thread
// takes events, just as the desktop's pings and exposes are answered only
// then. A gap far below a second means the desktop sees a live window.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "photo_jpeg.h"
#include "platform/gui.h"
#include "platform/image.h"
#include "platform/test_seam.h"
#include "preview/viewer.h"
#include "shell/open_image.h"
#include "shell/program.h"
#include "shell/refilter.h"
#include "shell/save_image.h"
#include "shell/state.h"

namespace {

constexpr int Width = 12000;
constexpr int Height = 8000;

std::string PicturePath() { return "/tmp/velmora_alive_bench_12000x8000.jpg"; }
std::string SavedPath() { return "/tmp/velmora_alive_bench_saved.png"; }


// The viewer's picture once it is up, null before.
QWidget* ViewerPicture() {
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->isVisible() && (window->windowFlags() & Qt::FramelessWindowHint))
      for (QWidget* child : window->findChildren<QWidget*>()) return child;
  return nullptr;
}

// Runs `step` with a 5 ms timer ticking; the longest stretch without a tick
// and the step's whole time go into the counters.
template <typename Step>
void MeasureGaps(benchmark::State& state, Step step) {
  QElapsedTimer clock;
  qint64 last = 0, longest = 0;
  bool viewerClicked = false;
  QTimer ticker;
  ticker.setInterval(5);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    longest = std::max(longest, now - last);
    last = now;
    // Closes the viewer once it shows its picture, as a click would.
    if (QWidget* picture = ViewerPicture(); picture && !viewerClicked) {
      viewerClicked = true;
      const QPointF at = picture->rect().center();
      QMouseEvent press(QEvent::MouseButtonPress, at, picture->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                        Qt::NoModifier);
      QMouseEvent release(QEvent::MouseButtonRelease, at, picture->mapToGlobal(at), Qt::LeftButton,
                          Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(picture, &press);
      QApplication::sendEvent(picture, &release);
    }
  });
  for (auto _ : state) {
    ticker.start();
    clock.start();
    last = 0;
    longest = 0;
    viewerClicked = false;
    step();
    longest = std::max(longest, clock.nsecsElapsed() - last);
    ticker.stop();
  }
  state.counters["longest_gap_ms"] = static_cast<double>(longest) / 1e6;
}

bool started = false;
bool StartOnce() {
  if (started) return true;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  platform::testing::SetModalResponder([](const platform::testing::ModalRequest&) { return SavedPath(); });
  started = StartProgram();
  return started;
}

void BM_Open(benchmark::State& state) {
  WritePhotoJpegOnce(PicturePath(), Width, Height);
  if (!StartOnce()) return state.SkipWithError("the main window did not open");
  MeasureGaps(state, [] { OpenImageFile(PicturePath()); });
  if (!platform::IsImage(ResultImage)) state.SkipWithError("the picture did not open");
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_Refilter(benchmark::State& state) {
  if (!StartOnce() || !platform::IsImage(SourceImage)) return state.SkipWithError("nothing open");
  platform::SetGadgetState(GadgetFilterList, 25);  // Sepia
  MeasureGaps(state, [] { RefilterImage(); });
}
BENCHMARK(BM_Refilter)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_ViewerSetUp(benchmark::State& state) {
  if (!StartOnce() || !platform::IsImage(ResultImage)) return state.SkipWithError("nothing open");
  MeasureGaps(state, [] { ShowFullSizeViewer(ResultImage, 1920, 1080); });
}
BENCHMARK(BM_ViewerSetUp)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_Save(benchmark::State& state) {
  if (!StartOnce() || !platform::IsImage(ResultImage)) return state.SkipWithError("nothing open");
  MeasureGaps(state, [] { SaveResultImage(); });
  std::remove(SavedPath().c_str());
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
