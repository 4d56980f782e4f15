// A filter run with the program up: the pass runs on the keep-alive worker
// while the GUI thread waits, and in row bands on threads of the worker's
// own. Small enough that Qt itself starts no threads, so that the
// ThreadSanitizer tree, which cannot see Qt's own locks, runs it clean.
#include <QTest>
#include <atomic>
#include <thread>
#include <vector>

#include "filters/catalogue.h"
#include "filters/colour_kernels.h"
#include "filters/pixel_buffer.h"
#include "platform/image.h"
#include "platform/test_seam.h"
#include "support/app_harness.h"

class LongWorkTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { QVERIFY(harness::Start()); }
  void cleanup() {
    platform::testing::SetLongWorkHook({});
    platform::testing::HoldBands(0);
    harness::Stop();
  }

  void filterRunsBesideTheWindowsInBands() {
    constexpr int Width = 301, Height = 97;
    std::vector<std::uint32_t> input(static_cast<std::size_t>(Width) * Height);
    std::uint32_t x = 99;
    for (auto& word : input) word = x = x * 1664525u + 1013904223u;
    const ColourMatrix sepia = FilterMatrix(25);
    std::vector<std::uint32_t> expected = input;
    TransformPlain(expected.data(), expected.size(), MakeColourPlan(sepia));

    std::atomic<bool> elsewhere{false};
    const std::thread::id gui = std::this_thread::get_id();
    platform::testing::SetLongWorkHook([&] { elsewhere = std::this_thread::get_id() != gui; });
    for (const int bands : {1, 3}) {
      platform::testing::HoldBands(bands);
      elsewhere = false;
      std::vector<std::uint32_t> words = input;
      PixelBuffer buffer{words.data(), Width, Height, 32};
      const platform::ImageHandle image = ApplyFilter(&buffer, 25);
      QVERIFY(image != 0);
      QVERIFY(elsewhere);
      QVERIFY(words == expected);
      bool same = true;
      for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) same = same && harness::PixelAt(image, x, y) == expected[y * Width + x];
      QVERIFY(same);
      platform::FreeImage(image);
      QVERIFY(harness::Drain());
    }
  }
};

QTEST_MAIN(LongWorkTest)
#include "long_work_test.moc"
