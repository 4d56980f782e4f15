// Every byte of a BMP or TGA file counts: each shorter copy of every layout
// in the two decoders' tables is refused, except for a last row's padding,
// which some writers leave out.
#include <gtest/gtest.h>

#include "bmp_tga_test_support.h"

namespace {

using namespace bmp_tga_test;

TEST(BmpTgaDecoders, RefuseEveryTruncation) {
  std::vector<TruncationCase> cases = BmpTruncationCases();
  for (TruncationCase& c : TgaTruncationCases()) cases.push_back(std::move(c));
  for (const TruncationCase& c : cases) {
    SCOPED_TRACE(std::string(c.decoder->name) + ": " + c.name);
    for (std::size_t n = 0; n < c.file.size(); ++n) {
      const bool decoded = DecodeWith(*c.decoder, c.file.data(), n).has_value();
      EXPECT_EQ(decoded, n >= c.file.size() - c.optionalTail) << n << " of " << c.file.size() << " bytes";
    }
  }
}

}  // namespace
