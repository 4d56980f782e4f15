// Display profiles on X11. The session's colour daemon (the desktop's colour
// plugin for colord, or Argyll's dispwin) puts the monitor's
// ICC profile on the root window, as the X ICC Profiles convention says:
// `_ICC_PROFILE_<n>` for the n-th screen in the server's Xinerama order, in
// which the primary screen comes first, as it does in Qt's list of screens,
// and `_ICC_PROFILE` for the first screen and every screen without its own.
#include "platform/gui/display_profile.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <condition_variable>
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/colour/display_colour.h"
#include "platform/colour/screen_profile.h"
#include "platform/loader/screen_job.h"
#include "platform/test_seam.h"

namespace platform::gui {
namespace {

// xcb's replies are malloc'ed, and freed whatever happens to their bytes.
struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeReply>;

xcb_atom_t Intern(xcb_connection_t* connection, const std::string& name) {
  const ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The property's bytes, nothing when it is not set. At most one word more
// than the largest profile believed is fetched: a longer one arrives cut
// off, still over the limit, and is refused as too large without the rest
// ever crossing the connection. A property of 16- or 32-bit items is no
// profile, and arrives empty.
PublishedProfile ReadProfile(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t atom) {
  if (atom == XCB_ATOM_NONE) return std::nullopt;
  constexpr std::uint32_t Words = static_cast<std::uint32_t>(MaxProfileBytes / 4 + 1);
  const ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, root, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, Words), nullptr));
  if (!reply) return std::nullopt;
  PublishedProfile bytes;
  if (reply->type != XCB_ATOM_NONE) {
    bytes.emplace();
    if (reply->format == 8) {
      const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
      bytes->assign(data, data + xcb_get_property_value_length(reply.get()));
    }
  }
  return bytes;
}

using Bytes = std::vector<std::uint8_t>;
using Conversion = std::shared_ptr<const ColourConversion>;

std::mutex hookMutex;
std::function<void()> preparationHook;  // the tests' only

void RunPreparationHook() {
  const std::lock_guard<std::mutex> lock(hookMutex);
  if (preparationHook) preparationHook();
}

// One thread that turns published profiles into conversions, so that no
// screen's profile, however slow, holds up the windows: the GUI thread asks,
// goes on painting in sRGB, and is told when a conversion is ready. A new
// request replaces whatever still waits, and ends the preparation at hand
// unless that profile is still wanted (an ended one gives no result, so it
// is prepared afresh when published again).
class Preparations {
 public:
  // `done` runs on the preparing thread, once for every profile prepared.
  using Done = void (*)(Bytes profile, Conversion conversion);

  explicit Preparations(Done done) : done_(done), thread_([this] { run(); }) {}

  // Ends the loader of the profile at hand; what still waits is dropped.
  ~Preparations() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      waiting_.clear();
    }
    cancel_.Now();
    wake_.notify_one();
    thread_.join();
  }

  Preparations(const Preparations&) = delete;
  Preparations& operator=(const Preparations&) = delete;

  void request(std::vector<Bytes> wanted) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      waiting_.clear();
      bool currentWanted = false;
      for (Bytes& profile : wanted) {
        if (busy_ && profile == current_) currentWanted = true;
        else waiting_.push_back(std::move(profile));
      }
      if (busy_ && !currentWanted) cancel_.Interrupt();
    }
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !waiting_.empty(); });
      if (stop_) return;
      current_ = std::move(waiting_.front());
      waiting_.pop_front();
      busy_ = true;
      cancel_.Reset();
      lock.unlock();
      RunPreparationHook();
      Conversion conversion = PreparedScreenConversion(current_, &cancel_);
      if (!cancel_.Interrupted()) done_(current_, std::move(conversion));
      lock.lock();
      busy_ = false;
    }
  }

  Done done_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Bytes> waiting_;
  Bytes current_;  // read by request() only while busy_
  bool busy_ = false;
  bool stop_ = false;
  loader::screen::Cancel cancel_;
  std::thread thread_;  // last: started once the rest is made
};

