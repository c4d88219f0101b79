// The round-trip property: for an image whose sides' walked content fits in
// 65500 bytes each, split, merge, split again gives the same manifest and the
// same data files as the first split, and merging that again gives the same
// image bytes.
#pragma once

#include <string>

namespace testing_support {

struct RoundTrip {
  bool applicable = false;  // the first split succeeded and every side fits
  std::string problem;      // empty when the property holds
};

// Runs the programs on file systems in memory.
RoundTrip check_round_trip(const std::string& image);

}  // namespace testing_support
