// The full-size viewer: its geometry, what closes it and what it swallows.
#include <QApplication>
#include <QListWidget>
#include <QScreen>
#include <QTest>

#include "platform/gui.h"
#include "platform/gui/image_gadget.h"
#include "platform/image.h"
#include "preview/viewer.h"
#include "shell/program.h"
#include "shell/state.h"
#include "support/app_harness.h"

namespace {

using harness::ViewerPicture;
using harness::ViewerWindow;
using harness::WhileViewerOpen;

// Opaque pixels with red at 255 and green counting the columns, so x = 5 gives 0xFF0005FF; it
// repeats after 256 columns. The caller frees the image.
platform::ImageHandle MakeImage(int width, int height) {
  const platform::ImageHandle image = platform::CreateImage(width, height);
  platform::StartDrawing(image);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) platform::Plot(x, y, 0xFF0000FFu | unsigned(x % 256) << 8);
  platform::StopDrawing();
  return image;
}

// Closes the viewer in most tests, which lets the blocked ShowFullSizeViewer call return. A failed
// QVERIFY leaves only this helper, not the test that called it.
void ClickPicture(Qt::MouseButton button = Qt::LeftButton) {
  auto* picture = ViewerPicture();
  QVERIFY(picture);
  QTest::mouseClick(picture, button, Qt::NoModifier, picture->rect().center());
}

}  // namespace

