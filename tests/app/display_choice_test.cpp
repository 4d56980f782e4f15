// Which window system the program starts on, from the session's variables
// and the sockets that listen, as one table. The sockets are made here: a
// compositor's in a temporary runtime folder, an X server's as the abstract
// socket a local server listens on, under a display number nobody uses.
#include <QTemporaryDir>
#include <QTest>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gui.h"

namespace {

// A stream socket bound to `path` (a leading '\0' makes it abstract); it
// listens, or is closed at once, leaving a stale socket file behind.
int MakeSocket(const std::string& path, bool listening) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || (listening && listen(fd, 1) != 0)) {
    if (fd >= 0) close(fd);
    return -1;
  }
  if (!listening) {
    close(fd);
    return 0;
  }
  return fd;
}

const char* const Variables[] = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE", "WAYLAND_SOCKET",
                                 "QT_QPA_PLATFORM"};

}  // namespace

class DisplayChoiceTest : public QObject {
  Q_OBJECT

 private slots:
  void choosesThePlatform_data() {
    for (const char* variable : Variables) QTest::addColumn<QString>(variable);
    // "wayland": $RUNTIME/wayland-0 listens; "stale": it is a socket file
    // nobody listens on; "x": the local X server's abstract socket listens.
    QTest::addColumn<QString>("listening");
    // The platform list chosen; "" when the program would find no display.
    QTest::addColumn<QString>("platforms");
    const QString none;
    QTest::newRow("forwarded display, live Wayland socket")
        << "localhost:10.0" << "wayland-0" << "$RUNTIME" << "wayland" << none << none << "wayland" << "xcb";
    QTest::newRow("unix:N with only the abstract X socket")
        << "unix:$X" << none << none << none << none << none << "x" << "xcb";
    QTest::newRow("absolute WAYLAND_DISPLAY, no runtime folder")
        << none << "$RUNTIME/wayland-0" << none << none << none << none << "wayland" << "wayland;xcb";
    QTest::newRow("a stale socket file that does not answer")
        << ":$X.0" << "wayland-0" << "$RUNTIME" << "wayland" << none << none << "stale x" << "xcb";
    QTest::newRow("no display at all") << none << none << none << none << none << none << "" << "";
    QTest::newRow("a local X display and a live compositor")
        << ":$X" << "wayland-0" << "$RUNTIME" << none << none << none << "wayland x" << "wayland;xcb";
    QTest::newRow("only the session type says Wayland")
        << none << none << "$RUNTIME" << "wayland" << none << none << "wayland" << "wayland;xcb";
    QTest::newRow("a Wayland connection handed over") << none << none << none << none << "3" << none << "" << "wayland;xcb";
    QTest::newRow("QT_QPA_PLATFORM wins over a forwarded display")
        << "localhost:10.0" << none << none << none << none << "wayland" << "" << "wayland";
  }

  void choosesThePlatform() {
    QFETCH(QString, listening);
    QFETCH(QString, platforms);
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    // A display number with no X server on it, by either socket.
    int number = 7000 + static_cast<int>(getpid() % 2000);
    while (access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0) ++number;
    std::vector<int> sockets;
    const std::string wayland = runtime.path().toStdString() + "/wayland-0";
    if (listening.contains("wayland")) sockets.push_back(MakeSocket(wayland, true));
    if (listening.contains("stale")) QCOMPARE(MakeSocket(wayland, false), 0);
    if (listening.contains("x")) sockets.push_back(MakeSocket(std::string(1, '\0') + "/tmp/.X11-unix/X" + std::to_string(number), true));
    for (const int fd : sockets) QVERIFY(fd >= 0);

    for (const char* variable : Variables) {
      QString value = *static_cast<const QString*>(QTest::qData(variable, qMetaTypeId<QString>()));
      value.replace("$RUNTIME", runtime.path()).replace("$X", QString::number(number));
      if (value.isEmpty())
        unsetenv(variable);
      else
        setenv(variable, value.toLocal8Bit().constData(), 1);
    }
    const bool found = platform::ChooseDisplayPlatform();
    const QString chosen = QString::fromLocal8Bit(qgetenv("QT_QPA_PLATFORM"));
    for (const int fd : sockets) close(fd);
    for (const char* variable : Variables) unsetenv(variable);
    QCOMPARE(found, !platforms.isEmpty());
    QCOMPARE(chosen, platforms);
  }
};

QTEST_APPLESS_MAIN(DisplayChoiceTest)
#include "display_choice_test.moc"
