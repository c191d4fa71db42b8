#pragma once
// The choices that the command line makes before a run: the clamp of the blending weight, the
// channel count that follows from it, and the search dimensions that have a run instance.
// Pure functions, so that the mapping can be tested without running the tool.

// === Difference-of-Gaussians weight and channel count

// The clamped weight and the channel count it selects.
struct ChannelChoice {
  float dogWeight;  // the weight clamped into [0, 1]; NaN becomes 0
  int channels;     // 6 (colour and features blended) when 0 < dogWeight < 1, else 3
};

// First max(w, 0) with NaN going to 0, then min(that, 1).
inline ChannelChoice ChooseChannels(float dogWeight) {
  float w = dogWeight > 0.f ? dogWeight : 0.f;
  w = w < 1.f ? w : 1.f;
  return ChannelChoice{w, (w > 0.f && w < 1.f) ? 6 : 3};
}

// === Search dimension

// The search dimension used when `search` is below 1.
constexpr int DefaultSearchDimension = 1;

// Whether a run instance exists for this search dimension (1, 2, 4, 8, 16 or 32).
inline bool IsSupportedSearchDimension(int dim) {
  return dim == 1 || dim == 2 || dim == 4 || dim == 8 || dim == 16 || dim == 32;
}
