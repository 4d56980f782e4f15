// A screen's colour profile is prepared off the GUI thread, under a real X
// server: while a preparation is held, the main window appears, answers the
// window manager's pings and shows the picture's sRGB values; a profile
// published meanwhile ends the preparation under way, and the preview ends
// in the colours of the newest; one prepared before comes back at once.
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <thread>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gui.h"
#include "platform/test_seam.h"
#include "shell/open_image.h"
#include "shell/state.h"
#include "support/app_harness.h"
#include "support/desktop_probe.h"
#include "tests/unit/display_profiles.h"

// Last: Xlib's macros (None, Bool, Status) clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using Bytes = display_profiles::Bytes;

// Publishes (or with null removes) a profile on the root window, as a colour
// daemon does.
void Publish(const char* property, const Bytes* bytes) {
  Display* display = XOpenDisplay(nullptr);
  QVERIFY(display);
  const Atom atom = XInternAtom(display, property, False);
  if (bytes)
    XChangeProperty(display, DefaultRootWindow(display), atom, XA_CARDINAL, 8, PropModeReplace, bytes->data(),
                    static_cast<int>(bytes->size()));
  else
    XDeleteProperty(display, DefaultRootWindow(display), atom);
  XSync(display, False);
  XCloseDisplay(display);
}

// Holds every preparation until let go, counting those that reached it.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int reached = 0;

  void pass() {
    std::unique_lock<std::mutex> lock(mutex);
    ++reached;
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
  }
  void letGo() {
    const std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
  int count() {
    const std::lock_guard<std::mutex> lock(mutex);
    return reached;
  }
};

// The preview's centre row as painted (through the screen's conversion), as
// packed R, G, B bytes.
std::vector<std::uint8_t> ShownRow() {
  QWidget* preview = harness::Gadget(GadgetPreview);
  const QImage shot = preview->grab().toImage().convertToFormat(QImage::Format_RGB888);
  const int y = shot.height() / 2;
  std::vector<std::uint8_t> row;
  for (int x = shot.width() / 4; x < shot.width() * 3 / 4; ++x) {
    const QRgb pixel = shot.pixel(x, y);
    row.insert(row.end(), {static_cast<std::uint8_t>(qRed(pixel)), static_cast<std::uint8_t>(qGreen(pixel)),
                           static_cast<std::uint8_t>(qBlue(pixel))});
  }
  return row;
}

// The window manager's ping, sent from another thread while this one runs
// the event loop: the answer's time in milliseconds, negative for none.
long PingFromAnotherThread() {
  const unsigned long window = harness::MainWindow()->winId();
  std::atomic<bool> finished{false};
  long ms = -1;
  std::thread pinger([&] {
    DesktopProbe probe(window);
    if (probe.ok()) ms = probe.Ping(1000);
    finished = true;
  });
  while (!finished) QTest::qWait(20);
  pinger.join();
  return ms;
}

bool WithinALevel(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& expected) {
  if (got.size() != expected.size()) return false;
  for (std::size_t i = 0; i < got.size(); ++i)
    if (std::abs(got[i] - expected[i]) > 1) return false;
  return true;
}

}  // namespace

class ScreenProfileTest : public QObject {
  Q_OBJECT

 private slots:
  // The program ends with a preparation under way or waiting: nothing
  // holds it up.
  void cleanup() {
    gate_.letGo();
    harness::Stop();
    platform::testing::SetScreenPreparationHook({});
    Publish("_ICC_PROFILE", nullptr);
  }

  void startUpAndChangesNeverWaitForAPreparation() {
    const Bytes swapped = display_profiles::Swapped(), wide = display_profiles::WideGamut();
    Gate& gate = gate_;
    platform::testing::SetScreenPreparationHook([&] { gate.pass(); });
    Publish("_ICC_PROFILE", &swapped);
    QVERIFY(harness::Start());
    QVERIFY(QTest::qWaitForWindowExposed(harness::MainWindow()));
    QTRY_COMPARE(gate.count(), 1);

    // The swapped profile's preparation is held: the window answers, and
    // shows the picture's own values.
    OpenImageFile(harness::WritePng("picture.png", 64, 48));
    QVERIFY(harness::Drain());
    QCOMPARE(harness::MainWindow()->windowTitle(), QString("picture.png - Velmora"));
    const std::vector<std::uint8_t> srgb = ShownRow();
    QVERIFY2(PingFromAnotherThread() >= 0, "a ping went unanswered while a screen profile was prepared");

    // A change while that preparation runs: the newest profile counts, and
    // the one under way is ended.
    Publish("_ICC_PROFILE", &wide);
    QTest::qWait(200);
    QCOMPARE(ShownRow(), srgb);
    gate.letGo();
    const std::vector<std::uint8_t> inWide = display_profiles::ToDisplay(wide, srgb);
    QVERIFY(!WithinALevel(srgb, inWide));
    QTRY_VERIFY_WITH_TIMEOUT(WithinALevel(ShownRow(), inWide), 20000);
    QCOMPARE(gate.count(), 2);

    // The swapped profile's preparation was ended unfinished, so it is
    // prepared again; then going back to the wide one, prepared before,
    // takes no new preparation.
    Publish("_ICC_PROFILE", &swapped);
    QTRY_VERIFY_WITH_TIMEOUT(WithinALevel(ShownRow(), display_profiles::ToDisplay(swapped, srgb)), 20000);
    QCOMPARE(gate.count(), 3);
    Publish("_ICC_PROFILE", &wide);
    QTRY_VERIFY_WITH_TIMEOUT(WithinALevel(ShownRow(), inWide), 20000);
    Publish("_ICC_PROFILE", nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(ShownRow(), srgb, 20000);
    QCOMPARE(gate.count(), 3);

    // The program ends as a preparation starts (cleanup): nothing holds it up.
    const Bytes tables = display_profiles::Tables();
    Publish("_ICC_PROFILE", &tables);
    QTRY_COMPARE(gate.count(), 4);
  }

 private:
  Gate gate_;
};

QTEST_MAIN(ScreenProfileTest)
#include "screen_profile_test.moc"
