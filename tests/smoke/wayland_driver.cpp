// The program driven in-process on a real Wayland compositor: a headless
// weston started by wayland_native.sh at a whole scale, or a headless sway
// started by wayland_fractional.sh at a fractional one, the scale given as
// the first argument. A headless compositor has no input devices, so input
// goes through Qt's window-system interface, where the Wayland plugin
// delivers what the compositor sends; what the user sees is read back from
// the compositor's own screenshots (weston-screenshooter, or grim where
// VELMORA_SCREENSHOTS=grim).
//
//   wayland_driver SCALE WORK_DIR [DOCS_DIR]
//   wayland_driver --probe      connects, and leaves the trace of what the
//                               compositor offers and Qt binds
//
// Screenshots are left in WORK_DIR; with DOCS_DIR, the main window with a
// picture and the viewer are also saved there for the manual.
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <qpa/qplatformdrag.h>
#include <qpa/qwindowsysteminterface.h>

#include "platform/gui.h"
#include "platform/image.h"
#include "shell/program.h"
#include "shell/state.h"
#include "support/app_harness.h"

namespace {

int failures = 0;

void Check(bool ok, const char* what, int line) {
  if (ok) return;
  std::fprintf(stderr, "FAIL (line %d): %s\n", line, what);
  ++failures;
}
#define CHECK(condition) Check((condition), #condition, __LINE__)

double scale = 1;
QString workDir;
QString lastShot;  // the file of the newest screenshot

// The compositor's picture of the whole output, in device pixels. weston
// lets weston-screenshooter ask for it when started with --debug; grim asks
// a wlroots compositor, at the output's own scale so that it copies the
// output's pixels as they are.
QImage Screenshot(const QString& name) {
  QDir dir(workDir + QStringLiteral("/shot-") + name);
  dir.removeRecursively();
  QDir().mkpath(dir.path());
  QProcess shooter;
  shooter.setWorkingDirectory(dir.path());
  if (qgetenv("VELMORA_SCREENSHOTS") == "grim")
    shooter.start(QStringLiteral("grim"), {QStringLiteral("-s"), QString::number(scale), QStringLiteral("shot.png")});
  else
    shooter.start(QStringLiteral("weston-screenshooter"), {});
  if (!shooter.waitForFinished(30000)) return {};
  const QStringList files = dir.entryList({QStringLiteral("*.png")}, QDir::Files);
  if (files.isEmpty()) return {};
  lastShot = dir.filePath(files.first());
  return QImage(lastShot).convertToFormat(QImage::Format_RGB32);
}

bool Near(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) <= 1 && std::abs(qGreen(a) - qGreen(b)) <= 1 &&
         std::abs(qBlue(a) - qBlue(b)) <= 1;
}

// Both images in Format_RGB32; rows read straight, as the shots are millions
// of pixels.
QRgb At(const QImage& image, int x, int y) { return reinterpret_cast<const QRgb*>(image.constScanLine(y))[x]; }

// How many pixels of `part` differ from the shot at `at`.
qint64 Differing(const QImage& shot, const QImage& part, QPoint at) {
  if (at.x() < 0 || at.y() < 0 || at.x() + part.width() > shot.width() || at.y() + part.height() > shot.height())
    return qint64(part.width()) * part.height();
  qint64 count = 0;
  for (int y = 0; y < part.height(); ++y)
    for (int x = 0; x < part.width(); ++x)
      if (!Near(At(shot, at.x() + x, at.y() + y), At(part, x, y))) ++count;
  return count;
}

// Where the compositor put `part` (random detail, so one place only): the
// program cannot know where its windows are on Wayland, so the test looks.
QPoint Find(const QImage& shot, const QImage& part) {
  const QImage firstRow = part.copy(0, 0, part.width(), 1);
  for (int y = 0; y + part.height() <= shot.height(); ++y)
    for (int x = 0; x + part.width() <= shot.width(); ++x)
      if (Near(At(shot, x, y), At(part, 0, 0)) && Near(At(shot, x + 1, y), At(part, 1, 0)) &&
          Differing(shot, firstRow, {x, y}) == 0)
        return {x, y};
  return {-1, -1};
}

QImage Noise(int width, int height, quint32 seed) {
  QRandomGenerator random(seed);
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.setPixel(x, y, 0xFF000000u | (random.generate() & 0xFFFFFFu));
  return image;
}

