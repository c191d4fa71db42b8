/*
 * Checks how a DoG weight is clamped and turned into a channel count, and which search dimensions
 * are accepted.
 */
#include "app/Dispatch.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(Dispatch, DogWeightClampAndChannelCount) {
  struct Case {
    float dogWeight, stored;
    int channels;
  };
  // Six channels need a weight strictly between 0 and 1, however small: 1e-7 gets 6, while 2 is
  // stored as 1 and gets 3. NaN is stored as 0.
  const Case cases[] = {
      {-1.f, 0.f, 3}, {0.f, 0.f, 3}, {std::numeric_limits<float>::quiet_NaN(), 0.f, 3},
      {0.5f, 0.5f, 6}, {1.f, 1.f, 3}, {2.f, 1.f, 3},
      {1e-7f, 1e-7f, 6}, {std::numeric_limits<float>::infinity(), 1.f, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dogWeight);
    const ChannelChoice choice = ChooseChannels(c.dogWeight);
    EXPECT_EQ(choice.dogWeight, c.stored);
    EXPECT_EQ(choice.channels, c.channels);
  }
}

TEST(Dispatch, SupportedSearchDimensionsArePowersOfTwoUpTo32) {
  for (int dim = -4; dim <= 70; dim++) {
    const bool expected = dim == 1 || dim == 2 || dim == 4 || dim == 8 || dim == 16 || dim == 32;
    EXPECT_EQ(IsSupportedSearchDimension(dim), expected) << dim;
  }
}

}  // namespace
