/*
 * Watches another program's window from outside, as a separate X client, to tell whether that
 * program still handles its events. It pings the window as a window manager would, covers and
 * uncovers it to see whether it repaints, and plays the source of a drag and drop. All of this
 * shares one display connection, and each wait discards the events it does not want, so the calls
 * must run one after another. They also need the connection to have opened, which callers check
 * first. Each wait has a time limit, so a stuck program gives a failed result instead of a hang.
 */
#include "desktop_probe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The window's pixels as the screen shows them; empty when unreadable.
std::vector<unsigned long> Snapshot(Display* display, Window window) {
  std::vector<unsigned long> pixels;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return pixels;
  XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) return pixels;
  // Read row by row in a fixed order, so two snapshots can be compared as plain vectors.
  for (int y = 0; y < attributes.height; ++y)
    for (int x = 0; x < attributes.width; ++x) pixels.push_back(XGetPixel(image, x, y));
  XDestroyImage(image);
  return pixels;
}

}  // namespace

DesktopProbe::DesktopProbe(unsigned long window) : window_(window) {
  display_ = XOpenDisplay(nullptr);
  if (!display_) return;
  root_ = DefaultRootWindow(display_);
  protocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
  ping_ = XInternAtom(display_, "_NET_WM_PING", False);
  // Clients send their answer to the root for those who watch its structure
  // or redirect its children (the window manager); this probe only watches.
  XSelectInput(display_, root_, StructureNotifyMask);
  // Waits until the server has taken the event selection, so that the answer to a first ping
  // cannot come before this client listens for it.
  XSync(display_, False);
}

DesktopProbe::~DesktopProbe() {
  // Closing the connection also makes the server destroy windows this client still has.
  if (display_) XCloseDisplay(display_);
}

// Returns the milliseconds until the answer, or -1 when none came in time. The program answers by
// sending the same message on to the root window, where the constructor's event selection picks it
// up.
long DesktopProbe::Ping(long timeoutMs) {
  // Each ping carries a new stamp, so a late answer to an earlier ping that timed out is not taken
  // for this one's.
  const long stamp = ++pings_ + 1000;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window_;
  event.xclient.message_type = protocols_;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(ping_);
  event.xclient.data.l[1] = stamp;
  event.xclient.data.l[2] = static_cast<long>(window_);
  const auto start = Clock::now();
  XSendEvent(display_, window_, False, NoEventMask, &event);
  XFlush(display_);
  const auto deadline = start + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    // Xlib may already have read events into its own queue, where poll cannot see them, so the
    // queue is emptied before sleeping on the socket.
    while (XPending(display_)) {
      XEvent reply;
      XNextEvent(display_, &reply);
      if (reply.type == ClientMessage && reply.xclient.message_type == protocols_ &&
          static_cast<Atom>(reply.xclient.data.l[0]) == ping_ && reply.xclient.data.l[1] == stamp)
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    }
    pollfd connection{ConnectionNumber(display_), POLLIN, 0};
    poll(&connection, 1, 20);
  }
  return -1;
}

