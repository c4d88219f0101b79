// The floor a merge is measured against: the least work any merger that
// never leaves half an image must do, written as plainly as C allows. The
// manifest is read once; for each data file, found by consecutive numbers as
// the merger finds them, one open, one read straight into its place in a
// side-sized buffer and one close (the failed open of the number after the
// last ends the side); each side is written once, zero fill included, to a
// file beside the image's name; then one sync of that file, the rename into
// place and the folder's sync. Headers are left blank; no console, no
// checks, no sizes looked up: a data file's length is what its read gives.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "formats/data_file_name.h"
#include "formats/image_layout.h"
#include "formats/manifest_layout.h"

using namespace formats;

int main() {
  std::string name;
  std::cin >> name;
  const int manifest_file = open(std::string(kManifestName).c_str(), O_RDONLY);
  if (manifest_file < 0) return 1;
  std::vector<char> manifest(1 << 20);
  const ssize_t manifest_size = read(manifest_file, manifest.data(), manifest.size());
  close(manifest_file);
  if (manifest_size <= static_cast<ssize_t>(kHeaderLinePos)) return 1;
  const unsigned sides = static_cast<unsigned char>(manifest[kSideCountPos]);

  const std::string staging = name + ".tmp";
  const int out = open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (out < 0) return 1;
  if (manifest[kHeaderLinePos] == 'H') {
    const char header[kImageHeaderSize] = {};
    if (write(out, header, sizeof header) != static_cast<ssize_t>(sizeof header)) return 1;
  }
  std::vector<char> side(kSideSize);
  for (unsigned n = 0; n < sides; ++n) {
    std::memset(side.data(), 0, side.size());
    std::size_t at = kFirstFileHeader;
    for (unsigned k = 0; k < kMaxFilesPerSide; ++k) {
      const std::string data_name =
          data_file_name(static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(kFirstSideLetter + n));
      const int data = open(data_name.c_str(), O_RDONLY);
      if (data < 0) break;
      at += kContentsOffset;
      const ssize_t got = read(data, side.data() + at, side.size() - at);
      close(data);
      if (got < 0) return 1;
      at += static_cast<std::size_t>(got);
    }
    if (write(out, side.data(), side.size()) != static_cast<ssize_t>(side.size())) return 1;
  }
  if (fsync(out) != 0 || close(out) != 0 || rename(staging.c_str(), name.c_str()) != 0) return 1;
  const int folder = open(".", O_RDONLY | O_DIRECTORY);
  const bool synced = folder >= 0 && fsync(folder) == 0;
  if (folder >= 0) close(folder);
  return synced ? 0 : 1;
}
