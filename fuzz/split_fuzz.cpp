// Fuzz target: the splitter on an arbitrary image, and the round-trip
// property on every image it applies to. Each run works in a scratch folder
// of its own under the temporary directory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string image(reinterpret_cast<const char*>(data), size);
  const testing_support::RoundTrip result = testing_support::check_round_trip(image);
  if (!result.problem.empty()) {
    std::fprintf(stderr, "round trip broken: %s\n", result.problem.c_str());
    std::abort();
  }
  return 0;
}
