/*
 * Decides what a file at the kept copy's name says about the image beside it. Both public lookups
 * go through look, which settles the absent, linked and non-regular cases from the file status
 * alone and hands only a regular file to compare, which reads the two files side by side. One
 * KeptImageFound is filled in along the way and returned as soon as the answer is known, failures
 * included.
 */
#include "replace/kept_image.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/file_identity.h"
#include "platform/name_rules.h"

namespace replace {

std::string beside_target(const std::string& target, formats::WorkingName kind) {
  return formats::beside_image(target, platform::stored_name_part(target), kind,
                               static_cast<std::uint32_t>(platform::digest_of(target)));
}

std::string kept_image_name(const std::string& target) {
  return beside_target(target, formats::WorkingName::kept_copy);
}

namespace {

// Takes the result so far by value, so the copy's name and status stay in it beside the failure.
KeptImageFound unreadable(KeptImageFound kept, const platform::Status& failure, const std::string& name) {
  kept.what = KeptImage::unreadable;
  kept.failure = failure;
  kept.failed_name = name;
  return kept;
}

// Whether the copy holds the image's first bytes and no more than it: a merge
// writes into an image only once its copy is whole, so such a copy is one a
// merge stopped before it finished, and says nothing of the image.
KeptImageFound compare(platform::FileSystem& files, const std::string& target, const platform::FileStatus& image,
                       KeptImageFound kept) {
  // Set first, so that each early return below that is not a failure means image_before; only a
  // comparison that reaches the copy's end changes it.
  kept.what = KeptImage::image_before;
  if (!image.exists() || kept.found.size > image.size) return kept;
  const platform::Result<std::unique_ptr<platform::File>> copy = files.open_seen(kept.name, kept.found);
  if (!copy.ok()) return unreadable(kept, copy.status(), kept.name);
  const platform::Result<std::unique_ptr<platform::File>> whole = files.open_seen(target, image);
  if (!whole.ok()) return unreadable(kept, whole.status(), target);
  constexpr std::size_t kRun = 64 * 1024;
  std::vector<std::uint8_t> ours(kRun), theirs(kRun);
  // A copy of 100000 bytes takes two runs, 65536 and then 34464. An empty copy takes none and
  // counts as unfinished.
  for (std::uint64_t done = 0; done < kept.found.size; done += kRun) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kRun, kept.found.size - done));
    const platform::Result<std::size_t> a = (*copy)->read_at(done, ours.data(), count);
    if (!a.ok()) return unreadable(kept, a.status(), kept.name);
    const platform::Result<std::size_t> b = (*whole)->read_at(done, theirs.data(), count);
    if (!b.ok()) return unreadable(kept, b.status(), target);
    // A short read counts as a difference, as when a file shrank after its status was taken.
    if (*a != count || *b != count || !std::equal(ours.begin(), ours.begin() + count, theirs.begin())) return kept;
  }
  kept.what = KeptImage::unfinished;
  return kept;
}

KeptImageFound look(platform::FileSystem& files, const std::string& target, const platform::FileStatus* image) {
  KeptImageFound kept;
  kept.name = kept_image_name(target);
  const platform::Result<platform::FileStatus> found = files.status(kept.name);
  if (!found.ok()) return unreadable(kept, found.status(), kept.name);
  kept.found = *found;
  // A link is tested for separately, so one for which exists() is false still ends as in_the_way,
  // not none.
  if (!found->exists() && !found->is_link) return kept;
  if (found->is_link || found->kind != platform::FileKind::regular) {
    kept.what = KeptImage::in_the_way;
    return kept;
  }
  if (image != nullptr) return compare(files, target, *image, std::move(kept));
  const platform::Result<platform::FileStatus> looked = files.status(target);
  if (!looked.ok()) return unreadable(kept, looked.status(), target);
  return compare(files, target, *looked, std::move(kept));
}

}  // namespace

KeptImageFound look_for_kept_image(platform::FileSystem& files, const std::string& target,
                                   const platform::FileStatus& image) {
  return look(files, target, &image);
}

KeptImageFound look_for_kept_image(platform::FileSystem& files, const std::string& target) {
  return look(files, target, nullptr);
}

}  // namespace replace
