// The benchmark's image: headered, 150 sides, each filled to about 64 KB with
// files of random sizes from 0 to 3000 bytes (about 6,400 files in all), and
// a hidden file on every third side. Deterministic.
#pragma once

#include <string>

namespace bench {

std::string make_bench_image();

}  // namespace bench
