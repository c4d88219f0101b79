#include <gtest/gtest.h>

#include "tests/random_image.h"
#include "tests/round_trip.h"

namespace {

using namespace testing_support;

TEST(RoundTripProperty, GeneratedImages) {
  int applicable = 0;
  for (std::uint32_t seed = 0; seed < 300; ++seed) {
    const RoundTrip result = check_round_trip(random_image(seed));
    EXPECT_EQ(result.problem, "") << "seed " << seed;
    applicable += result.applicable;
  }
  // The generator must mostly make images the property speaks of.
  EXPECT_GT(applicable, 240);
}

}  // namespace
