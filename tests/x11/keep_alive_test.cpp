// Long work under a real X server: the main window answers the window
// manager's pings and repaints while a save, a decode or a slow read runs,
// the clicks made meanwhile reach the program afterwards, once each and in
// order, and a drop made meanwhile is refused.
#include <QListWidget>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/gui.h"
#include "platform/image_io.h"
#include "platform/test_seam.h"
#include "shell/open_image.h"
#include "shell/save_image.h"
#include "shell/state.h"
#include "support/app_harness.h"
#include "support/desktop_probe.h"

namespace {

QListWidget* FilterList() { return dynamic_cast<QListWidget*>(harness::Gadget(GadgetFilterList)); }

// A row's centre on the screen, where xdotool clicks it.
QPoint RowOnScreen(int row) {
  QListWidget* list = FilterList();
  return list->viewport()->mapToGlobal(list->visualItemRect(list->item(row)).center());
}

// Clicks each point with real input through the X server, one after another.
void ClickOnScreen(const std::vector<QPoint>& points) {
  for (const QPoint& at : points) {
    const std::string command = "xdotool mousemove --sync " + std::to_string(at.x()) + " " +
                                std::to_string(at.y()) + " click 1";
    if (std::system(command.c_str()) != 0) qWarning("xdotool failed");
    // Further apart in time than a double-click may be.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
  }
}

QPoint PreviewOnScreen() {
  QWidget* preview = harness::Gadget(GadgetPreview);
  return preview->mapToGlobal(preview->rect().center());
}

// Drops a file on the program from another thread while this one runs the
// event loop, as a file manager would with nothing running; true when the
// drop was accepted.
bool DropFromAnotherThread(QPoint at, const std::string& path) {
  const unsigned long window = harness::MainWindow()->winId();
  std::atomic<bool> finished{false};
  bool dropped = false;
  std::thread dropper([&] {
    DesktopProbe probe(window);
    dropped = probe.ok() && probe.DropUri(at.x(), at.y(), "file://" + path);
    finished = true;
  });
  while (!finished) QTest::qWait(20);
  dropper.join();
  return dropped;
}

struct Probed {
  bool ran = false;
  std::vector<long> pingMs;
  bool repainted = false;
};

// The list events the program's queue holds, as (gadget, kind) pairs, taken
// without handling them.
std::vector<std::pair<int, int>> TakeListEvents() {
  std::vector<std::pair<int, int>> events;
  while (platform::testing::PendingEventCount() > 0)
    if (platform::WaitWindowEvent() == platform::Event::Gadget && platform::EventGadget() == GadgetFilterList)
      events.emplace_back(platform::EventGadget(), static_cast<int>(platform::EventType()));
  return events;
}

// Lets Qt deliver what the X server has for the program, then takes the
// list's events.
std::vector<std::pair<int, int>> DeliverListEvents() {
  QTest::qWait(300);
  return TakeListEvents();
}

}  // namespace

class KeepAliveTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    QVERIFY(harness::Start());
    QVERIFY(QTest::qWaitForWindowExposed(harness::MainWindow()));
    QTest::qWait(300);
    TakeListEvents();
  }
  void cleanup() {
    platform::testing::SetLongWorkHook({});
    harness::Stop();
  }

  void longWorkKeepsTheWindowAlive_data() {
    QTest::addColumn<QString>("work");
    QTest::newRow("save") << "save";
    QTest::newRow("decode") << "decode";
    QTest::newRow("slow read") << "slow read";
  }

  void longWorkKeepsTheWindowAlive() {
    QFETCH(QString, work);
    const std::string picture = harness::WritePng("picture.png", 64, 48);
    OpenImageFile(picture);
    QVERIFY(platform::IsImage(ResultImage));

    // The same two clicks on the list with nothing running: what the program
    // has to see from them afterwards.
    const std::vector<QPoint> rows = {RowOnScreen(3), RowOnScreen(6)};
    ClickOnScreen(rows);
    const std::vector<std::pair<int, int>> expected = DeliverListEvents();
    QVERIFY(!expected.empty());
    QCOMPARE(platform::GetGadgetState(GadgetFilterList), 6);
    platform::SetGadgetState(GadgetFilterList, 0);

    Probed probed;
    const unsigned long window = harness::MainWindow()->winId();
    auto probe = [&] {
      if (probed.ran) return;
      DesktopProbe probe(window);
      if (!probe.ok()) return;
      probed.ran = true;
      probed.pingMs.push_back(probe.Ping(1000));
      probed.repainted = probe.RepaintsWhenUncovered(1000);
      ClickOnScreen(rows);
      probed.pingMs.push_back(probe.Ping(1000));
    };
    // An open keeps the window alive through several pieces of work: the
    // read of the file, then the decode, which is probed here. A slow disk
    // is stood in for by probing inside the read itself.
    int pieces = 0;
    if (work == "slow read")
      platform::testing::SetFileReadHook(probe);
    else
      platform::testing::SetLongWorkHook([&] {
        if (++pieces == (work == "decode" ? 2 : 1)) probe();
      });
    if (work == "save") {
      harness::Answers.push_back(harness::TempDir() + "/saved.png");
      SaveResultImage();
    } else {
      OpenImageFile(picture);
    }
    platform::testing::SetLongWorkHook({});
    platform::testing::SetFileReadHook({});

    QVERIFY(probed.ran);
    for (long ms : probed.pingMs) QVERIFY2(ms >= 0, "a ping went unanswered for a second");
    QVERIFY(probed.repainted);
    // Nothing of the clicks was handled during the work...
    QCOMPARE(platform::GetGadgetState(GadgetFilterList), 0);
    QCOMPARE(TakeListEvents(), (std::vector<std::pair<int, int>>{}));
    // ...and afterwards they arrive as they would have without it.
    QCOMPARE(DeliverListEvents(), expected);
    QCOMPARE(platform::GetGadgetState(GadgetFilterList), 6);
  }

  // A loader that hangs or crashes in the middle of a decode ends the open
  // as an undecodable file (no pictures, the title kept), while the window
  // answers every ping throughout; the next open of the same file works.
  void aFailingLoaderLeavesTheWindowAlive_data() {
    QTest::addColumn<int>("fault");
    QTest::newRow("hang") << static_cast<int>(platform::testing::LoaderFault::Hang);
    QTest::newRow("crash") << static_cast<int>(platform::testing::LoaderFault::Crash);
    QTest::newRow("allocation past the limit") << static_cast<int>(platform::testing::LoaderFault::Allocate);
  }

  void aFailingLoaderLeavesTheWindowAlive() {
    QFETCH(int, fault);
    const std::string picture = harness::WritePng("picture.png", 640, 480);
    OpenImageFile(picture);
    QVERIFY(platform::IsImage(SourceImage));
    const unsigned long window = harness::MainWindow()->winId();
    std::atomic<bool> done{false};
    std::vector<long> pings;
    std::thread pinger([&] {
      DesktopProbe probe(window);
      while (probe.ok() && !done) {
        pings.push_back(probe.Ping(1000));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    platform::testing::SetLoaderFault(static_cast<platform::testing::LoaderFault>(fault));
    OpenImageFile(picture);
    platform::testing::SetLoaderFault(platform::testing::LoaderFault::None);
    done = true;
    pinger.join();
    QVERIFY(!platform::IsImage(SourceImage));
    QVERIFY(!platform::IsImage(ResultImage));
    QCOMPARE(harness::MainWindow()->windowTitle(), QString("picture.png - Velmora"));
    QVERIFY(!pings.empty());
    for (long ms : pings) QVERIFY2(ms >= 0, "a ping went unanswered for a second");
    OpenImageFile(picture);
    QVERIFY(platform::IsImage(ResultImage));
  }

  // A drop cannot wait as clicks do, and taken during the work it would
  // overtake them: it is refused where it lands, so the desktop shows it did
  // not take. Dropped again once the work is done, it opens. (Drops made
  // during a save used to be taken and opened after it.)
  void aDropDuringTheWorkIsRefused() {
    OpenImageFile(harness::WritePng("first.png", 64, 48));
    const platform::ImageHandle first = SourceImage;
    const std::string second = harness::WritePng("second.png", 30, 20);
    const QPoint at = PreviewOnScreen();
    const unsigned long window = harness::MainWindow()->winId();
    bool tried = false, dropped = false;
    platform::testing::SetLongWorkHook([&] {
      if (tried) return;
      tried = true;
      DesktopProbe probe(window);
      dropped = probe.ok() && probe.DropUri(at.x(), at.y(), "file://" + second);
    });
    harness::Answers.push_back(harness::TempDir() + "/saved.png");
    SaveResultImage();
    platform::testing::SetLongWorkHook({});

    QVERIFY(tried);
    QVERIFY(!dropped);
    QVERIFY(harness::Drain());
    QCOMPARE(SourceImage, first);
    QCOMPARE(harness::MainWindow()->windowTitle(), QString("first.png - Velmora"));

    QVERIFY(DropFromAnotherThread(at, second));
    QVERIFY(harness::Drain());
    QCOMPARE(harness::MainWindow()->windowTitle(), QString("second.png - Velmora"));
    QCOMPARE(platform::ImageWidth(SourceImage), 30);
  }

  // During a long open of A the user clicks "Save image" and then drops B on
  // the preview: the click waits for the open and saves A; the drop is
  // refused, so B neither opens first nor is what gets saved.
  void aSaveClickAndADropDuringAnOpen() {
    OpenImageFile(harness::WritePng("start.png", 20, 10));
    const std::string a = harness::WritePng("a.png", 64, 48);
    const std::string b = harness::WritePng("b.png", 30, 20);
    QWidget* save = harness::Gadget(GadgetSave);
    const QPoint saveAt = save->mapToGlobal(save->rect().center());
    const QPoint dropAt = PreviewOnScreen();
    const unsigned long window = harness::MainWindow()->winId();
    bool tried = false, dropped = false;
    platform::testing::SetLongWorkHook([&] {
      if (tried) return;
      tried = true;
      ClickOnScreen({saveAt});
      DesktopProbe probe(window);
      dropped = probe.ok() && probe.DropUri(dropAt.x(), dropAt.y(), "file://" + b);
    });
    OpenImageFile(a);
    platform::testing::SetLongWorkHook({});
    QVERIFY(tried);
    QVERIFY(!dropped);
    QCOMPARE(harness::MainWindow()->windowTitle(), QString("a.png - Velmora"));

    const std::string saved = harness::TempDir() + "/saved from the click.png";
    harness::Answers.push_back(saved);
    const std::size_t requests = harness::Requests.size();
    QTest::qWait(300);
    QVERIFY(harness::Drain());
    QCOMPARE(harness::Requests.size(), requests + 1);
    QCOMPARE(harness::Requests.back().kind, platform::testing::ModalKind::SaveFile);
    const platform::ImageHandle written = platform::LoadImage(saved);
    QVERIFY(platform::IsImage(written));
    QCOMPARE(platform::ImageWidth(written), 64);
    platform::FreeImage(written);
    QCOMPARE(harness::MainWindow()->windowTitle(), QString("a.png - Velmora"));
  }
};

QTEST_MAIN(KeepAliveTest)
#include "keep_alive_test.moc"
