#include "preview/fit.h"

#include <cmath>

namespace {

// The factors are single-precision on purpose: they are part of the sizing
// rule, and double factors would move some sides by a pixel. The product is
// exact in double (a 15-bit side times a 24-bit mantissa), so the only
// rounding left is the last one, to nearest with halves to even.
int ScaledSide(int side, float scale) {
  const double product = static_cast<double>(side) * static_cast<double>(scale);
  const int rounded = static_cast<int>(std::nearbyint(product));
  // A very elongated picture would otherwise get an empty side, which no
  // image can have; one pixel keeps it showable.
  return rounded < 1 ? 1 : rounded;
}

FitSize Scaled(int width, int height, float scale) {
  return {ScaledSide(width, scale), ScaledSide(height, scale)};
}

}  // namespace

FitSize FitPreview(int width, int height) {
  if (width < 1 || height < 1) return {0, 0};
  const float fx = static_cast<float>(PreviewAreaWidth) / static_cast<float>(width);
  const float fy = static_cast<float>(PreviewAreaHeight) / static_cast<float>(height);
  return Scaled(width, height, fy < fx ? fy : fx);
}

FitSize FitViewer(int width, int height, int areaWidth, int areaHeight) {
  if (width < 1 || height < 1) return {0, 0};
  const float fx = static_cast<float>(areaWidth) / static_cast<float>(width);
  const float fy = static_cast<float>(areaHeight) / static_cast<float>(height);
  return Scaled(width, height, fy <= fx ? fy : fx);
}

int CentreOffset(int area, int size) {
  // Floor, not truncation, so that a picture wider than its area would still
  // keep the odd pixel on the same side.
  const long long spare = static_cast<long long>(area) - size;
  return static_cast<int>(spare >= 0 ? spare / 2 : -((-spare + 1) / 2));
}

int DeviceSide(int side, double ratio) {
  // A ratio that is no number or not above 0 (a display that reports none)
  // counts as 1: the picture then has one pixel per unit, as everywhere else.
  if (!(ratio > 0.0)) ratio = 1.0;
  const double product = static_cast<double>(side) * ratio;
  // No image can be that large (resizing to it fails and the caller falls
  // back); the cut only keeps the conversion to int defined.
  if (product >= 1e9) return 1000000000;
  const int rounded = static_cast<int>(std::nearbyint(product));
  return rounded < 1 ? 1 : rounded;
}

int DeviceSideAt(int start, int side, double ratio) {
  const int pixels = DeviceSide(side, ratio);
  if (!(ratio > 0.0)) return pixels;
  const double first = static_cast<double>(start) * ratio;
  const double last = (static_cast<double>(start) + side) * ratio;
  // As in DeviceSide: sizes beyond any image only keep the arithmetic defined.
  if (std::abs(first) >= 1e9 || std::abs(last) >= 1e9) return pixels;
  const double between = std::floor(last + 0.5) - std::floor(first + 0.5);
  if (between >= pixels) return pixels;
  return between < 1.0 ? 1 : static_cast<int>(between);
}
