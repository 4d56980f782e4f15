// Where a picture goes when it is fitted into an area with its aspect ratio
// kept: the preview's 320 x 240 box and the full-size viewer's display. All
// sizes are in the program's units; DeviceSide says how many pixels of a
// high-density display stand behind them.
#pragma once

inline constexpr int PreviewAreaWidth = 320;
inline constexpr int PreviewAreaHeight = 240;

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
