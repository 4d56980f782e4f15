// Where a picture goes when it is fitted into an area with its aspect ratio
// kept: the preview's 320 x 240 box and the full-size viewer's display. All
// sizes are in the program's units; DeviceSide says how many pixels of a
// high-density display stand behind them.
#pragma once

inline constexpr int PreviewAreaWidth = 320;
inline constexpr int PreviewAreaHeight = 240;
// Where the preview's picture starts in the main window: inside the 2-unit
// border of the gadget that the main window places at (10, 10).
inline constexpr int PreviewPictureX = 12;
inline constexpr int PreviewPictureY = 12;

struct FitSize {
  int width;
  int height;
};

// The size of a width x height picture fitted into the preview area.
FitSize FitPreview(int width, int height);

// The size of a width x height picture fitted into an area of
// areaWidth x areaHeight (the viewer's display).
FitSize FitViewer(int width, int height, int areaWidth, int areaHeight);

// Where a side of `size` starts when centred in `area`: any odd pixel left
// over goes after the picture.
int CentreOffset(int area, int size);

// The device pixels behind `side` units on a display with `ratio` device
// pixels per unit (1 on an ordinary display, 2 on most high-density ones):
// side * ratio to the nearest whole number, halves to even, never below 1.
int DeviceSide(int side, double ratio);

// DeviceSide for a side that starts `start` units into its window, cut to
// the whole pixels between its two edges where it would spill past them.
// The toolkit clips drawing to a gadget with each edge rounded to the
// nearest pixel, halves up; at a fractional ratio the product can be a pixel
// more than that (897 units from 1 at 1.5 cover 1.5 to 1347: 1345 whole
// pixels, where 1345.5 goes to the even 1346), and a picture that size would
// lose its last row. On whole ratios, and wherever the product fits, the
// same as DeviceSide.
int DeviceSideAt(int start, int side, double ratio);