// Each test gets a freshly started program. ShowFullSizeViewer returns only after the viewer has
// closed, so a test first schedules steps that copy what they see into captured locals and close
// the viewer, then makes the call and compares the locals afterwards.
class ViewerTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { QVERIFY(harness::Start()); }
  void cleanup() { harness::Stop(); }

  // The whole table of sizes is the fit's own unit test; these rows show the
  // viewer wired to it, odd spare pixel and empty-side mend included.
  void placesThePictureByTheFitRule_data() {
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QRect>("placed");
    // The height limits the fit: 900 / 400 = 2.25, so the width is 225. The spare 1215 halves to
    // 607.5, and the odd pixel goes to the right.
    QTest::newRow("100x400") << QSize(100, 400) << QRect(607, 0, 225, 900);
    // The fitted width would be 0.45 and is kept at 1; the spare 1439 then puts the left edge at
    // 719.
    QTest::newRow("1x2000 never empty") << QSize(1, 2000) << QRect(719, 0, 1, 900);
  }
  void placesThePictureByTheFitRule() {
    QFETCH(QSize, source);
    QFETCH(QRect, placed);
    const platform::ImageHandle image = MakeImage(source.width(), source.height());
    QRect window, picture;
    QSize shown;
    WhileViewerOpen({[&] {
      QVERIFY(ViewerWindow());
      window = ViewerWindow()->geometry();
      picture = ViewerPicture()->geometry();
      shown = harness::ViewerImage().size();
      QCOMPARE(ViewerWindow()->palette().color(QPalette::Window), QColor(Qt::black));
      ClickPicture();
    }});
    QCOMPARE(ShowFullSizeViewer(image, 1440, 900), 1);
    QCOMPARE(window, QRect(0, 0, 1440, 900));
    QCOMPARE(picture, placed);
    // Units and pixels agree only at a pixel ratio of 1, which this comparison relies on.
    QCOMPARE(shown, placed.size());
    QCOMPARE(platform::ImageWidth(image), source.width());  // the caller's picture is untouched
    QVERIFY(!ViewerWindow());
    platform::FreeImage(image);
  }

  void zeroSidesComeFromTheFirstDisplay() {
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    const platform::ImageHandle image = MakeImage(10, 10);
    struct Case {
      // Each zero side is replaced on its own: (500, 0) keeps the width of 500 and takes only the
      // height from the screen.
      int width, height;
      QSize expected;
    } cases[] = {{0, 0, screen}, {500, 0, QSize(500, screen.height())}, {0, 300, QSize(screen.width(), 300)}};
    for (const Case& c : cases) {
      QSize window;
      WhileViewerOpen({[&] {
        window = ViewerWindow()->size();
        ClickPicture();
      }});
      QCOMPARE(ShowFullSizeViewer(image, c.width, c.height), 1);
      QCOMPARE(window, c.expected);
    }
    platform::FreeImage(image);
  }

  void closingInputs_data() {
    QTest::addColumn<int>("input");
    QTest::newRow("left click") << 0;
    QTest::newRow("right click") << 1;
    QTest::newRow("double-click") << 2;
    QTest::newRow("drag start before release") << 3;
  }
  void closingInputs() {
    QFETCH(int, input);
    const platform::ImageHandle image = MakeImage(50, 40);
    WhileViewerOpen({[&] {
      auto* picture = ViewerPicture();
      const QPoint at = picture->rect().center();
      switch (input) {
        case 0: QTest::mouseClick(picture, Qt::LeftButton, Qt::NoModifier, at); break;
        case 1: QTest::mouseClick(picture, Qt::RightButton, Qt::NoModifier, at); break;
        case 2: harness::DoubleClick(picture, Qt::LeftButton, at); break;
        // No release is ever sent, so the press and the move alone have to close the viewer. The
        // move is built by hand to carry the held left button, and its 30 pixels exceed Qt's
        // default drag distance of 10.
        case 3: {
          QTest::mousePress(picture, Qt::LeftButton, Qt::NoModifier, at);
          QMouseEvent move(QEvent::MouseMove, at + QPoint(30, 0), picture->mapToGlobal(at + QPoint(30, 0)),
                           Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
          QApplication::sendEvent(picture, &move);
          break;
        }
      }
    }});
    QCOMPARE(ShowFullSizeViewer(image, 800, 600), 1);
    QVERIFY(!ViewerWindow());
    // Retried, because the activation of the main window may arrive only after the call has
    // returned.
    QTRY_COMPARE(QApplication::activeWindow(), harness::MainWindow());
    platform::FreeImage(image);
  }

  void otherInputsAreDroppedWhileViewerOpen() {
    // Queued before the click, since the file requester takes its answer from here.
    harness::Answers.push_back(harness::WritePng("shown.png", 64, 48));
    harness::Click(harness::Gadget(GadgetLoad));
    QVERIFY(harness::Drain());
    const platform::ImageHandle result = ResultImage;
    bool stillOpen = false;

    // The first four inputs must leave the viewer open. Steps run only while its picture exists,
    // so if one of them closed it, the last step would not run and stillOpen would stay false.
    WhileViewerOpen({
        [&] { QTest::mouseClick(ViewerWindow(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5)); },  // black area
        [&] { QTest::keyClick(ViewerWindow(), Qt::Key_Escape); },
        [&] { harness::ClickRow(14); },                // a filter chosen on the main window
        [&] { QVERIFY(!harness::MainWindow()->close()); },  // the main window's close button
        [&] {
          stillOpen = ViewerWindow() != nullptr;
          ClickPicture();
        },
    });
    // The double-click goes through the real dispatch table.
    harness::DoubleClick(harness::Gadget(GadgetPreview));
    // Also handles whatever is still queued once the viewer has closed. A row click merely held
    // back would be applied here, so the unchanged ResultImage below shows that it was dropped.
    QVERIFY(harness::Drain());
    QVERIFY(stillOpen);
    QVERIFY(!ViewerWindow());
    QCOMPARE(ResultImage, result);  // the filter chosen meanwhile was never applied
    QVERIFY(!QuitFlag);
    QVERIFY(harness::MainWindow()->isVisible());
    QCOMPARE(platform::testing::PendingEventCount(), 0);
  }

  void refusesWithoutAPicture() {
    // No steps are scheduled, because a refusal returns 0 at once without opening a window.
    QCOMPARE(ShowFullSizeViewer(0, 0, 0), 0);
    const platform::ImageHandle image = MakeImage(2, 2);
    platform::FreeImage(image);
    // The handle is not 0 but its image is already freed, and it has to be refused just the same.
    QCOMPARE(ShowFullSizeViewer(image, 0, 0), 0);
    QVERIFY(!ViewerWindow());
  }
};

QTEST_MAIN(ViewerTest)
#include "viewer_test.moc"
