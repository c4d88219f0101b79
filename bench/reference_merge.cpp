// The least a merger must do, for the benchmark to measure against: read the
// manifest once, read every data file once (finding them by consecutive
// numbers, as the merger does), write the image once beside its name, sync
// it, rename it into place and sync the folder, as a merge that must never
// leave half an image does. Headers are left blank; no console, no checks.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "formats/data_file_name.h"
#include "formats/image_layout.h"
#include "formats/manifest_layout.h"

using namespace formats;

namespace {
bool read_whole(const std::string& name, std::vector<char>& bytes) {
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) return false;
  std::setvbuf(file, nullptr, _IONBF, 0);
  std::fseek(file, 0, SEEK_END);
  bytes.resize(static_cast<std::size_t>(std::ftell(file)));
  std::fseek(file, 0, SEEK_SET);
  const bool whole = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
  std::fclose(file);
  return whole;
}
}  // namespace

int main() {
  std::string name;
  std::cin >> name;
  std::vector<char> manifest;
  if (!read_whole(std::string(kManifestName), manifest) || manifest.size() <= kHeaderLinePos) return 1;
  const unsigned sides = static_cast<unsigned char>(manifest[kSideCountPos]);
  std::vector<char> image(manifest[kHeaderLinePos] == 'H' ? kImageHeaderSize : 0);
  image.reserve(image.size() + sides * kSideSize);
  std::vector<char> data;
  for (unsigned n = 0; n < sides; ++n) {
    const std::size_t side = image.size();
    image.resize(side + kFirstFileHeader);
    for (unsigned k = 0; k < kMaxFilesPerSide; ++k) {
      if (!read_whole(data_file_name(static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(kFirstSideLetter + n)), data)) break;
      image.resize(image.size() + kContentsOffset);
      image.insert(image.end(), data.begin(), data.end());
    }
    if (image.size() - side < kSideSize) image.resize(side + kSideSize);
  }
  const std::string staging = name + ".tmp";
  std::FILE* out = std::fopen(staging.c_str(), "wb");
  if (out == nullptr) return 1;
  const bool written = std::fwrite(image.data(), 1, image.size(), out) == image.size() && std::fflush(out) == 0 &&
                       fsync(fileno(out)) == 0;
  if (std::fclose(out) != 0 || !written || std::rename(staging.c_str(), name.c_str()) != 0) return 1;
  const int folder = open(".", O_RDONLY | O_DIRECTORY);
  const bool synced = folder >= 0 && fsync(folder) == 0;
  if (folder >= 0) close(folder);
  return synced ? 0 : 1;
}
