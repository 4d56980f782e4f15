// Drives the real program inside a QTest binary: start-up, one event at a
// time through the real loop, and answers for modal boxes and requesters.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/image.h"
#include "platform/test_seam.h"

namespace harness {

// Every modal request the program made, oldest first.
extern std::vector<platform::testing::ModalRequest> Requests;
// Called for each request before it is answered, while the box would be up.
extern std::function<void(const platform::testing::ModalRequest&)> OnRequest;
// Answers handed out in order to requesters and questions ("" = cancel).
extern std::deque<std::string> Answers;

// Installs the responder that answers from Answers and notes Requests.
void AnswerModals();
// Installs the responder and runs start-up; true when the main window opened.
bool Start();
// Hands every queued event to the program's loop; false once it has quit.
bool Drain();
// Ends the program as the loop's end does.
void Stop();

QWidget* MainWindow();
QWidget* Gadget(int number);
QRect GadgetRect(int number);

// Left-clicks a widget at a point (its centre by default) with real events.
void Click(QWidget* widget, QPoint at = QPoint(-1, -1));
// Double-clicks through the window system, as a desktop delivers it: press,
// release, press, release, with Qt detecting the double-click.
void DoubleClick(QWidget* widget, Qt::MouseButton button = Qt::LeftButton, QPoint at = QPoint(-1, -1));
// Clicks a row of the filter list.
void ClickRow(int row);
// Drops local files on a widget with real drag-and-drop events.
void DropFiles(QWidget* widget, const QStringList& paths);

// The pixel word at (x, y) of an image, read through a drawing context.
std::uint32_t PixelAt(platform::ImageHandle image, int x, int y);

// What the preview gadget shows.
QImage PreviewPicture();

// The full-size viewer's window and its picture gadget while it is open.
QWidget* ViewerWindow();
QWidget* ViewerPicture();
// What the viewer's picture gadget shows.
QImage ViewerImage();
// Runs `steps` one after another once the viewer is open, each in a later
// turn of its own loop, so that loop sees what each step queued.
void WhileViewerOpen(std::vector<std::function<void()>> steps);

// A copy of every pixel word of an image, rows top first.
std::vector<std::uint32_t> PixelsOf(platform::ImageHandle image);
// Whether a picture holds exactly these pixel words, width x height of them.
bool SamePixels(const QImage& picture, const std::vector<std::uint32_t>& words, int width, int height);

std::string TempDir();
// Writes a small PNG (through the program's own encoder) of w x h, pixel
// (x, y) = (x * 10, y * 10, 200, 255) unless a colour is given.
std::string WritePng(const std::string& name, int width, int height, unsigned rgba = 0);

}  // namespace harness