// Something pleasant to look at in the manual's screenshots.
QImage Scene(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient sky(0, 0, 0, height);
  sky.setColorAt(0, QColor(40, 90, 180));
  sky.setColorAt(0.6, QColor(250, 190, 120));
  sky.setColorAt(1, QColor(60, 120, 60));
  painter.fillRect(image.rect(), sky);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(255, 230, 120));
  painter.drawEllipse(QPointF(width * 0.7, height * 0.35), height * 0.12, height * 0.12);
  painter.setBrush(QColor(30, 70, 40));
  painter.drawPolygon(QPolygonF({QPointF(0, height), QPointF(width * 0.3, height * 0.45),
                                 QPointF(width * 0.55, height), QPointF(0, height)}));
  painter.setBrush(QColor(50, 100, 60));
  painter.drawPolygon(QPolygonF({QPointF(width * 0.35, height), QPointF(width * 0.75, height * 0.55),
                                 QPointF(width, height * 0.8), QPointF(width, height)}));
  return image;
}

std::string Save(const QImage& image, const QString& name) {
  const QString path = workDir + QLatin1Char('/') + name;
  image.save(path, "PNG", 100);
  return path.toStdString();
}

void Open(const std::string& path) {
  harness::Answers.push_back(path);
  harness::Click(harness::Gadget(GadgetLoad));
  CHECK(harness::Drain());
}

void Settle(int milliseconds = 400) {
  // The compositor has the newest frame once the program has drawn and
  // committed it; there is no input to wait for.
  QTest::qWait(milliseconds);
  QCoreApplication::processEvents();
}

// The device pixels behind `units`; every size the checks use is a whole
// number of them at the scales tested.
int Device(int units) { return qRound(units * scale); }

QSize OutputPixels() {
  const QSize units = QGuiApplication::primaryScreen()->geometry().size();
  return {Device(units.width()), Device(units.height())};
}

// The About box at start-up, shown for real: a transient of the main window
// (so the compositor keeps it above it), dismissed with its button.
void AboutBoxAtStart() {
  bool seen = false, parented = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->windowHandle() || !box->windowHandle()->isExposed()) return;
    seen = true;
    QWidget* main = harness::MainWindow();
    parented = main && box->windowHandle()->transientParent() == main->windowHandle();
    box->button(QMessageBox::Ok)->click();
  });
  poll.start(50);
  CHECK(StartProgram());
  poll.stop();
  CHECK(seen);
  CHECK(parented);
  harness::AnswerModals();
}

// The preview shows the picture's smooth reduction at the output's own
// pixels: detail at the preview's device size, each pixel doubled, reduces
// back to exactly that detail.
void PreviewAtDevicePixels() {
  const QImage detail = Noise(Device(320), Device(240), 7);
  Open(Save(detail.scaled(detail.size() * 2), QStringLiteral("preview.png")));
  CHECK(platform::IsImage(ResultImage));
  CHECK(harness::MainWindow()->devicePixelRatioF() == scale);
  // The compositor shows the new frame once the program has drawn and
  // committed it, which a loaded machine may take a while to do.
  QImage shot;
  QPoint at(-1, -1);
  for (int attempt = 0; attempt < 10 && at == QPoint(-1, -1); ++attempt) {
    Settle();
    shot = Screenshot(QStringLiteral("preview"));
    at = Find(shot, detail);
  }
  CHECK(!shot.isNull());
  CHECK(at != QPoint(-1, -1));
  const qint64 differing = at != QPoint(-1, -1) ? Differing(shot, detail, at) : -1;
  CHECK(differing == 0);
  std::fprintf(stderr, "preview %dx%d at (%d, %d) of the %dx%d shot, %lld pixels differ\n", detail.width(),
               detail.height(), at.x(), at.y(), shot.width(), shot.height(), static_cast<long long>(differing));
}

void FilterChangesThePreview() {
  const platform::ImageHandle before = ResultImage;
  const QImage previewBefore = harness::PreviewPicture();
  harness::ClickRow(25);
  CHECK(harness::Drain());
  CHECK(ResultImage != before);
  CHECK(harness::PreviewPicture() != previewBefore);
}