class ProfileWatch : public QAbstractNativeEventFilter {
 public:
  ProfileWatch(xcb_connection_t* connection, xcb_window_t root)
      : connection_(connection), root_(root), preparations_(Prepared) {
    // Property changes on the root window reach a client only when it asks
    // for them; Qt's own interest in the root window is kept.
    const ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, root_), nullptr));
    const std::uint32_t mask = (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
    everyScreen_ = Intern(connection_, "_ICC_PROFILE");
    reload();
  }

  Conversion conversionFor(const QScreen* screen) const {
    const auto found = conversions_.find(screen);
    return found == conversions_.end() ? nullptr : found->second;
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t" || !message) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
    const auto* notify = static_cast<const xcb_property_notify_event_t*>(message);
    if (notify->window == root_ && isProfile(notify->atom)) queueReload();
    return false;
  }

  // A daemon may set several screens' profiles in a row: they are read
  // once, after the events at hand.
  void queueReload() {
    if (reloadQueued_) return;
    reloadQueued_ = true;
    QMetaObject::invokeMethod(qApp, [] { ReloadDisplayProfiles(); }, Qt::QueuedConnection);
  }

  // Reads every screen's profile again. A screen whose profile was prepared
  // before gets its conversion at once; the others show sRGB values until
  // theirs is ready. Every shown picture is made again.
  void reload() {
    reloadQueued_ = false;
    conversions_.clear();
    chosen_.clear();
    try {
      const QList<QScreen*> screens = QGuiApplication::screens();
      while (perScreen_.size() < static_cast<std::size_t>(screens.size()))
        perScreen_.push_back(Intern(connection_, "_ICC_PROFILE_" + std::to_string(perScreen_.size())));
      const PublishedProfile everyScreen = ReadProfile(connection_, root_, everyScreen_);
      std::vector<Bytes> wanted;
      for (qsizetype n = 0; n < screens.size(); ++n) {
        // The screen's own wins wherever it is set, even when it cannot be used.
        PublishedProfile own = ReadProfile(connection_, root_, perScreen_[static_cast<std::size_t>(n)]);
        const PublishedProfile& counts = own ? own : everyScreen;
        if (!counts || counts->empty()) continue;
        if (const Known* known = find(*counts)) conversions_[screens[n]] = known->conversion;
        else if (std::find(wanted.begin(), wanted.end(), *counts) == wanted.end()) wanted.push_back(*counts);
        chosen_[screens[n]] = *counts;
      }
      preparations_.request(std::move(wanted));
    } catch (const std::bad_alloc&) {
      // No exception may cross Qt's event delivery: without memory for the
      // profiles, every screen shows the sRGB values as they are.
      conversions_.clear();
      chosen_.clear();
    }
    UpdateWindows();
  }

  static void ReloadDisplayProfiles();

 private:
  struct Known {
    Bytes profile;
    Conversion conversion;  // null for a profile that gives none
  };
  // Enough for a few screens and a daemon switching back and forth.
  static constexpr std::size_t MostKnown = 8;

  static void UpdateWindows() {
    for (QWidget* window : QApplication::topLevelWidgets()) window->update();
  }

  // On the preparing thread: the result goes to the GUI thread, which may
  // have stopped watching, or be watching again, by the time it arrives.
  static void Prepared(Bytes profile, Conversion conversion);

  void arrived(Bytes profile, Conversion conversion) {
    bool shown = false;
    try {
      for (auto& [screen, counts] : chosen_)
        if (counts == profile) conversions_[screen] = conversion, shown = true;
      if (!find(profile)) {
        if (known_.size() == MostKnown) known_.erase(known_.begin());
        known_.push_back({std::move(profile), std::move(conversion)});
      }
    } catch (const std::bad_alloc&) {
      // Not kept for later: the profile is prepared again when next published.
    }
    if (shown) UpdateWindows();
  }

  const Known* find(const Bytes& profile) const {
    for (const Known& known : known_)
      if (known.profile == profile) return &known;
    return nullptr;
  }

  bool isProfile(xcb_atom_t atom) const {
    if (atom == everyScreen_) return true;
    for (xcb_atom_t own : perScreen_)
      if (atom == own) return true;
    return false;
  }

  xcb_connection_t* connection_;
  xcb_window_t root_;
  xcb_atom_t everyScreen_ = XCB_ATOM_NONE;
  std::vector<xcb_atom_t> perScreen_;
  std::map<const QScreen*, Conversion> conversions_;
  std::map<const QScreen*, Bytes> chosen_;  // the profile that counts, for screens with one
  std::vector<Known> known_;                // oldest first
  bool reloadQueued_ = false;
  Preparations preparations_;  // last: stopped before the rest goes
};

