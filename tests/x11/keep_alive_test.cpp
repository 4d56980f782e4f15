// Long work under a real X server: the main window answers the window
// manager's pings and repaints while a save or an open runs, and the clicks
// made meanwhile reach the program afterwards, once each and in order.
#include <QListWidget>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/gui.h"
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
    QTest::addColumn<bool>("save");
    QTest::newRow("save") << true;
    QTest::newRow("open") << false;
  }

  void longWorkKeepsTheWindowAlive() {
    QFETCH(bool, save);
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
    // An open keeps the window alive through several pieces of work; the
    // first, the decode, is probed.
    platform::testing::SetLongWorkHook([&] {
      if (probed.ran) return;
      DesktopProbe probe(window);
      if (!probe.ok()) return;
      probed.ran = true;
      probed.pingMs.push_back(probe.Ping(1000));
      probed.repainted = probe.RepaintsWhenUncovered(1000);
      ClickOnScreen(rows);
      probed.pingMs.push_back(probe.Ping(1000));
    });
    if (save) {
      harness::Answers.push_back(harness::TempDir() + "/saved.png");
      SaveResultImage();
    } else {
      OpenImageFile(picture);
    }
    platform::testing::SetLongWorkHook({});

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

  // A drop is no input to Qt and cannot wait: it is taken during the work,
  // but the picture it names is opened only by the loop afterwards.
  void aDropDuringTheWorkWaitsForTheLoop() {
    OpenImageFile(harness::WritePng("first.png", 64, 48));
    const platform::ImageHandle first = SourceImage;
    const std::string second = harness::WritePng("second.png", 30, 20);
    QWidget* preview = harness::Gadget(GadgetPreview);
    const QPoint at = preview->mapToGlobal(preview->rect().center());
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

    QVERIFY(dropped);
    QCOMPARE(SourceImage, first);
    QCOMPARE(harness::MainWindow()->windowTitle(), QString("first.png - Velmora"));
    QVERIFY(harness::Drain());
    QCOMPARE(harness::MainWindow()->windowTitle(), QString("second.png - Velmora"));
    QCOMPARE(platform::ImageWidth(SourceImage), 30);
  }
};

QTEST_MAIN(KeepAliveTest)
#include "keep_alive_test.moc"
