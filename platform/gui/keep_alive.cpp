// Long work with the windows kept alive.
//
// The work runs on a thread of its own while the GUI thread waits in an
// event loop that takes only what is not the user's input: the desktop's
// pings, exposes and repaints, timers. Qt keeps the held-back input in its
// own queue, in arrival order, and hands it out at the next ordinary turn of
// the loop, so every click, key and close request made meanwhile reaches the
// program afterwards exactly as if the program had simply been slow.
// Drops are the exception: they arrive as drag-and-drop messages, not as
// input, and the dropped file list can only be read while the drop lasts.
// Taking one then would put it ahead of the clicks held back before it, so
// the preview refuses drops while work runs (KeepingAlive) and the desktop
// shows that the drop did not take. A close request on Wayland is the other:
// Qt 6.4 turns the compositor's request into a close at once; the main
// window only queues it, so it ends the program after the work, ahead of any
// input Qt held back.
//
// The worker ends the wait without allocating anything: it sets a flag and
// wakes the GUI thread's event dispatcher, so running out of memory at the
// end of the work cannot take the program down.
//
// Chosen over pausing between slices of the work: the decoders, the PNG
// encoder and the scaling are single library calls that could only stop
// every 100 ms if each were cut up inside, and none of them needs the GUI
// thread. What keeps this safe: the work touches no widget and no drawing
// context, the GUI thread runs none of the program's code while it waits but
// the preview's refusal of drops and the queueing of a close (Qt repaints
// from the gadgets' own copies of their pictures, never from the image
// store), and the memory blocks the work allocates and frees are under their
// own lock. Timers do fire while it waits; the program sets none.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <atomic>
#include <thread>

#include "platform/gui/keep_alive.h"
#include "platform/long_work.h"
#include "platform/test_seam.h"

namespace platform {
namespace {

std::function<void()> longWorkHook;
bool keepingAlive = false;

void RunWork(const std::function<void()>& work, const std::function<void()>& hook) {
  // Nothing may leave a thread by an exception; work that fails says so in
  // the results it leaves behind.
  try {
    work();
  } catch (...) {
  }
  if (hook) hook();
}

}  // namespace

void testing::SetLongWorkHook(std::function<void()> hook) { longWorkHook = std::move(hook); }

bool testing::LongWorkRunning() { return gui::KeepingAlive(); }

bool gui::KeepingAlive() {
  const QCoreApplication* application = QCoreApplication::instance();
  return application && QThread::currentThread() == application->thread() && keepingAlive;
}

void gui::KeepAliveWithWindows(const std::function<void()>& work) {
  const std::function<void()> hook = longWorkHook;
  QCoreApplication* application = QCoreApplication::instance();
  // Without the toolkit there is no window to keep alive, and inside other
  // work (or off the GUI thread) someone already keeps them alive. The flag
  // belongs to the GUI thread: the thread is asked first.
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  if (!application || QThread::currentThread() != application->thread() || keepingAlive || !dispatcher) {
    RunWork(work, hook);
    return;
  }

  // The worker cannot quit the loop without allocating (a queued call is an
  // allocation); it raises the flag and wakes the dispatcher, which looks at
  // the flag here each time before it would wait again.
  std::atomic<bool> done{false};
  QEventLoop waiting;
  const QMetaObject::Connection check =
      QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &waiting, [&] {
        if (done.load(std::memory_order_acquire)) waiting.quit();
      });
  std::thread worker;
  try {
    worker = std::thread([&] {
      RunWork(work, hook);
      done.store(true, std::memory_order_release);
      dispatcher->wakeUp();
    });
  } catch (...) {
    // No thread to be had (nor the memory to start one): the work runs here, with the windows unanswered
    // as before.
    QObject::disconnect(check);
    RunWork(work, hook);
    return;
  }
  keepingAlive = true;
  waiting.exec(QEventLoop::ExcludeUserInputEvents);
  keepingAlive = false;
  QObject::disconnect(check);
  // The input held back is handed out only when the dispatcher is woken; the
  // worker's wake-up may have been spent inside the wait, so wake it again
  // for the next ordinary turn of the loop.
  dispatcher->wakeUp();
  worker.join();
}

}  // namespace platform
