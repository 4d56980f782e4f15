// Several displays of several pixel ratios, as the offscreen platform can be
// told to have: the primary one on the right of another, and two more. The
// preview and the viewer keep their sizes in the program's units and carry
// the displays' own pixels, and the first display is the primary one.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <qpa/qplatformnativeinterface.h>
#include <qpa/qwindowsysteminterface.h>
#include <cmath>
#include <string>

#include "platform/gui.h"
#include "platform/image.h"
#include "platform/image_io.h"
#include "platform/pictures/scale.h"
#include "preview/viewer.h"
#include "shell/state.h"
#include "support/app_harness.h"

namespace {

// Each display's ratio is Qt's own scale factor, its logical dots per inch
// over 96 ("logicalDpi"), with the platform's "dpr" left at 1: Qt applies
// that factor to the windows on the display in every version, as on X11,
// while the platform's "dpr" reaches a window on Qt 6.4 but not on 6.8
// (there a window asks its platform window, and the offscreen one answers 1).
// So "x", "y", "width" and "height" are the display's own pixels; a
// display's top-left corner is the same in units, and its size in units is
// its pixels over its ratio. Without frame margins a window's position is
// that of its content, as on a desktop without a window manager. The first
// screen in name order is the primary one.
struct Display {
  const char* name;
  int x, width, height;  // in units
  double ratio;
};
constexpr Display Displays[] = {
    {"a-primary", 1440, 1440, 900, 1.5},
    {"b-left", 0, 1440, 900, 1.0},
    {"c-quarter", 3600, 800, 600, 1.25},
    {"d-double", 4600, 800, 600, 2.0},
};

// The offscreen platform's configuration of those displays, the primary one
// at `primaryRatio` with its pixels kept. Their pixels lie side by side;
// in units the displays after the primary one stand apart, as on X11.
QJsonObject Configuration(double primaryRatio) {
  QJsonArray screens;
  for (const Display& display : Displays) {
    const bool primary = &display == &Displays[0];
    const double ratio = primary ? primaryRatio : display.ratio;
    QJsonObject screen;
    screen["name"] = display.name;
    screen["x"] = display.x;
    screen["y"] = 0;
    screen["width"] = static_cast<int>(display.width * display.ratio);
    screen["height"] = static_cast<int>(display.height * display.ratio);
    screen["logicalDpi"] = static_cast<int>(std::lround(96 * ratio));
    screens.append(screen);
  }
  QJsonObject configuration;
  configuration["windowFrameMargins"] = false;
  configuration["screens"] = screens;
  return configuration;
}

// Changes the ratio of the primary screen in place, as when the user picks
// another scale for the same monitor: as on X11, the desktop reports it as
// new logical dots per inch. The offscreen platform takes a new
// configuration at run time through its native interface.
bool SetPrimaryRatio(double ratio) {
  using SetConfiguration = void (*)(const QJsonObject&, QPlatformNativeInterface*);
  QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
  const auto set = native ? reinterpret_cast<SetConfiguration>(native->nativeResourceForIntegration("setConfiguration"))
                          : nullptr;
  if (!set) return false;
  set(Configuration(ratio), native);
  return true;
}

QScreen* ScreenOfRatio(double ratio) {
  for (QScreen* screen : QGuiApplication::screens())
    if (screen->devicePixelRatio() == ratio) return screen;
  return nullptr;
}

// Moves the main window onto a screen as a user's drag would, and lets the
// program handle what that queued.
void MoveMainWindowTo(QScreen* screen) {
  harness::MainWindow()->move(screen->geometry().topLeft() + QPoint(10, 10));
  QCoreApplication::processEvents();
  QVERIFY(harness::Drain());
  QCOMPARE(harness::MainWindow()->screen(), screen);
}

void Open(const std::string& path) {
  harness::Answers.push_back(path);
  harness::Click(harness::Gadget(GadgetLoad));
  QVERIFY(harness::Drain());
}

// The smooth reduction (or enlargement) of the whole picture straight to
// width x height, as the platform makes it.
std::vector<std::uint32_t> Smooth(platform::ImageHandle image, int width, int height) {
  const auto source = harness::PixelsOf(image);
  std::vector<std::uint32_t> scaled(static_cast<std::size_t>(width) * height);
  platform::ScalePixelsSmooth(source.data(), platform::ImageWidth(image), platform::ImageHeight(image),
                              scaled.data(), width, height);
  return scaled;
}

std::vector<std::uint32_t> Nearest(platform::ImageHandle image, int width, int height) {
  const auto source = harness::PixelsOf(image);
  std::vector<std::uint32_t> scaled(static_cast<std::size_t>(width) * height);
  platform::ScalePixelsNearest(source.data(), platform::ImageWidth(image), platform::ImageHeight(image),
                               scaled.data(), width, height);
  return scaled;
}

// What a gadget put on the display: its rendering at the display's ratio,
// cut to `area` (in device pixels).
QImage Rendered(QWidget* gadget, QRect area) {
  QImage shot = gadget->grab().toImage().copy(area).convertToFormat(QImage::Format_RGBA8888);
  shot.setDevicePixelRatio(1.0);
  return shot;
}

platform::ImageHandle Stripes(int width, int height) {
  // One-pixel detail: every column differs from its neighbours.
  const platform::ImageHandle image = platform::CreateImage(width, height);
  platform::StartDrawing(image);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      platform::Plot(x, y, 0xFF000000u | unsigned((x * 67 + y * 13) % 256) << 8 | unsigned(x % 2 ? 255 : 0));
  platform::StopDrawing();
  return image;
}

}  // namespace

