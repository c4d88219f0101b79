// Writes each planned side into the new image: its fields read from the
// manifest at the planned positions, its data files copied in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/manifest_layout.h"
#include "merge/image_replacement.h"
#include "merge/manifest_reader.h"
#include "merge/side_plan.h"
#include "platform/console.h"
#include "platform/file_system.h"

namespace sidebind {

class SideBuilder {
 public:
  SideBuilder(ManifestReader& manifest, ImageReplacement& image, platform::FileSystem& files,
              platform::Console& console)
      : manifest_(manifest), image_(image), files_(files), console_(console) {}

  // The side's blocks, then zeros up to its 65500 bytes. Stops when a data
  // file is no longer the one planned.
  void build(const SidePlan& side);

 private:
  void copy_raw(std::uint64_t pos, std::uint32_t count);
  std::uint32_t read_number(std::uint64_t record, const formats::Number& number);
  void write_number(std::uint64_t record, const formats::Number& number);
  void write_digit_pairs(std::uint64_t digits, const formats::ByteDigits& field);
  void write_disk_info(const SideLayout& side);
  void write_file_amount(const SideLayout& side);
  void write_disk_file(const PlannedFile& file);
  void copy_data_file(const PlannedFile& file);
  [[noreturn]] void data_file_changed(const std::string& name);

  ManifestReader& manifest_;
  ImageReplacement& image_;
  platform::FileSystem& files_;
  platform::Console& console_;
  std::vector<std::uint8_t> buffer_;  // carries data files into the image
};

}  // namespace sidebind