std::unique_ptr<ProfileWatch> watch;

void ProfileWatch::ReloadDisplayProfiles() {
  if (watch) watch->reload();
}

void ProfileWatch::Prepared(Bytes profile, Conversion conversion) {
  try {
    QMetaObject::invokeMethod(
        qApp,
        [profile = std::move(profile), conversion = std::move(conversion)]() mutable {
          if (watch) watch->arrived(std::move(profile), std::move(conversion));
        },
        Qt::QueuedConnection);
  } catch (const std::bad_alloc&) {
    // Without memory to say so, that screen keeps showing sRGB values.
  }
}

// The root window of the screen the connection was opened for.
xcb_window_t RootWindow(xcb_connection_t* connection) {
  char* host = nullptr;
  int display = 0, number = 0;
  if (!xcb_parse_display(nullptr, &host, &display, &number)) number = 0;
  std::free(host);
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (; screens.rem; --number, xcb_screen_next(&screens))
    if (number == 0) return screens.data->root;
  return XCB_WINDOW_NONE;
}

}  // namespace

void WatchDisplayProfiles() {
  StopWatchingDisplayProfiles();
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection) return;
  const xcb_window_t root = RootWindow(connection);
  if (root == XCB_WINDOW_NONE) return;
  try {
    watch = std::make_unique<ProfileWatch>(connection, root);
  } catch (const std::exception&) {
    // Without memory or a thread to prepare profiles with, pictures are
    // shown as they are.
    watch.reset();
    return;
  }
  qGuiApp->installNativeEventFilter(watch.get());
  // A screen that comes or goes, or another primary screen, changes the
  // numbers of the others.
  constexpr const char* Connected = "velmoraScreensRenumberProfiles";
  if (qGuiApp->property(Connected).toBool()) return;
  qGuiApp->setProperty(Connected, true);
  const auto renumbered = [] {
    if (watch) watch->queueReload();
  };
  QObject::connect(qGuiApp, &QGuiApplication::screenAdded, qGuiApp, renumbered);
  QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, qGuiApp, renumbered);
  QObject::connect(qGuiApp, &QGuiApplication::primaryScreenChanged, qGuiApp, renumbered);
}

void StopWatchingDisplayProfiles() {
  if (!watch) return;
  if (qGuiApp) qGuiApp->removeNativeEventFilter(watch.get());
  watch.reset();
}

std::shared_ptr<const ColourConversion> DisplayConversionFor(const QScreen* screen) {
  return watch ? watch->conversionFor(screen) : nullptr;
}

const QImage& DisplayCopy::of(const QImage& picture, const QWidget* widget) {
  std::shared_ptr<const ColourConversion> conversion = DisplayConversionFor(widget ? widget->screen() : nullptr);
  if (!conversion || picture.isNull() || picture.format() != QImage::Format_RGBA8888) {
    // Nothing to convert: the picture itself, bit for bit.
    copy_ = QImage();
    made_ = false;
    madeWith_.reset();
    return picture;
  }
  if (made_ && madeFrom_ == picture.cacheKey() && madeWith_ == conversion) return copy_.isNull() ? picture : copy_;
  made_ = true;
  madeFrom_ = picture.cacheKey();
  madeWith_ = conversion;
  copy_ = QImage();
  Picture converted = ConvertedForDisplay(*conversion, reinterpret_cast<const std::uint32_t*>(picture.constBits()),
                                          picture.width(), picture.height(),
                                          static_cast<std::size_t>(picture.bytesPerLine()) / 4);
  if (converted.pixels) {
    // The QImage owns the block from here on and frees it with the block's own deleter.
    std::uint32_t* block = converted.pixels.release();
    copy_ = QImage(
        reinterpret_cast<uchar*>(block), converted.width, converted.height, QImage::Format_RGBA8888,
        [](void* pixels) { PixelBlockDeleter()(static_cast<std::uint32_t*>(pixels)); }, block);
    if (copy_.isNull()) PixelBlockDeleter()(block);
  }
  // Without memory for the copy the picture is shown as it is.
  return copy_.isNull() ? picture : copy_;
}

}  // namespace platform::gui

namespace platform::testing {

void SetScreenPreparationHook(std::function<void()> hook) {
  const std::lock_guard<std::mutex> lock(gui::hookMutex);
  gui::preparationHook = std::move(hook);
}

}  // namespace platform::testing
