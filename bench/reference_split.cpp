// The floor a split is measured against: the least work any splitter that
// never loses the split before must do, written as plainly as C allows. The
// image is read once; every data file and the manifest (of the right size,
// contents aside) are each written with one create, one write and one close
// beside their names; one sync of the file system makes them durable; each
// is renamed into place, the manifest last; the folder is synced. No
// console, no checks, no lookups.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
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
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) return 1;
  std::setvbuf(file, nullptr, _IONBF, 0);
  std::fseek(file, 0, SEEK_END);
  std::vector<unsigned char> image(static_cast<std::size_t>(std::ftell(file)));
  std::fseek(file, 0, SEEK_SET);
  if (std::fread(image.data(), 1, image.size(), file) != image.size()) return 1;
  std::fclose(file);

  auto at = [&](std::size_t pos) -> unsigned { return pos < image.size() ? image[pos] : 0xFF; };
  const bool header = header_by_byte_above_40(image.empty() ? -1 : image[0]);
  std::vector<std::string> names;
  std::size_t manifest_size = first_side_record(header);
  for (std::uint8_t n = 0; side_start(n, header) < image.size(); ++n) {
    const std::size_t side = side_start(n, header);
    std::size_t block = side + kFirstFileHeader;
    unsigned files = 0;
    for (int left = static_cast<int>(at(side + kFileAmountOffset)); left > 0;) {
      const unsigned size = le16(static_cast<std::uint8_t>(at(block + kFileSizeOffset)),
                                 static_cast<std::uint8_t>(at(block + kFileSizeOffset + 1)));
      const std::string data_name = data_file_name(static_cast<std::uint8_t>(files), static_cast<std::uint8_t>(kFirstSideLetter + n));
      names.push_back(data_name);
      const int data = ::open((data_name + ".new").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (data < 0) return 1;
      const std::size_t from = std::min<std::size_t>(block + kContentsOffset, image.size());
      const std::size_t count = std::min<std::size_t>(size, image.size() - from);
      if (::write(data, image.data() + from, count) != static_cast<ssize_t>(count) || ::close(data) != 0) return 1;
      block = next_file_header(static_cast<std::uint32_t>(block), size);
      ++files;
      if (--left == 0 && at(block) == kFileHeaderCode) left = 1;
    }
    manifest_size += side_record_size(files);
  }
  const std::vector<char> manifest(manifest_size, ' ');
  const int out = ::open("filelist.txt.new", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0 || ::write(out, manifest.data(), manifest.size()) != static_cast<ssize_t>(manifest.size()) ||
      ::close(out) != 0)
    return 1;
  names.push_back("filelist.txt");
  const int folder = ::open(".", O_RDONLY | O_DIRECTORY);
  if (folder < 0 || ::syncfs(folder) != 0) return 1;
  for (const std::string& written : names)
    if (std::rename((written + ".new").c_str(), written.c_str()) != 0) return 1;
  return ::fsync(folder) == 0 && ::close(folder) == 0 ? 0 : 1;
}
