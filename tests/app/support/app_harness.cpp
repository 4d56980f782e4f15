/*
 * Runs the program under test control by supplying what a user would: input events and answers to
 * boxes. Start installs a responder that notes each request and answers it from a queue, then
 * starts the program. Tests then send Qt events to its widgets, and Drain passes what those queued
 * to HandleNextEvent until nothing is left. The viewer blocks its caller in a loop of its own, so
 * steps meant for it have to be scheduled with WhileViewerOpen before it is opened. Pictures are
 * read back as 32-bit words, which lets tests compare them exactly.
 */
#include "app_harness.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QListWidget>
#include <QMimeData>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <cstring>
#include <memory>

#include "platform/gui.h"
#include "platform/gui/image_gadget.h"
#include "platform/gui/registry.h"
#include "platform/image.h"
#include "platform/image_io.h"
#include "shell/program.h"
#include "shell/state.h"

namespace harness {

std::vector<platform::testing::ModalRequest> Requests;
std::deque<std::string> Answers;
std::function<void(const platform::testing::ModalRequest&)> OnRequest;

namespace {
// Created by the first TempDir call and then shared by all tests of the process, so a second file
// of the same name replaces the first.
std::unique_ptr<QTemporaryDir> tempDir;
}

void AnswerModals() {
  Requests.clear();
  Answers.clear();
  platform::testing::SetModalResponder([](const platform::testing::ModalRequest& request) {
    Requests.push_back(request);
    // The request is already the last entry of Requests here, and the answer is not yet picked, so
    // a callback may still push one. AnswerModals leaves OnRequest set, so a test that sets it has
    // to reset it.
    if (OnRequest) OnRequest(request);
    // A message box uses up no answer, so tests queue entries only for the other kinds.
    if (request.kind == platform::testing::ModalKind::Message || Answers.empty()) return std::string();
    std::string answer = Answers.front();
    Answers.pop_front();
    return answer;
  });
}

bool Start() {
  // Installed before start-up, so that a box shown during it is answered too.
  AnswerModals();
  return StartProgram();
}

bool Drain() {
  QCoreApplication::processEvents();
  // The count is read again after each event, so events queued by a handler are handled in the
  // same call.
  while (platform::testing::PendingEventCount() > 0)
    if (!HandleNextEvent()) return false;
  return true;
}

void Stop() { EndProgram(platform::IsWindow(WindowMain)); }

QWidget* MainWindow() { return platform::gui::FindWindow(WindowMain); }
QWidget* Gadget(int number) { return platform::gui::FindGadget(number); }
QRect GadgetRect(int number) {
  QWidget* gadget = Gadget(number);
  return gadget ? gadget->geometry() : QRect();
}

void Click(QWidget* widget, QPoint at) {
  if (at == QPoint(-1, -1)) at = widget->rect().center();
  QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at);
}

void DoubleClick(QWidget* widget, Qt::MouseButton button, QPoint at) {
  if (at == QPoint(-1, -1)) at = widget->rect().center();
  QWidget* top = widget->window();
  // The event goes to the top-level window, so the point is mapped from the widget to it; Qt then
  // finds the child under that point itself.
  QTest::mouseDClick(top->windowHandle(), button, Qt::NoModifier, widget->mapTo(top, at));
  QCoreApplication::processEvents();
}

void ClickRow(int row) {
  auto* list = dynamic_cast<QListWidget*>(Gadget(GadgetFilterList));
  QListWidgetItem* item = list->item(row);
  // visualItemRect is relative to the viewport, so a row that is scrolled out of view would give a
  // point outside it.
  list->scrollToItem(item);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(item).center());
}

void DropFiles(QWidget* widget, const QStringList& paths) {
  QMimeData mime;
  QList<QUrl> urls;
  for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
  mime.setUrls(urls);
  const QPointF at = widget->rect().center();
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &enter);
  QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  // Sent whatever the widget answered to the drag-enter. Both sends are synchronous, so the mime
  // data on the stack outlives them.
  QApplication::sendEvent(widget, &drop);
}

std::uint32_t PixelAt(platform::ImageHandle image, int x, int y) {
  platform::StartDrawing(image);
  platform::DrawingModeAllChannels();
  const std::uint32_t word = platform::Point(x, y);
  platform::StopDrawing();
  return word;
}

