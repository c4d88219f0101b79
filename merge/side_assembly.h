// Writes each planned side into the new image: its fields as the manifest's
// reading decoded them, its data files copied in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "merge/image_replacement.h"
#include "merge/side_plan.h"
#include "platform/console.h"
#include "platform/file_system.h"

namespace sidebind {

class SideBuilder {
 public:
  SideBuilder(ImageReplacement& image, platform::FileSystem& files, platform::Console& console)
      : image_(image), files_(files), console_(console) {}

  // The side's blocks, then zeros up to its 65500 bytes. Stops when a data
  // file is no longer the one planned.
  void build(const SidePlan& side);

 private:
  void write_disk_file(const PlannedFile& file);
  void copy_data_file(const PlannedFile& file);
  void copy_listed_file(const ListedDataFile& listed);
  [[noreturn]] void data_file_changed(const std::string& name);

  ImageReplacement& image_;
  platform::FileSystem& files_;
  platform::Console& console_;
  std::vector<std::uint8_t> buffer_;  // carries data files into the image
};

}  // namespace sidebind
