// The image's replacement: the name typed, the file it leads to (the
// target), what is there now, and the staging file the new image is written
// to beside the target until it is whole (merge/image_replacement.cpp says
// how it takes the target's place).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "merge/failure_reasons.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/file_writer.h"

namespace sidebind {

// Every file the run reads that must never be written over, by identity,
// with the words that name it in a refusal: "filelist.txt", "except.txt",
// "the image game.fds".
using Inputs = std::map<platform::FileIdentity, std::string>;

class ImageReplacement {
 public:
  ImageReplacement(platform::Console& console, platform::FileSystem& files) : console_(console), files_(files) {}

  // The image's name as typed: what every message calls it.
  const std::string& name() const { return name_; }
  // The file the name leads to, and what is there now.
  const std::string& target() const { return target_; }
  const platform::FileStatus& old_image() const { return old_image_; }

  // Takes the name typed and checks it and the file it leads to: no name of
  // the merger's own, no folder, device or read-only file, none of `inputs`.
  // Takes the image's folder for the run, and removes a staging file that a
  // killed merge to the same target left.
  void choose(std::string typed, const Inputs& inputs);
  // A new image (where there was none) gets no permission bits but these.
  void no_wider_than(std::uint32_t bits) { new_image_bits_ = bits; }
  // Creates the staging file beside the target, made the user's as the old
  // image is, or notes that the image is to be written in place.
  void create();
  // The new image's next bytes, from its first on.
  void write(const void* data, std::size_t count) { image_.put(image_.size(), data, count); }
  void write_byte(std::uint8_t byte) { write(&byte, 1); }
  // Syncs the new image and puts it in the target's place; throws a Failure,
  // after which committed() says whether it is in place all the same.
  void commit();
  // Removes the staging file after a failure; the target stays as it was.
  void discard();
  // Whether the new image has taken the target's place; a later failure
  // leaves it there.
  bool committed() const { return committed_; }
  // After a run that did not put its image in place: a line saying that the
  // image an earlier stopped merge left part-written still is, and where it
  // is whole; nothing otherwise.
  std::string still_part_written();

 private:
  [[noreturn]] void cannot_create(const platform::Status& failure, Doing doing, const std::string& name);
  [[noreturn]] void cannot_replace(const std::string& why);
  std::string opening_failed() const;
  void refuse_reserved_form(const std::string& name);
  platform::Status copy_into(platform::File& from, std::uint64_t size, platform::File& to);
  void keep_old_image();
  void write_in_place();
  std::string mend_failed_replace(const platform::Status& replaced, const std::string& backup);

  platform::Console& console_;
  platform::FileSystem& files_;
  std::string name_;
  std::string target_;
  platform::FileStatus old_image_;
  std::unique_ptr<platform::FolderLock> folder_lock_;  // the image's folder, when not the current one
  // Where the new image is written until it is whole, and whether a file of
  // this run's is there (from its creation until it is in place or gone).
  std::string staging_;
  bool staged_ = false;
  platform::FileWriter image_;
  // Whether the new image is written into the old one's own file, for the
  // old one's other names to see it, or because the new file could not be
  // made the user's as the old one is; and the copy of the old image kept
  // beside it meanwhile, and whether an interrupted run left that copy.
  bool in_place_ = false;
  std::string kept_image_;
  bool kept_image_left_ = false;
  platform::FileStatus kept_left_;  // the copy an interrupted merge left, as found
  bool left_part_written_ = false;  // the image, by that merge
  // The image's own file, open to be written in place; and the copy of the
  // old image this run made, open to be read back.
  std::unique_ptr<platform::File> in_place_target_;
  std::unique_ptr<platform::File> kept_file_;
  bool committed_ = false;
  std::uint32_t new_image_bits_ = platform::kSharedFile;
  std::vector<std::uint8_t> copy_buffer_;
};

}  // namespace sidebind