QImage PreviewPicture() {
  // The cast of a null pointer is null, so one check covers a missing gadget and one of another
  // type.
  auto* gadget = dynamic_cast<platform::gui::ImageGadget*>(Gadget(GadgetPreview));
  return gadget ? gadget->picture() : QImage();
}

QWidget* ViewerWindow() {
  // The viewer is told apart by its traits: visible, untitled, frameless and not the main window.
  // The visibility check keeps a hidden window from counting as an open viewer.
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->isVisible() && widget != MainWindow() && widget->windowTitle().isEmpty() &&
        (widget->windowFlags() & Qt::FramelessWindowHint))
      return widget;
  return nullptr;
}

QWidget* ViewerPicture() {
  QWidget* window = ViewerWindow();
  return window ? window->findChild<platform::gui::ImageGadget*>() : nullptr;
}

QImage ViewerImage() {
  auto* gadget = dynamic_cast<platform::gui::ImageGadget*>(ViewerPicture());
  return gadget ? gadget->picture() : QImage();
}

namespace {
// Only the pending timer holds the steps, so they are freed once the last
// one has run.
void RunNextStep(std::shared_ptr<std::vector<std::function<void()>>> steps) {
  if (steps->empty()) return;
  // The picture gadget comes last, once the viewer's set-up is over and its
  // own loop is about to take events; timers also run while long work (a
  // scaling, a refit) keeps the windows alive, when nothing takes events.
  if (ViewerPicture() && !platform::testing::LongWorkRunning()) {
    // Copied first, because the erase destroys the stored function.
    const auto step = steps->front();
    steps->erase(steps->begin());
    step();
  }
  // Set only after the step has returned, so a step that runs an event loop itself is not
  // overtaken by the next. While no viewer is ready, this keeps polling with the steps untouched.
  QTimer::singleShot(1, [steps] { RunNextStep(steps); });
}
}  // namespace

void WhileViewerOpen(std::vector<std::function<void()>> steps) {
  auto remaining = std::make_shared<std::vector<std::function<void()>>>(std::move(steps));
  QTimer::singleShot(1, [remaining] { RunNextStep(remaining); });
}

std::vector<std::uint32_t> PixelsOf(platform::ImageHandle image) {
  std::vector<std::uint32_t> words;
  if (!platform::StartDrawing(image)) return words;
  const int width = platform::ImageWidth(image), height = platform::ImageHeight(image);
  words.resize(static_cast<std::size_t>(width) * height);
  // Copied row by row because the buffer's pitch may be larger than width * 4 bytes; the result
  // has no gaps.
  for (int y = 0; y < height; ++y)
    std::memcpy(&words[static_cast<std::size_t>(y) * width], platform::DrawingBuffer() + y * platform::DrawingBufferPitch(),
                static_cast<std::size_t>(width) * 4);
  platform::StopDrawing();
  return words;
}

bool SamePixels(const QImage& picture, const std::vector<std::uint32_t>& words, int width, int height) {
  // Checking both sizes first keeps the row comparison below within both buffers.
  if (picture.size() != QSize(width, height) || words.size() != static_cast<std::size_t>(width) * height) return false;
  // RGBA8888 lies in memory as R, G, B, A: the program's own pixel word.
  const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
  for (int y = 0; y < height; ++y)
    if (std::memcmp(rgba.constScanLine(y), &words[static_cast<std::size_t>(y) * width], static_cast<std::size_t>(width) * 4))
      return false;
  return true;
}

std::string TempDir() {
  if (!tempDir) tempDir = std::make_unique<QTemporaryDir>();
  return tempDir->path().toStdString();
}

std::string WritePng(const std::string& name, int width, int height, unsigned rgba) {
  const platform::ImageHandle image = platform::CreateImage(width, height);
  platform::StartDrawing(image);
  platform::DrawingModeAllChannels();
  // A colour of 0 selects the pattern, so transparent black cannot be requested. Channels wrap at
  // 256: x = 26 gives 260 % 256 = 4, and the pattern repeats every 128 pixels.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      platform::Plot(x, y, rgba ? rgba : (0xFF000000u | 200u << 16 | unsigned(y * 10 % 256) << 8 | unsigned(x * 10 % 256)));
  platform::StopDrawing();
  const std::string path = TempDir() + "/" + name;
  platform::SavePngImage(image, path);
  platform::FreeImage(image);
  return path;
}

}  // namespace harness
