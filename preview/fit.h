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

// The device pixels that a side of `side` units covers when it starts
// `start` units into its window: the whole pixels between its two edges,
// each edge rounded to the nearest pixel with halves up, as the toolkit
// rounds a gadget's edges when it clips drawing to the gadget. Never below
// 1; the same as DeviceSide wherever side * ratio is a whole number and the
// start lies on a pixel's edge (every whole ratio). At a fractional ratio a
// picture of exactly these pixels, drawn from the rounded start, fills the
// gadget's clip one to one: 897 units from 1 at 1.5 cover 1.5 to 1347,
// which holds 1345 whole pixels, not the product's 1346.
int DeviceSpan(int start, int side, double ratio);
