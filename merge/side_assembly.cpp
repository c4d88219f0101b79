// Assembling one disk side from its plan: the disk info block, the file
// amount block, a file header block and a file data block per file record
// (the hidden files' too), then zero fill up to the side's 65500 bytes.
#include "merge/side_assembly.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/image_layout.h"
#include "merge/failure_reasons.h"
#include "platform/failure.h"
#include "platform/file_system.h"

namespace sidebind {

using namespace formats;
using platform::fail;

namespace {

constexpr std::size_t kCopyRun = 64 * 1024;

}  // namespace

void SideBuilder::data_file_changed(const std::string& name) {
  fail("ERROR! " + name + " changed while the image was built; " + image_.name() + " is as it was. Merge again.\n");
}

// Copies a data file after the file data block's code, in runs of up to
// 64 KB read straight from the file. It must still be the file, of the
// length, that was planned: one byte more or less would move every later
// block of the side past what was planned.
void SideBuilder::copy_data_file(const PlannedFile& file) {
  const std::string& name = file.data_file;
  const auto cannot_read = [&](const platform::Status& failure) {
    fail(reading_failed(name) + reason_line(console_, files_, failure, name, Doing::reading));
  };
  platform::Result<std::unique_ptr<platform::File>> opened = files_.open_seen(name, file.data);
  if (!opened.ok()) {
    // Another file in its place, or none, is a change; the same file that
    // cannot be opened is a failure to read it.
    const platform::Result<platform::FileStatus> now = files_.status(name);
    if (now.ok() && (!now->exists() || now->identity != file.data.identity || now->size != file.data.size))
      data_file_changed(name);
    cannot_read(opened.status());
  }
  platform::File& data = **opened;  // that file, of that length
  buffer_.resize(kCopyRun);
  for (std::uint64_t done = 0; done < file.size;) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyRun, file.size - done));
    const platform::Result<std::size_t> got = data.read_at(done, buffer_.data(), count);
    if (!got.ok()) cannot_read(got.status());
    if (*got != count) data_file_changed(name);
    image_.write(buffer_.data(), count);
    done += count;
  }
  (void)data.close();  // only read: nothing is lost
}

// A data file the list writes: its new contents straight from its source
// image, as they are staged beside the data file.
void SideBuilder::copy_listed_file(const ListedDataFile& listed) {
  buffer_.resize(kCopyRun);
  for (std::uint32_t done = 0; done < listed.size;) {
    const std::size_t count = std::min<std::size_t>(kCopyRun, listed.size - done);
    listed.source->read(listed.contents + done, buffer_.data(), count);
    image_.write(buffer_.data(), count);
    done += static_cast<std::uint32_t>(count);
  }
}

// One disk file: its file header block from its file record, with the size
// the data file has; then its file data block from the data file.
void SideBuilder::write_disk_file(const PlannedFile& file) {
  const FileRecord& record = *file.record;
  std::uint8_t header[kFileHeaderSize] = {kFileHeaderCode, record.number, record.id};
  std::copy(record.name.begin(), record.name.end(), header + kFileNameOffset);
  header[kLoadAddressOffset] = static_cast<std::uint8_t>(record.load_address & 0xFF);
  header[kLoadAddressOffset + 1] = static_cast<std::uint8_t>(record.load_address >> 8);
  header[kFileSizeOffset] = static_cast<std::uint8_t>(file.size & 0xFF);  // the low 16 bits of the length
  header[kFileSizeOffset + 1] = static_cast<std::uint8_t>((file.size >> 8) & 0xFF);
  header[kFileTypeOffset] = record.type;
  image_.write(header, sizeof header);
  image_.write_byte(kFileDataCode);
  if (file.listed != nullptr)
    copy_listed_file(*file.listed);
  else
    copy_data_file(file);
}

void SideBuilder::build(const SidePlan& side) {
  const SideRecord& record = *side.record;
  image_.write_byte(kDiskInfoCode);
  image_.write(kDiskMagic.data(), kDiskMagic.size());
  image_.write(record.disk_info.data(), record.disk_info.size());
  image_.write_byte(kFileAmountCode);
  image_.write_byte(record.file_amount);
  for (const PlannedFile& file : side.files) write_disk_file(file);
  // Zeros up to the side's 65500 bytes after its blocks as planned, the
  // first "[????]" record's groups as they stand, so that whatever number of
  // groups it has, every later side begins at its place.
  static const std::vector<std::uint8_t> zeros(kSideSize, 0);
  image_.write(zeros.data(), kSideSize - side.bytes);
}

}  // namespace sidebind
