// The exception list, except.txt: the data files it names are taken afresh
// out of existing images. This is its reading, once, before the banner:
// every entry read and checked (merge/exception_entries.h), its disk file
// found in its image, and what each data file is now noted. Nothing is
// written here; merge/data_file_swap.h writes what this found.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "merge/exception_entries.h"
#include "merge/image_replacement.h"
#include "platform/console.h"
#include "platform/file_reader.h"
#include "platform/file_system.h"

namespace sidebind {

// A data file the exception list writes: where its new contents lie, and
// what it was before the list changed anything. The commit and the undo walk
// these, not the list, so that putting things back never depends on reading
// the list once more.
struct ListedDataFile {
  EntryPlace entry;  // of the last entry that names it: the one written
  std::string data_file;
  // Its new contents: `size` bytes at `contents` in the source image.
  platform::FileReader* source = nullptr;
  std::uint64_t contents = 0;
  std::uint32_t size = 0;
  // As it was before.
  bool existed = false;
  platform::FileIdentity identity;
  std::uint32_t permissions = 0;
  // Where the identity comes from the path (platform/file_identity.h), the
  // data file's length and the digest of its bytes, which alone can tell
  // whether it is back.
  bool told_by_contents = false;
  std::uint64_t old_size = 0;
  std::uint64_t old_contents = 0;
};

class ExceptionList {
 public:
  // Whether there is a list: without except.txt the merge has no exceptions.
  bool present() const { return list_.is_open(); }
  // One per data file, in the order the list first names them.
  const std::vector<ListedDataFile>& files() const { return files_; }
  // The listed data file `name`, or none.
  const ListedDataFile* find(const std::string& name) const;

  // Reads except.txt, when there is one, and checks it whole: each entry is
  // shown as it is read, its disk file found in its image (each image opened
  // once, however many entries name it), and what each data file is now
  // noted. except.txt and every source image become `inputs`; no name the
  // list writes may reach one. Ends the run at the first problem.
  // Whether `name` may be the list's under a near name (below).
  static bool near_name(const std::string& name);
  // Without except.txt, a file of a near name among `folder_names` (one
  // that differs in letter case, or has an extension added) is named in one
  // line, saying it is not read.
  void read(platform::Console& console, platform::FileSystem& files, Inputs& inputs,
            const std::vector<std::string>& folder_names);
  // Once the image's target is known: no entry may write the image.
  void refuse_writing_image(platform::Console& console, const ImageReplacement& image) const;
  // Then: the image is no more open to others than the source images whose
  // bytes go into it. A new image is made no wider than the most private of
  // them; an image another user owns is not filled with bytes that user may
  // not read (the run ends, saying so).
  void keep_sources_private(platform::Console& console, platform::FileSystem& files, ImageReplacement& image) const;

 private:
  platform::FileReader list_;
  std::vector<ListedDataFile> files_;
  std::map<std::string, std::size_t> by_name_;  // index in files_
  // The source images, each open once for the run; the build copies listed
  // data files out of them.
  std::map<std::string, std::unique_ptr<platform::FileReader>> sources_;
};

}  // namespace sidebind
