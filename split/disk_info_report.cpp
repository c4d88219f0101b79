// The disk info report: every field of a side's disk info block and file
// amount block, shown on the console and recorded in the side record.
#include <cstdint>
#include <string>

#include "formats/image_layout.h"
#include "formats/manifest_layout.h"
#include "split/console_forms.h"
#include "split/split_run.h"

namespace sidecarve {

namespace {

using namespace formats;

// A one-byte field shown as "LABEL value" and recorded as "[LABEL]value";
// `raw_copy` adds the byte itself after the digits, as the version and the
// error bytes carry it.
void report_number(Run& run, std::uint32_t side, std::uint32_t offset, const char* console_label,
                   Slot slot, const char* record_format, bool raw_copy = false) {
  const std::uint8_t value = run.image.read_byte(side + offset);
  run.console.out << console_label << hex(value) << '\n';
  std::string record = format(record_format, value);
  if (raw_copy) record += static_cast<char>(value);
  run.write_slot(run.record, slot, record);
}

// A field of several bytes, recorded as a label and "%02x" per byte (with
// `group_blank`, "%02x " per byte).
std::string hex_record(const char* label, const std::uint8_t* bytes, std::uint32_t count,
                       bool group_blank) {
  std::string record = label;
  for (std::uint32_t i = 0; i < count; ++i) record += format(group_blank ? "%02x " : "%02x", bytes[i]);
  return record;
}

}  // namespace

int report_disk_info(Run& run) {
  const std::uint32_t side = run.image_cursor;
  std::ostream& out = run.console.out;

  report_number(run, side, kMakerOffset, "MAKER:", kMakerSlot, "[MAKER]%02x");

  std::uint8_t name[kGameNameSize];
  run.image.read(side + kGameNameOffset, name, kGameNameSize);
  for (std::uint8_t byte : name) show_byte_or_control(out, byte);
  out << '\n';
  run.write_slot(run.record, kGameNameSlot,
                 std::string_view(reinterpret_cast<const char*>(name), kGameNameSize));

  report_number(run, side, kVersionOffset, "VERSION ", kVersionSlot, "[VERSION]%02x", true);
  report_number(run, side, kSideNumberOffset, "SIDE ", kSideSlot, "[SIDE]%1x");
  report_number(run, side, kDiskNumberOffset, "DISK ", kDiskSlot, "[DISK]%1x");
  report_number(run, side, kError9Offset, "ERROR 9 ", kError9Slot, "[ERROR 9]%02x", true);
  report_number(run, side, kError10Offset, "ERROR 10 ", kError10Slot, "[ERROR 10]%02x", true);
  report_number(run, side, kBootFileOffset, "Boot file ", kBootSlot, "[BOOT]%02x");

  std::uint8_t unknown1[kUnknown1Size];
  run.image.read(side + kUnknown1Offset, unknown1, kUnknown1Size);
  out << "Unknown \n";
  for (std::uint8_t byte : unknown1) {
    show_byte_or_control(out, byte);
    if (byte > 0x1F) out << ' ';
  }
  out << '\n';
  run.write_slot(run.record, kUnknown1Slot, hex_record("[????]", unknown1, kUnknown1Size, true));

  std::uint8_t release[kReleaseSize];
  run.image.read(side + kReleaseOffset, release, kReleaseSize);
  out << "Release \n";
  for (std::uint8_t byte : release) show_byte_or_control(out, byte);
  out << '\n';
  run.write_slot(run.record, kReleaseSlot, hex_record("[RELEASE]", release, kReleaseSize, false));

  // The created field shows every byte as it is, control bytes included.
  std::uint8_t created[kCreatedSize];
  run.image.read(side + kCreatedOffset, created, kCreatedSize);
  out << "Created \n";
  for (std::uint8_t byte : created) out << static_cast<char>(byte) << ' ';
  out << '\n';
  run.write_slot(run.record, kCreatedSlot, hex_record("[CREATED]", created, kCreatedSize, false));

  std::uint8_t unknown2[kUnknown2Size];
  run.image.read(side + kUnknown2Offset, unknown2, kUnknown2Size);
  out << "Unknown \n";
  for (std::uint8_t byte : unknown2) show_byte_or_control(out, byte);
  out << '\n';
  run.write_slot(run.record, kUnknown2Slot, hex_record("[????]", unknown2, kUnknown2Size, false));

  // The file amount block's code at offset 56 is stepped over unread.
  out << "FILE COUNT:";
  const std::uint8_t file_amount = run.image.read_byte(side + kFileAmountOffset);
  out << hex(file_amount) << '\n';
  run.write_slot(run.record, kFilesSlot, format("[FILES]%02x", file_amount));

  out << "Starting files.";
  run.console.wait();

  run.image_cursor = side + kFirstFileHeader;
  run.record += kFirstFileRecord;
  run.disk_space_used = kDiskInfoSize + kFileAmountBlockSize;
  return file_amount;
}

}  // namespace sidecarve