// A drop reaches the program as the Wayland plugin hands it over from the
// compositor's data device: text/uri-list, of which the first path opens.
void DropOpensTheFirstPath(const std::string& first, const std::string& second) {
  QWidget* main = harness::MainWindow();
  QWidget* preview = harness::Gadget(GadgetPreview);
  const QPoint at = preview->mapTo(main, preview->rect().center());
  QMimeData mime;
  mime.setData(QStringLiteral("text/uri-list"),
               QUrl::fromLocalFile(QString::fromStdString(first)).toEncoded() + "\r\n" +
                   QUrl::fromLocalFile(QString::fromStdString(second)).toEncoded() + "\r\n");
  QWindowSystemInterface::handleDrag(main->windowHandle(), &mime, at, Qt::CopyAction | Qt::MoveAction,
                                     Qt::LeftButton, Qt::NoModifier);
  QWindowSystemInterface::handleDrop(main->windowHandle(), &mime, at, Qt::CopyAction | Qt::MoveAction,
                                     Qt::LeftButton, Qt::NoModifier);
  CHECK(harness::Drain());
  CHECK(main->windowTitle() == QStringLiteral("viewer.png - Velmora"));
}

// The viewer: full screen on the output through the compositor, its
// picture at the output's pixels, centred `downUnits` down (its black
// margins are left unchecked); a click on the picture closes it. `shotName`
// and `expected` (null: no comparison) say what to check on the
// compositor's screenshot. At a fractional scale the window learns its
// ratio only once it is on the output, after its first picture was made at
// the screen's whole scale: the viewer's loop must take that change and fit
// the picture again before the screenshot, so the shot is a step of its own.
void ViewerCoversTheOutput(const QString& shotName, const QImage& expected, int downUnits = 0) {
  QSize windowSize;
  bool fullScreen = false;
  QSize picture;
  QImage shot;
  QPoint at(-1, -1);
  harness::WhileViewerOpen({[&] {
    QWidget* viewer = harness::ViewerWindow();
    const QSize output = QGuiApplication::primaryScreen()->geometry().size();
    CHECK(QTest::qWaitFor([&] {
      return viewer->windowHandle()->isExposed() && viewer->size() == output &&
             (viewer->windowHandle()->windowStates() & Qt::WindowFullScreen) && viewer->devicePixelRatioF() == scale;
    }, 5000));
    windowSize = viewer->size();
    fullScreen = viewer->windowHandle()->windowStates() & Qt::WindowFullScreen;
  }, [&] {
    picture = harness::ViewerImage().size();
    for (int attempt = 0; attempt < 10; ++attempt) {
      Settle();
      shot = Screenshot(shotName);
      if (expected.isNull()) break;
      at = expected.size() == shot.size() ? QPoint(0, 0) : Find(shot, expected);
      if (at != QPoint(-1, -1) && Differing(shot, expected, at) == 0) break;
    }
    harness::Click(harness::ViewerPicture());
  }});
  harness::DoubleClick(harness::Gadget(GadgetPreview));
  CHECK(harness::Drain());
  CHECK(harness::ViewerWindow() == nullptr);
  CHECK(windowSize == QGuiApplication::primaryScreen()->geometry().size());
  CHECK(fullScreen);
  CHECK(shot.size() == OutputPixels());
  if (expected.isNull()) return;
  CHECK(picture == expected.size());
  // Where the unit's edge falls inside a device pixel, either neighbour.
  CHECK(at.x() == 0 && std::abs(at.y() - downUnits * scale) <= 0.5);
  const qint64 differing = at != QPoint(-1, -1) ? Differing(shot, expected, at) : -1;
  CHECK(differing == 0);
  std::fprintf(stderr, "viewer %dx%d units, picture %dx%d at (%d, %d) of the %dx%d shot, %lld pixels differ\n",
               windowSize.width(), windowSize.height(), picture.width(), picture.height(), at.x(), at.y(),
               shot.width(), shot.height(), static_cast<long long>(differing));
}

void MainWindowTakesEventsAgain() {
  const platform::ImageHandle before = ResultImage;
  harness::ClickRow(3);
  CHECK(harness::Drain());
  CHECK(ResultImage != before);
}

void SaveWritesTheResult() {
  const std::string path = (workDir + QStringLiteral("/saved.png")).toStdString();
  harness::Answers.push_back(path);
  harness::Click(harness::Gadget(GadgetSave));
  CHECK(harness::Drain());
  const QImage saved(QString::fromStdString(path));
  CHECK(saved.size() == QSize(platform::ImageWidth(ResultImage), platform::ImageHeight(ResultImage)));
}

