// Starting and ending the toolkit, the busy cursor and the displays.
#include <QApplication>
#include <QDirIterator>
#include <QGuiApplication>
#include <QIcon>
#include <QPointer>
#include <QScreen>
#include <memory>

#include "platform/gui/accessibility.h"
#include "platform/gui/display_profile.h"
#include "platform/gui/keep_alive.h"
#include "platform/gui/registry.h"
#include "platform/long_work.h"
#include "platform/pictures/image_store.h"

namespace platform {
namespace {

// The program takes no command-line arguments: Qt sees a fixed argv, so
// nothing the user types reaches it.
int fixedArgc = 1;
char programName[] = "velmora";
char* fixedArgv[] = {programName, nullptr};
std::unique_ptr<QApplication> ownApplication;

QList<QPointer<QScreen>> examinedScreens;

// The installed icon theme's icon, else the renderings built into the
// program, which is all there is when it runs from the build tree.
QIcon ProgramIcon() {
  QIcon builtIn;
  QDirIterator files(QStringLiteral(":/" VELMORA_APP_ID), QDir::Files, QDirIterator::Subdirectories);
  while (files.hasNext()) builtIn.addFile(files.next());
  return QIcon::fromTheme(QStringLiteral(VELMORA_APP_ID), builtIn);
}

}  // namespace

bool InitToolkit() {
  if (!QApplication::instance()) ownApplication = std::make_unique<QApplication>(fixedArgc, fixedArgv);
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
  QApplication::setApplicationName(QStringLiteral("Velmora"));
  QGuiApplication::setDesktopFileName(QStringLiteral(VELMORA_APP_ID));
  QGuiApplication::setWindowIcon(ProgramIcon());
  // Only the program decides when it ends.
  QApplication::setQuitOnLastWindowClosed(false);
  SetLongWorkRunner(gui::KeepAliveWithWindows);
  gui::InstallAccessibility();
  gui::WatchDisplayProfiles();
  return true;
}

void CloseToolkit() {
  SetLongWorkRunner(nullptr);
  gui::StopWatchingDisplayProfiles();
  // No helper thread of the memory blocks outlives the toolkit.
  AwaitPreparedMemory();
  gui::CloseAllWindows();
  gui::ClearEvents();
  FreeAllImages();
  examinedScreens.clear();
  ownApplication.reset();
}

BusyCursor::BusyCursor() {
  if (QApplication::instance()) QApplication::setOverrideCursor(Qt::WaitCursor);
}

BusyCursor::~BusyCursor() {
  if (QApplication::instance()) QApplication::restoreOverrideCursor();
}

QScreen* gui::FirstDisplay() { return QGuiApplication::primaryScreen(); }

int ExamineDesktops() {
  examinedScreens.clear();
  // The first display is display 0, the others follow in Qt's order.
  QScreen* primary = gui::FirstDisplay();
  if (primary) examinedScreens.append(primary);
  for (QScreen* screen : QGuiApplication::screens())
    if (screen != primary) examinedScreens.append(screen);
  return static_cast<int>(examinedScreens.size());
}

int DesktopWidth(int display) {
  if (display < 0 || display >= examinedScreens.size() || !examinedScreens[display]) return 0;
  // The whole screen, panels and docks included, not the work area.
  return examinedScreens[display]->geometry().width();
}

int DesktopHeight(int display) {
  if (display < 0 || display >= examinedScreens.size() || !examinedScreens[display]) return 0;
  return examinedScreens[display]->geometry().height();
}

}  // namespace platform
