// What a window manager does to a client, from an X connection of its own:
// ping it, cover it and uncover it. Kept apart from Qt and the program's
// headers, whose names Xlib's macros would clash with.
#pragma once

#include <string>

struct _XDisplay;

class DesktopProbe {
 public:
  // window: the client's own X window (not the manager's frame).
  explicit DesktopProbe(unsigned long window);
  ~DesktopProbe();
  DesktopProbe(const DesktopProbe&) = delete;
  DesktopProbe& operator=(const DesktopProbe&) = delete;

  bool ok() const { return display_ != nullptr; }

  // Sends a _NET_WM_PING, whose answer comes back to the root window.
  // Milliseconds until it came, or -1 when none came within `timeoutMs`.
  long Ping(long timeoutMs);

  // Lays a magenta window over the client and takes it away again; true when
  // the client has drawn itself back as it was within `timeoutMs`.
  bool RepaintsWhenUncovered(long timeoutMs);

  // Drags a file:// URI over the client at (x, y) on the screen and drops it
  // there, as a file manager does (XDND); true once the client has said it
  // finished with the drop.
  bool DropUri(int x, int y, const std::string& uri);

 private:
  _XDisplay* display_ = nullptr;
  unsigned long window_ = 0;
  unsigned long root_ = 0;
  unsigned long protocols_ = 0;
  unsigned long ping_ = 0;
  long pings_ = 0;
};