// The main window with a filtered picture, cut from the output where the
// compositor put it, and the viewer with the same picture.
void ShotsForTheManual(const QString& docs) {
  Open(Save(Scene(1600, 1000), QStringLiteral("scene.png")));
  harness::ClickRow(25);
  CHECK(harness::Drain());
  Settle();
  const QImage shot = Screenshot(QStringLiteral("manual-main"));
  const QImage preview = harness::PreviewPicture().convertToFormat(QImage::Format_RGB32);
  const QPoint at = Find(shot, preview);
  CHECK(at != QPoint(-1, -1));
  if (at != QPoint(-1, -1)) {
    // The picture sits 12 units into the window, centred in the preview.
    QWidget* gadget = harness::Gadget(GadgetPreview);
    const QRect inWindow(gadget->mapTo(harness::MainWindow(), QPoint(0, 0)), gadget->size());
    const QPoint pictureInGadget((gadget->width() - qRound(preview.width() / scale)) / 2,
                                 (gadget->height() - qRound(preview.height() / scale)) / 2);
    // With the title bar that Qt draws itself, weston having none to offer.
    const QMargins frame = harness::MainWindow()->windowHandle()->frameMargins();
    const QPoint origin = at - (inWindow.topLeft() + pictureInGadget + QPoint(frame.left(), frame.top())) * scale;
    const QSize size = (harness::MainWindow()->size() + QSize(frame.left() + frame.right(), frame.top() + frame.bottom())) * scale;
    shot.copy(QRect(origin, size)).save(docs + QStringLiteral("/wayland_main_window.png"));
  }
  ViewerCoversTheOutput(QStringLiteral("manual-viewer"), QImage());
  QFile::remove(docs + QStringLiteral("/wayland_viewer.png"));
  QFile::copy(lastShot, docs + QStringLiteral("/wayland_viewer.png"));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (argc < 3 && std::strcmp(argv[1], "--probe") != 0)) {
    std::fprintf(stderr, "usage: wayland_driver SCALE WORK_DIR [DOCS_DIR] | wayland_driver --probe\n");
    return 2;
  }
  if (std::strcmp(argv[1], "--probe") == 0) {
    // The plugin binds the globals it knows while the application starts.
    if (!platform::ChooseDisplayPlatform()) return 1;
    QApplication application(argc, argv);
    return QGuiApplication::platformName() == QStringLiteral("wayland") ? 0 : 1;
  }
  scale = std::strtod(argv[1], nullptr);
  workDir = QString::fromLocal8Bit(argv[2]);
  // The same choice of platform as the program's own start.
  if (!platform::ChooseDisplayPlatform()) {
    std::fprintf(stderr, "FAIL: no display\n");
    return 1;
  }
  QApplication application(argc, argv);
  CHECK(QGuiApplication::platformName() == QStringLiteral("wayland"));

  AboutBoxAtStart();
  PreviewAtDevicePixels();
  FilterChangesThePreview();
  const QImage viewerPicture = Noise(Device(1440), Device(900), 11);
  const std::string viewerPath = Save(viewerPicture, QStringLiteral("viewer.png"));
  DropOpensTheFirstPath(viewerPath, (workDir + QStringLiteral("/preview.png")).toStdString());
  ViewerCoversTheOutput(QStringLiteral("viewer"), viewerPicture);
  // A picture fitted to 1440 units wide and centred a few units down. At a
  // fractional scale its top edge then lies inside a device pixel, and its
  // height in units times the scale gives one pixel more than lie between
  // its rounded edges: these heights are the pixels that the gadget holds
  // (894 units from 3 at 1.25, 897 from 1 at 1.5, 898 from 1 at 1.75), so
  // the picture needs no resampling and must keep every row.
  const struct {
    double scale;
    int height, down;
  } centredCases[] = {{1.25, 1117, 3}, {1.5, 1345, 1}, {1.75, 1571, 1}};
  int centredHeight = Device(897), down = 1;
  for (const auto& c : centredCases)
    if (c.scale == scale) centredHeight = c.height, down = c.down;
  const QImage centred = Noise(Device(1440), centredHeight, 13);
  Open(Save(centred, QStringLiteral("viewer-centred.png")));
  ViewerCoversTheOutput(QStringLiteral("viewer-centred"), centred, down);
  MainWindowTakesEventsAgain();
  SaveWritesTheResult();
  if (argc > 3) ShotsForTheManual(QString::fromLocal8Bit(argv[3]));

  harness::Stop();
  std::fprintf(stderr, failures ? "%d checks failed\n" : "all checks passed\n", failures);
  return failures ? 1 : 0;
}