// Compares the window before, during and after being covered by another. Success needs every pixel
// back as it was, so a window that changes by itself, say with a blinking cursor, may not match.
bool DesktopProbe::RepaintsWhenUncovered(long timeoutMs) {
  const std::vector<unsigned long> before = Snapshot(display_, window_);
  XWindowAttributes attributes;
  if (before.empty() || !XGetWindowAttributes(display_, window_, &attributes)) return false;
  int x = 0, y = 0;
  Window child;
  // Under a window manager the window usually sits inside a frame and its own x and y are relative
  // to that, so its origin is translated to root coordinates.
  XTranslateCoordinates(display_, window_, root_, 0, 0, &x, &y, &child);
  // Override-redirect: the window manager leaves it alone, no frame, no focus.
  XSetWindowAttributes cover{};
  cover.override_redirect = True;
  cover.background_pixel = 0xFF00FF;
  const Window covering =
      XCreateWindow(display_, root_, x, y, static_cast<unsigned>(attributes.width),
                    static_cast<unsigned>(attributes.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                    CWOverrideRedirect | CWBackPixel, &cover);
  XMapRaised(display_, covering);
  XSync(display_, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const bool covered = Snapshot(display_, window_) != before;
  XDestroyWindow(display_, covering);
  XSync(display_, False);
  if (!covered) return false;  // the cover never showed: nothing proved
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    if (Snapshot(display_, window_) == before) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Acts out the source side of the XDND protocol: enter, position, wait for the status, then drop
// or leave. True means the program accepted the position and reported the drop finished; a refusal
// or a timeout gives false.
bool DesktopProbe::DropUri(int x, int y, const std::string& uri) {
  Display* display = display_;
  const Atom selection = XInternAtom(display, "XdndSelection", False);
  const Atom uriList = XInternAtom(display, "text/uri-list", False);
  const Atom copy = XInternAtom(display, "XdndActionCopy", False);
  auto atom = [display](const char* name) { return XInternAtom(display, name, False); };
  // Never mapped: it only owns the selection and gives the program a window to answer to.
  const Window source = XCreateSimpleWindow(display, root_, 0, 0, 1, 1, 0, 0, 0);
  // Ownership is taken before the first message, since the program may ask for the data as soon as
  // the drag enters.
  XSetSelectionOwner(display, selection, source, CurrentTime);

  auto send = [&](const char* type, long l1, long l2, long l3, long l4) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = atom(type);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(source);
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(display, window_, False, NoEventMask, &event);
    XFlush(display);
  };
  // Answers the client's requests for the dragged data while waiting for
  // one of its messages; true when it came.
  auto await = [&](const char* type, long timeoutMs, XClientMessageEvent* out) {
    const Atom wanted = atom(type);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
      while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == SelectionRequest) {
          const XSelectionRequestEvent& request = event.xselectionrequest;
          XEvent reply{};
          reply.xselection.type = SelectionNotify;
          reply.xselection.requestor = request.requestor;
          reply.xselection.selection = request.selection;
          reply.xselection.target = request.target;
          reply.xselection.time = request.time;
          // A property of None tells the requestor the conversion was refused; it stays so for
          // targets other than the URI list.
          reply.xselection.property = None;
          if (request.target == uriList) {
            const std::string data = uri + "\r\n";
            // The data must be in the requestor's property before the notify goes out, as that
            // event tells it to read.
            XChangeProperty(display, request.requestor, request.property, uriList, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
            reply.xselection.property = request.property;
          }
          XSendEvent(display, request.requestor, False, NoEventMask, &reply);
          XFlush(display);
        } else if (event.type == ClientMessage && event.xclient.message_type == wanted) {
          if (out) *out = event.xclient;
          return true;
        }
      }
      pollfd connection{ConnectionNumber(display), POLLIN, 0};
      poll(&connection, 1, 10);
    }
    return false;
  };

  constexpr long Version = 5;
  // The protocol version goes in the top byte, 5 << 24. The low bit stays 0, meaning the offered
  // types are all in this message.
  send("XdndEnter", Version << 24, static_cast<long>(uriList), 0, 0);
  // Root coordinates share one value, x in the high 16 bits: (300, 200) gives 19661000.
  send("XdndPosition", 0, (long{x} << 16) | y, CurrentTime, static_cast<long>(copy));
  XClientMessageEvent status{};
  bool finished = false;
  // Bit 0 of the status says whether the program would take a drop at this point.
  if (await("XdndStatus", 2000, &status) && (status.data.l[1] & 1)) {
    send("XdndDrop", 0, CurrentTime, 0, 0);
    finished = await("XdndFinished", 2000, nullptr);
  } else {
    // Ends the drag without a drop, so the program does not go on treating it as hovering.
    send("XdndLeave", 0, 0, 0, 0);
  }
  XDestroyWindow(display, source);
  XSync(display, False);
  return finished;
}