class ScreensTest : public QObject {
  Q_OBJECT

 public:
  // Runs before the application exists: the platform reads its screens then.
  static void initMain() {
    static const std::string path = QDir::tempPath().toStdString() + "/velmora-screens-" +
                                    std::to_string(QCoreApplication::applicationPid()) + ".json";
    QFile file(QString::fromStdString(path));
    if (file.open(QIODevice::WriteOnly)) file.write(QJsonDocument(Configuration(Displays[0].ratio)).toJson());
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + path.c_str());
  }

 private slots:
  void init() { QVERIFY(harness::Start()); }
  void cleanup() { harness::Stop(); }

  void theFirstDisplayIsThePrimaryScreen() {
    QScreen* primary = QGuiApplication::primaryScreen();
    QCOMPARE(primary->geometry(), QRect(1440, 0, 1440, 900));
    QCOMPARE(platform::ExamineDesktops(), 4);
    QCOMPARE(platform::DesktopWidth(0), 1440);
    QCOMPARE(platform::DesktopHeight(0), 900);
    QCOMPARE(platform::DesktopWidth(4), 0);
    // Centred on the primary screen, on the right of the other.
    QCOMPARE(harness::MainWindow()->screen(), primary);
    QCOMPARE(harness::MainWindow()->geometry(), QRect(1440 + 460, 295, 520, 310));
    QCOMPARE(platform::WindowPixelRatio(WindowMain), 1.5);
    QCOMPARE(platform::WindowPixelRatio(12345), 1.0);
  }

  // The viewer on the primary screen, at ratio 1.5: fitted and placed in
  // units, its picture made by nearest-pixel scaling straight at the
  // display's pixels and drawn one to one.
  void viewerCoversThePrimaryScreenAtItsPixels_data() {
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QRect>("placed");
    QTest::addColumn<QSize>("pixels");
    QTest::newRow("640x480") << QSize(640, 480) << QRect(120, 0, 1200, 900) << QSize(1800, 1350);
    // 337.5 would go to the even 338, one more than the 337 between the
    // gadget's rounded edges (910.5 to 1248); 1.5 likewise to 2, where 1078.5
    // to 1080 hold one.
    QTest::newRow("100x400 odd") << QSize(100, 400) << QRect(607, 0, 225, 900) << QSize(337, 1350);
    QTest::newRow("1x2000 one unit") << QSize(1, 2000) << QRect(719, 0, 1, 900) << QSize(1, 1350);
    QTest::newRow("2160x1350 display's pixels") << QSize(2160, 1350) << QRect(0, 0, 1440, 900) << QSize(2160, 1350);
  }
  void viewerCoversThePrimaryScreenAtItsPixels() {
    QFETCH(QSize, source);
    QFETCH(QRect, placed);
    QFETCH(QSize, pixels);
    const platform::ImageHandle image = Stripes(source.width(), source.height());
    QRect window, picture;
    QScreen* screen = nullptr;
    bool fullScreen = false, sameAsNearest = false, drawnOneToOne = false;
    harness::WhileViewerOpen({[&] {
      window = harness::ViewerWindow()->geometry();
      screen = harness::ViewerWindow()->screen();
      fullScreen = harness::ViewerWindow()->isFullScreen();
      picture = harness::ViewerPicture()->geometry();
      const QImage shown = harness::ViewerImage();
      sameAsNearest = harness::SamePixels(shown, Nearest(image, pixels.width(), pixels.height()), pixels.width(),
                                          pixels.height());
      // Read from the whole window, so that the gadget's clip, whose edges
      // are rounded to whole pixels, must leave every pixel of it in view.
      const QPoint start(qRound(placed.x() * 1.5), qRound(placed.y() * 1.5));
      drawnOneToOne = Rendered(harness::ViewerWindow(), QRect(start, pixels)) ==
                      shown.convertToFormat(QImage::Format_RGBA8888);
      QTest::mouseClick(harness::ViewerPicture(), Qt::LeftButton, Qt::NoModifier,
                        harness::ViewerPicture()->rect().center());
    }});
    QCOMPARE(ShowFullSizeViewer(image, 0, 0), 1);
    QCOMPARE(window, QRect(1440, 0, 1440, 900));
    QCOMPARE(screen, QGuiApplication::primaryScreen());
    QVERIFY(fullScreen);
    QCOMPARE(picture, placed);
    QVERIFY2(sameAsNearest, "the picture is the source scaled to the display's pixels, nearest pixel");
    QVERIFY2(drawnOneToOne, "each pixel of the picture is one pixel of the display");
    QCOMPARE(platform::ImageWidth(image), source.width());
    platform::FreeImage(image);
  }

  // A window system may give the viewer another size than it asked for (a
  // Wayland compositor sizes a full-screen window to its output): the
  // picture is fitted again, by the same rule, to the size given.
  void viewerFitsThePictureToTheSizeItIsGiven() {
    const platform::ImageHandle image = Stripes(640, 480);
    QRect picture;
    QSize pixels;
    bool sameAsNearest = false;
    QSize given;
    // What a platform plugin reports when the window system sizes a window,
    // in the display's pixels: 1000 x 700 units at 1.5.
    const auto giveSize = [] {
      QWindowSystemInterface::handleGeometryChange<QWindowSystemInterface::SynchronousDelivery>(
          harness::ViewerWindow()->windowHandle(), QRect(1440, 0, 1500, 1050));
    };
    harness::WhileViewerOpen({giveSize, [] {},
                              [&] {
                                given = harness::ViewerWindow()->size();
                                picture = harness::ViewerPicture()->geometry();
                                const QImage shown = harness::ViewerImage();
                                pixels = shown.size();
                                sameAsNearest = harness::SamePixels(shown, Nearest(image, 1399, 1050), 1399, 1050);
                                QTest::mouseClick(harness::ViewerPicture(), Qt::LeftButton, Qt::NoModifier,
                                                  harness::ViewerPicture()->rect().center());
                              }});
    QCOMPARE(ShowFullSizeViewer(image, 0, 0), 1);
    QCOMPARE(given, QSize(1000, 700));
    // 640 x 480 into 1000 x 700: 933.3 x 700 units from 33, 1399.5 x 1050
    // pixels, cut to the 1399 between the rounded edges (49.5 to 1449).
    QCOMPARE(picture, QRect(33, 0, 933, 700));
    QCOMPARE(pixels, QSize(1399, 1050));
    QVERIFY(sameAsNearest);
    platform::FreeImage(image);
  }

  // The preview on each display: the gadget keeps the fitted size in units,
  // and its picture is the smooth reduction of the whole result made
  // straight at the display's pixels, round(side * ratio) with halves to even
  // and never an empty side.
  void previewAtEachRatio_data() {
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("fitted");
    QTest::addColumn<QSize>("pixels");
    QTest::newRow("1: 640x480") << 1.0 << QSize(640, 480) << QSize(320, 240) << QSize(320, 240);
    QTest::newRow("1: 3x1000") << 1.0 << QSize(3, 1000) << QSize(1, 240) << QSize(1, 240);
    QTest::newRow("1.25: 1000x500") << 1.25 << QSize(1000, 500) << QSize(320, 160) << QSize(400, 200);
    QTest::newRow("1.25: 11x352 odd") << 1.25 << QSize(11, 352) << QSize(8, 240) << QSize(10, 300);
    QTest::newRow("1.25: 4000x5 one unit") << 1.25 << QSize(4000, 5) << QSize(320, 1) << QSize(400, 1);
    QTest::newRow("1.25: 3x1000 one unit") << 1.25 << QSize(3, 1000) << QSize(1, 240) << QSize(1, 300);
    QTest::newRow("1.5: 100x400") << 1.5 << QSize(100, 400) << QSize(60, 240) << QSize(90, 360);
    QTest::newRow("1.5: 7x224 half to even") << 1.5 << QSize(7, 224) << QSize(7, 240) << QSize(10, 360);
    QTest::newRow("1.5: 4000x5 one unit") << 1.5 << QSize(4000, 5) << QSize(320, 1) << QSize(480, 2);
    QTest::newRow("2: 1920x1080") << 2.0 << QSize(1920, 1080) << QSize(320, 180) << QSize(640, 360);
    QTest::newRow("2: 16x16 enlarged") << 2.0 << QSize(16, 16) << QSize(240, 240) << QSize(480, 480);
    QTest::newRow("2: 3x1000 one unit") << 2.0 << QSize(3, 1000) << QSize(1, 240) << QSize(2, 480);
  }
  void previewAtEachRatio() {
    QFETCH(double, ratio);
    QFETCH(QSize, source);
    QFETCH(QSize, fitted);
    QFETCH(QSize, pixels);
    MoveMainWindowTo(ScreenOfRatio(ratio));
    QCOMPARE(platform::WindowPixelRatio(WindowMain), ratio);
    Open(harness::WritePng("ratio.png", source.width(), source.height()));
    QCOMPARE(harness::GadgetRect(GadgetPreview), QRect(QPoint(10, 10), fitted + QSize(4, 4)));
    QCOMPARE(harness::PreviewPicture().size(), pixels);
    QVERIFY2(harness::SamePixels(harness::PreviewPicture(), Smooth(ResultImage, pixels.width(), pixels.height()),
                                 pixels.width(), pixels.height()),
             "the picture is reduced from the whole result, not enlarged from a units-sized copy");
    QCOMPARE(platform::ImageWidth(ResultImage), source.width());
    QCOMPARE(platform::ImageHeight(ResultImage), source.height());
  }

  void previewIsDrawnOneToOne() {
    // At 2 the border (2 units) ends on a whole pixel; so the picture starts
    // at pixel (4, 4) of the gadget.
    MoveMainWindowTo(ScreenOfRatio(2.0));
    const platform::ImageHandle image = Stripes(640, 480);
    QVERIFY(platform::SavePngImage(image, harness::TempDir() + "/stripes.png"));
    platform::FreeImage(image);
    Open(harness::TempDir() + "/stripes.png");
    const QImage picture = harness::PreviewPicture();
    QCOMPARE(picture.size(), QSize(640, 480));
    QCOMPARE(Rendered(harness::Gadget(GadgetPreview), QRect(4, 4, 640, 480)),
             picture.convertToFormat(QImage::Format_RGBA8888));
  }

  void movingToAnotherRatioRemakesThePreview() {
    Open(harness::WritePng("moved.png", 640, 480));
    const platform::ImageHandle result = ResultImage;
    const auto resultPixels = harness::PixelsOf(ResultImage);
    QCOMPARE(harness::PreviewPicture().size(), QSize(480, 360));

    MoveMainWindowTo(ScreenOfRatio(2.0));
    QCOMPARE(harness::PreviewPicture().size(), QSize(640, 480));
    QVERIFY(harness::SamePixels(harness::PreviewPicture(), resultPixels, 640, 480));
    QCOMPARE(harness::GadgetRect(GadgetPreview), QRect(10, 10, 324, 244));

    MoveMainWindowTo(ScreenOfRatio(1.0));
    QCOMPARE(harness::PreviewPicture().size(), QSize(320, 240));
    QVERIFY(harness::SamePixels(harness::PreviewPicture(), Smooth(ResultImage, 320, 240), 320, 240));
    QCOMPARE(harness::GadgetRect(GadgetPreview), QRect(10, 10, 324, 244));
    // Remade from the same result: nothing was filtered again.
    QCOMPARE(ResultImage, result);
    QVERIFY(harness::PixelsOf(ResultImage) == resultPixels);
  }

  // The same screen, a new scale: no move, yet the preview is remade for the
  // new ratio from the same result.
  void aNewScaleOfTheSameScreenRemakesThePreview() {
    Open(harness::WritePng("rescaled.png", 640, 480));
    QCOMPARE(harness::PreviewPicture().size(), QSize(480, 360));
    QScreen* screen = harness::MainWindow()->screen();
    const bool changed = SetPrimaryRatio(2.0);
    QCoreApplication::processEvents();
    QVERIFY(harness::Drain());
    const QSize remade = harness::PreviewPicture().size();
    const bool restored = SetPrimaryRatio(1.5);
    QCoreApplication::processEvents();
    QVERIFY(harness::Drain());
    QVERIFY2(changed, "the offscreen platform took no new configuration");
    QCOMPARE(harness::MainWindow()->screen(), screen);
    QCOMPARE(remade, QSize(640, 480));
    QVERIFY(restored);
    QCOMPARE(harness::PreviewPicture().size(), QSize(480, 360));
  }

  void movingWithoutAPictureKeepsTheEmptyPreview() {
    MoveMainWindowTo(ScreenOfRatio(2.0));
    QVERIFY(harness::PreviewPicture().isNull());
    QCOMPARE(harness::GadgetRect(GadgetPreview), QRect(10, 10, 320, 240));
  }
};

QTEST_MAIN(ScreensTest)
#include "screens_test.moc"
