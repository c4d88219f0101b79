// Deterministic random disk images for property tests, fuzz seeds and the
// benchmark: headers or none, hidden files, file amounts of 0 and too large,
// size-0 files, raw CR/LF/control bytes, one-digit fields of 16 or more,
// junk after the last file, and cut-short last sides.
#pragma once

#include <cstdint>
#include <string>

namespace testing_support {

std::string random_image(std::uint32_t seed);

}  // namespace testing_support
