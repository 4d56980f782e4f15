#include "preview/fit.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct PreviewCase {
  int width, height;
  int fittedWidth, fittedHeight;
};

TEST(Fit, PreviewFitsInto320By240) {
  const PreviewCase cases[] = {
      {640, 480, 320, 240},
      {1000, 500, 320, 160},
      {100, 400, 60, 240},
      {1920, 1080, 320, 180},
      {16, 16, 240, 240},     // enlarged until a side reaches its limit
      {3, 1000, 1, 240},
      {320, 240, 320, 240},   // both factors exactly 1
      {4000, 3000, 320, 240}, // any 4:3 picture fills the area
      {640, 5, 320, 2},       // 2.5 rounds to the even 2
      {640, 7, 320, 4},       // 3.5 rounds to the even 4
      {4000, 5, 320, 1},      // 0.4 would be an empty side
      {5, 32767, 1, 240},
      {32767, 32767, 240, 240},
      {1, 1, 240, 240},
  };
  for (const auto& c : cases) {
    const auto fitted = FitPreview(c.width, c.height);
    EXPECT_EQ(fitted.width, c.fittedWidth) << c.width << "x" << c.height;
    EXPECT_EQ(fitted.height, c.fittedHeight) << c.width << "x" << c.height;
  }
}

TEST(Fit, FactorsAreSinglePrecision) {
  // Sides whose exact product is a half: the float factor lands just below
  // or just above it, where a double factor would round the other way.
  auto fitted = FitPreview(7, 224);  // 7 * 240/224 = 7.5
  EXPECT_EQ(fitted.width, 7);
  EXPECT_EQ(fitted.height, 240);
  fitted = FitPreview(11, 352);      // 11 * 240/352 = 7.5
  EXPECT_EQ(fitted.width, 8);
  EXPECT_EQ(fitted.height, 240);
  fitted = FitViewer(7, 56, 1440, 900);  // 7 * 900/56 = 112.5
  EXPECT_EQ(fitted.width, 112);
  EXPECT_EQ(fitted.height, 900);
  fitted = FitViewer(11, 88, 1440, 900);  // 11 * 900/88 = 112.5
  EXPECT_EQ(fitted.width, 113);
  EXPECT_EQ(fitted.height, 900);
}

struct ViewerCase {
  int width, height;
  int fittedWidth, fittedHeight;
  int x, y;
};

TEST(Fit, ViewerFitsAndCentresOnTheDisplay) {
  const ViewerCase cases[] = {
      {640, 480, 1200, 900, 120, 0},
      {1000, 500, 1440, 720, 0, 90},
      {100, 400, 225, 900, 607, 0},   // odd spare pixel goes to the right
      {16, 16, 900, 900, 270, 0},
      {3000, 2000, 1350, 900, 45, 0},
      {1920, 1080, 1440, 810, 0, 45},
      {1440, 900, 1440, 900, 0, 0},   // exactly the display: fx == fy == 1
      {2880, 1800, 1440, 900, 0, 0},  // fx == fy == 0.5
      {1, 2000, 1, 900, 719, 0},      // 0.45 would be an empty side
      {2000, 1, 1440, 1, 0, 449},
  };
  for (const auto& c : cases) {
    const auto fitted = FitViewer(c.width, c.height, 1440, 900);
    EXPECT_EQ(fitted.width, c.fittedWidth) << c.width << "x" << c.height;
    EXPECT_EQ(fitted.height, c.fittedHeight) << c.width << "x" << c.height;
    EXPECT_EQ(CentreOffset(1440, fitted.width), c.x) << c.width << "x" << c.height;
    EXPECT_EQ(CentreOffset(900, fitted.height), c.y) << c.width << "x" << c.height;
  }
}

TEST(Fit, ViewerOnOtherAreas) {
  // The area is the caller's: a portrait display and an odd-sized one.
  auto fitted = FitViewer(640, 480, 1080, 1920);
  EXPECT_EQ(fitted.width, 1080);
  EXPECT_EQ(fitted.height, 810);
  fitted = FitViewer(3, 3, 1001, 999);
  EXPECT_EQ(fitted.width, 999);
  EXPECT_EQ(fitted.height, 999);
  EXPECT_EQ(CentreOffset(1001, 999), 1);
}

TEST(Fit, DeviceSideRoundsHalvesToEvenAndNeverEmpties) {
  struct Case {
    int side;
    double ratio;
    int pixels;
  } cases[] = {
      {320, 1.0, 320}, {320, 1.25, 400}, {320, 1.5, 480}, {320, 2.0, 640},
      {7, 1.5, 10},    // 10.5 goes to the even 10
      {9, 1.5, 14},    // 13.5 goes to the even 14
      {1, 1.25, 1},    {1, 1.5, 2}, {1, 0.5, 1},  // a side never empties
      {240, 0.0, 240}, {240, -2.0, 240}, {240, std::nan(""), 240},  // no ratio: one pixel per unit
  };
  for (const Case& c : cases) EXPECT_EQ(DeviceSide(c.side, c.ratio), c.pixels) << c.side << " x " << c.ratio;
}

// What the toolkit's clip to a gadget leaves at a fractional ratio: the
// pixels between the rounded edges, where the product would be one more, so
// that a picture drawn from the rounded start loses no row.
TEST(Fit, DeviceSideAtKeepsThePictureInsideTheRoundedEdges) {
  struct Case {
    int start, side;
    double ratio;
    int pixels;
  } cases[] = {
      {12, 320, 1.5, 480},  {12, 240, 1.25, 300}, {12, 240, 1.75, 420},  // the preview's area
      {0, 1440, 1.5, 2160}, {45, 810, 2.0, 1620},                         // whole edges
      {1, 897, 1.5, 1345},   // 1.5 to 1347 holds 1345; the product 1345.5 goes to 1346
      {3, 894, 1.25, 1117},  // 3.75 to 1121.25: 4 to 1121; 1117.5 goes to 1118
      {1, 898, 1.75, 1571},  // 1.75 to 1573.25: 2 to 1573; 1571.5 goes to 1572
      {719, 1, 1.5, 1},      // 1078.5 to 1080: one pixel, not the product's 2
      {12, 7, 1.5, 10},      // 18 to 28.5 holds 11: the product's even 10 fits and stays
      {1, 897, 1.25, 1121},  // 1.25 to 1122.5 holds 1122: 1121.25 fits and stays
      {7, 240, 0.0, 240}, {7, 240, std::nan(""), 240},                    // no ratio: one pixel per unit
  };
  for (const Case& c : cases)
    EXPECT_EQ(DeviceSideAt(c.start, c.side, c.ratio), c.pixels) << c.side << " from " << c.start << " x " << c.ratio;
}

TEST(Fit, CentreOffsetRoundsDown) {
  EXPECT_EQ(CentreOffset(10, 10), 0);
  EXPECT_EQ(CentreOffset(10, 9), 0);
  EXPECT_EQ(CentreOffset(10, 7), 1);
  EXPECT_EQ(CentreOffset(1440, 225), 607);
}

}  // namespace
