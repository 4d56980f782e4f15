// Turning a picture decoded in stored order upright, as the Orientation
// value of TIFF and Exif (tag 274) asks: 1 row 0 at the top and column 0 at
// the left (as stored), 2 mirrored, 3 turned half round, 4 upside down, and
// 5 to 8 the four with rows and columns exchanged, whose upright picture has
// width and height swapped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pictures/picture.h"

namespace platform {

// Anything outside 1..8 is taken as 1: a damaged tag leaves the picture as
// stored rather than failing it.
inline int ValidOrientation(int orientation) { return orientation >= 1 && orientation <= 8 ? orientation : 1; }

inline bool OrientationSwapsSides(int orientation) { return ValidOrientation(orientation) >= 5; }

// Copies stored rows, as a decoder produces them, straight to their places
// in the upright picture, so that decoding and turning take one pass.
class UprightPlacer {
 public:
  // `upright` holds the upright picture: storedHeight x storedWidth words
  // for orientations 5 to 8, storedWidth x storedHeight otherwise.
  UprightPlacer(int storedWidth, int storedHeight, int orientation, std::uint32_t* upright);

  // Places `count` stored rows starting at stored row `first`; the rows lie
  // `pitch` words apart from `rows` on.
  void Place(const std::uint32_t* rows, std::ptrdiff_t pitch, int first, int count) const;

 private:
  std::uint32_t* origin_;  // where stored pixel (0, 0) goes
  std::ptrdiff_t across_;  // step in the upright picture for one stored column
  std::ptrdiff_t down_;    // step for one stored row
  int width_;
};

// Turns a picture decoded in stored order upright. Orientations 2 to 4 work
// in place; 5 to 8 copy into a new block and free the old one, so a second
// block of the picture's size exists for that one pass. False, with the
// picture as it was, only when that block cannot be had.
bool OrientPicture(Picture& picture, int orientation);

}  // namespace platform
