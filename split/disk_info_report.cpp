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

// A one-byte field shown as "LABEL value" and recorded as its number in its
// slot; the version's and the error bytes' records hold the byte itself once
// more, raw.
void report_number(Run& run, const Side& side, std::uint32_t offset, const char* console_label,
                   const Number& number) {
  const std::uint8_t value = run.image.byte_or_ff(side.start + offset);
  run.console.out << console_label << hex(value) << '\n';
  std::string record = number_text(number, value);
  record.append(number.raw, static_cast<char>(value));
  run.manifest.put_slot(number.slot(), record);
}

// A field of several bytes: `label`, then the bytes as `show` prints them.
template <std::size_t Size, typename Show>
void report_bytes(Run& run, const Side& side, std::uint32_t offset, const char* label, const ByteDigits& field,
                  Show show) {
  std::uint8_t bytes[Size];
  run.image.read(side.start + offset, bytes, Size);
  run.console.out << label << " \n";
  for (std::uint8_t byte : bytes) show(byte);
  run.console.out << '\n';
  run.manifest.put_slot(field.slot(), byte_digits_text(field, bytes));
}

}  // namespace

int report_disk_info(Run& run, const Side& side) {
  std::ostream& out = run.console.out;
  auto plain = [&](std::uint8_t byte) { show_byte_or_control(run.console, byte); };

  report_number(run, side, kMakerOffset, "MAKER:", kMaker);

  std::uint8_t name[kGameNameSize];
  run.image.read(side.start + kGameNameOffset, name, kGameNameSize);
  for (std::uint8_t byte : name) plain(byte);
  out << '\n';
  run.manifest.put_slot(kGameNameSlot, std::string_view(reinterpret_cast<const char*>(name), kGameNameSize));

  report_number(run, side, kVersionOffset, "VERSION ", kVersion);
  report_number(run, side, kSideNumberOffset, "SIDE ", kSideNumber);
  report_number(run, side, kDiskNumberOffset, "DISK ", kDiskNumber);
  report_number(run, side, kError9Offset, "ERROR 9 ", kError9);
  report_number(run, side, kError10Offset, "ERROR 10 ", kError10);
  report_number(run, side, kBootFileOffset, "Boot file ", kBootFile);

  // The first unknown field puts a blank after each byte but a control byte.
  report_bytes<kUnknown1Size>(run, side, kUnknown1Offset, "Unknown", kUnknown1, [&](std::uint8_t byte) {
    show_byte_or_control(run.console, byte);
    if (byte > 0x1F) out << ' ';
  });
  report_bytes<kReleaseSize>(run, side, kReleaseOffset, "Release", kRelease, plain);
  // The created field shows every byte as it is, control bytes included
  // (escaped on a terminal).
  report_bytes<kCreatedSize>(run, side, kCreatedOffset, "Created", kCreated, [&](std::uint8_t byte) {
    const char c = static_cast<char>(byte);
    out << run.console.shown(std::string_view(&c, 1)) << ' ';
  });
  report_bytes<kUnknown2Size>(run, side, kUnknown2Offset, "Unknown", kUnknown2, plain);

  // The file amount block's code at offset 56 is stepped over unread.
  out << "FILE COUNT:";
  const std::uint8_t file_amount = run.image.byte_or_ff(side.start + kFileAmountOffset);
  out << hex(file_amount) << '\n';
  run.manifest.put_slot(kFilesSlot, number_text(kFileAmount, file_amount));
  run.manifest.end_record(kFirstFileRecord);
  return file_amount;
}

}  // namespace sidecarve
