// A second, plain merger for the fuzz targets to judge the real one by, as
// hex_fuzz has a plain decoder: it builds the image a manifest and its data
// files give, in one straight pass over whole strings, with none of the
// merger's checks, staging or files. Only for a merge that succeeded, whose
// fields are all hexadecimal digits and whose data files are those of its
// records (none on a side whose file amount is 0); anything else gives no
// image.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "formats/data_file_name.h"
#include "formats/image_layout.h"
#include "formats/manifest_layout.h"

namespace fuzzing {

// `file_at(name)` gives a file's bytes, or "<missing>" when there is none.
inline std::optional<std::string> plain_merge(const std::function<std::string(const std::string&)>& file_at) {
  using namespace formats;
  const std::string manifest = file_at(std::string(kManifestName));
  if (manifest == "<missing>" || manifest.size() <= kSideCountPos) return std::nullopt;
  bool ok = true;
  const auto at = [&](std::uint64_t pos) -> std::uint8_t {
    if (pos >= manifest.size()) ok = false;
    return pos < manifest.size() ? static_cast<std::uint8_t>(manifest[pos]) : 0;
  };
  const auto hex = [&](std::uint64_t pos, unsigned digits) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < digits; ++i) {
      const char c = static_cast<char>(at(pos + i));
      const std::string all = "0123456789abcdef";
      const std::size_t digit = all.find(static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c));
      if (digit == std::string::npos) ok = false;
      value = value * 16 + static_cast<std::uint32_t>(digit == std::string::npos ? 0 : digit);
    }
    return value;
  };

  const unsigned sides = at(kSideCountPos);
  const bool header = manifest.size() > kHeaderLinePos && manifest[kHeaderLinePos] == kHeaderText[0];
  std::string image;
  if (header) {
    image = std::string(kImageHeaderMagic);
    image += static_cast<char>(sides);
    image.resize(kImageHeaderSize, '\0');
  }
  std::uint64_t record = first_side_record(header);
  for (unsigned side = 0; side < sides; ++side) {
    std::string blocks;
    const auto byte = [&blocks](std::uint32_t value) { blocks += static_cast<char>(value & 0xFF); };
    // The disk info block.
    byte(kDiskInfoCode);
    blocks += kDiskMagic;
    byte(hex(record + kMaker.digits_pos(), kMaker.digits));
    for (std::uint32_t i = 0; i < kGameNameSize; ++i) byte(at(record + kGameNameSlot.pos + i));
    for (const Number& number : {kVersion, kSideNumber, kDiskNumber, kError9, kError10, kBootFile})
      byte(hex(record + number.digits_pos(), number.digits));
    std::uint64_t q = record + kUnknown1.digits_pos();  // one byte per "xx " group, up to the CR
    for (; ok && at(q) != kCR; q += kUnknown1.group) byte(hex(q, 2));
    for (const ByteDigits& field : {kRelease, kCreated, kUnknown2})
      for (std::uint32_t i = 0; i < field.bytes; ++i) byte(hex(q + from_q(field.digits_pos()) + field.group * i, 2));
    // The file amount block.
    byte(kFileAmountCode);
    const std::uint32_t amount = hex(q + from_q(kFileAmount.digits_pos()), kFileAmount.digits);
    byte(amount);
    // A file header and a file data block for each data file there is; a
    // side whose file amount is 0 has none, whatever data files there are.
    std::uint64_t last_line_end = q + from_q(kFilesSlot.line_end());
    for (unsigned number = 0; amount != 0 && number < kMaxFilesPerSide; ++number) {
      const std::string data =
          file_at(data_file_name(static_cast<std::uint8_t>(number), side_letter(side)));
      if (data == "<missing>") break;
      const std::uint64_t file = q + from_q(kFirstFileRecord) + std::uint64_t{kFileRecordSize} * number;
      byte(kFileHeaderCode);
      byte(hex(file + kFileNumber.digits_pos(), kFileNumber.digits));
      byte(hex(file + kFileId.digits_pos(), kFileId.digits));
      for (std::uint32_t i = 0; i < kFileNameSize; ++i) byte(at(file + kFileNameField + i));
      const std::uint32_t load = hex(file + kLoadAddress.digits_pos(), kLoadAddress.digits);
      byte(load);
      byte(load >> 8);
      byte(static_cast<std::uint32_t>(data.size()));
      byte(static_cast<std::uint32_t>(data.size() >> 8));
      byte(hex(file + kFileType.digits_pos(), kFileType.digits));
      byte(kFileDataCode);
      blocks += data;
      last_line_end = file + kFileRecordSlot;
    }
    if (blocks.size() > kSideSize) return std::nullopt;
    blocks.resize(kSideSize, '\0');
    image += blocks;
    record = last_line_end + kNextSideFromLastCR;
  }
  if (!ok) return std::nullopt;
  return image;
}

}  // namespace fuzzing
