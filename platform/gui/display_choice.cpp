// Which of Qt's window-system platforms the program starts on.
//
// On a Wayland session the program is a native Wayland client: only there
// does the compositor hand it buffers at the output's own scale, where
// XWayland windows are drawn at scale 1 and stretched by most compositors.
// X11 (xcb) remains the fallback for a session whose compositor cannot be
// reached or where Qt's Wayland plugin is missing: Qt tries the names of the
// list in turn. A forwarded X display (on another host) is taken as the
// user's choice of X. A platform the user names in QT_QPA_PLATFORM is left
// alone.
#include <QByteArray>
#include <QtGlobal>
#include <cstddef>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/gui.h"

namespace platform {
namespace {

// Whether a listening stream socket answers at `path`; a leading '\0' names
// an abstract socket.
bool SocketAnswers(const std::string& path) {
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  const bool answered = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  close(fd);
  return answered;
}

// The session is a Wayland one when it names its compositor, or when only
// its type says so (the compositor then listens as "wayland-0", as Qt
// assumes too).
bool WaylandReachable() {
  if (!qEnvironmentVariableIsEmpty("WAYLAND_SOCKET")) return true;  // handed over already connected
  QByteArray name = qgetenv("WAYLAND_DISPLAY");
  if (name.isEmpty()) {
    if (qgetenv("XDG_SESSION_TYPE") != "wayland") return false;
    name = "wayland-0";
  }
  if (name.startsWith('/')) return SocketAnswers(name.toStdString());
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && SocketAnswers((runtime + '/' + name).toStdString());
}

// The host part of DISPLAY ("localhost" in "localhost:10.0"), and whether
// it names another machine: neither empty nor "unix", which both mean the
// local server's socket.
QByteArray DisplayHost(const QByteArray& display) {
  const qsizetype colon = display.lastIndexOf(':');
  return colon < 0 ? QByteArray() : display.left(colon);
}

bool OnAnotherHost(const QByteArray& display) {
  const QByteArray host = DisplayHost(display);
  return !host.isEmpty() && host != "unix";
}

// A local X server answers on its socket; a display on another host is
// taken on trust, so that no name lookup delays the start.
bool XReachable() {
  const QByteArray display = qgetenv("DISPLAY");
  const qsizetype colon = display.lastIndexOf(':');
  if (colon < 0) return false;
  if (OnAnotherHost(display)) return true;
  QByteArray number = display.mid(colon + 1);
  if (const qsizetype dot = number.indexOf('.'); dot >= 0) number.truncate(dot);
  if (number.isEmpty()) return false;
  const std::string socket = "/tmp/.X11-unix/X" + number.toStdString();
  return SocketAnswers('\0' + socket) || SocketAnswers(socket);
}

}  // namespace

bool ChooseDisplayPlatform() {
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return true;
  // A DISPLAY on another host is a forwarded one (ssh -X), which the user
  // asked for by logging in that way; tmux or screen attached over it keep
  // the local session's WAYLAND_DISPLAY, whose compositor still answers on
  // the far machine's own screen.
  if (OnAnotherHost(qgetenv("DISPLAY"))) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
  }
  const bool wayland = WaylandReachable();
  const bool x = XReachable();
  if (!wayland && !x) return false;
  qputenv("QT_QPA_PLATFORM", wayland ? "wayland;xcb" : "xcb");
  return true;
}

}  // namespace platform
