// The profiles that an X11 session's colour daemon publishes for its screens
// (`_ICC_PROFILE_<n>` for the n-th screen, `_ICC_PROFILE` for every screen
// without one, on the root window), watched while the toolkit runs, and the
// copy of a picture that a screen shows. On other window systems, and where
// nothing is published, pictures are shown as they are.
#pragma once

#include <QImage>
#include <memory>

class QScreen;
class QWidget;

namespace platform {
class ColourConversion;
}

namespace platform::gui {

// Reads the published profiles and starts watching the root window for
// changes; a change remakes every picture shown. The toolkit calls these
// when it starts and ends.
void WatchDisplayProfiles();
void StopWatchingDisplayProfiles();

// The conversion for pictures shown on `screen`, null for none.
std::shared_ptr<const ColourConversion> DisplayConversionFor(const QScreen* screen);

// What a widget paints for an sRGB picture: the picture itself, or a copy
// converted for the screen the widget is on, made again when that screen or
// its profile changes.
class DisplayCopy {
 public:
  const QImage& of(const QImage& picture, const QWidget* widget);

 private:
  QImage copy_;
  bool made_ = false;
  qint64 madeFrom_ = 0;  // the picture's cacheKey
  std::shared_ptr<const ColourConversion> madeWith_;
};

}  // namespace platform::gui
