// The merger's frame: the exception list, the dialogue, the manifest and the
// output image, the image header, and the loop over the side records.
#include "merge/sidebind.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "formats/data_file_name.h"
#include "formats/image_layout.h"
#include "formats/manifest_layout.h"
#include "merge/hex_field.h"
#include "merge/merge_run.h"

namespace sidebind {

namespace {

using namespace formats;

void print_banner(std::ostream& out) {
  out << "sidebind, version 2\n"
      << "FDS File to write to:\n";
}

void open_manifest(Run& run) {
  if (!run.manifest.open(std::string(kManifestName)))
    fail(run.console, "Error opening " + std::string(kManifestName) + ".\n Correct spelling?\n");
}

// Creating the image must not destroy what this very merge reads: the
// manifest or a data file.
void refuse_to_overwrite_input(Run& run) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path output(run.output_name);
  if (fs::equivalent(output, kManifestName, error))
    fail(run.console, "ERROR! Writing " + run.output_name + " would overwrite " +
                          std::string(kManifestName) + ".\n");
  const std::string file = output.filename().string();
  if (is_data_file_name(file) && fs::exists(file, error) && fs::equivalent(output, file, error))
    fail(run.console, "ERROR! Writing " + run.output_name + " would overwrite the data file " +
                          file + ".\n");
}

void create_image(Run& run) {
  refuse_to_overwrite_input(run);
  if (!run.image.create(run.output_name))
    fail(run.console, "Error opening " + run.output_name + ".\n Spelling? Write-protected?\n");
}

// Returns where the first side record begins.
std::uint64_t write_image_header(Run& run) {
  const int side_count = run.manifest.byte_at(kSideCountPos);
  if (side_count < 0)
    fail(run.console, "ERROR! " + std::string(kManifestName) + " ends before its side count.\n");
  run.side_count = static_cast<std::uint8_t>(side_count);
  // A manifest that ends with its first line has no "HEADER" line.
  if (run.manifest.byte_at(kHeaderLinePos) != kHeaderText[0]) return first_side_record(false);
  const auto header = image_header(run.side_count);
  run.write(header.data(), header.size());
  return first_side_record(true);
}

void build_sides(Run& run, std::uint64_t record) {
  for (run.side_index = 0; run.side_index < run.side_count; ++run.side_index) {
    if (run.side_index == kMaxNamedSides)
      fail(run.console, "ERROR! Disk side " + std::to_string(kMaxNamedSides + 1) +
                            " cannot be named; at most " + std::to_string(kMaxNamedSides) +
                            " sides can be built.\n");
    record = build_side(run, record);
    ++run.side_letter;
  }
}

int finish(Run& run) {
  run.manifest.close();
  if (!run.image.close()) {
    run.console.out << "Error writing " << run.output_name << ".\n Not enough disk space?\n";
    run.console.wait();
    return 1;
  }
  run.console.out << "Program files merged successfully.\n";
  run.console.wait();
  return 0;
}

}  // namespace

void fail(platform::Console& console, std::string_view message) {
  console.out << message;
  console.wait();
  throw Stop{};
}

std::uint8_t Run::manifest_byte(std::uint64_t pos) {
  const int byte = manifest.byte_at(pos);
  if (byte < 0)
    fail(console, "ERROR! " + std::string(kManifestName) + " ends too early: the record of side " +
                      std::string(1, static_cast<char>(side_letter)) + " is cut short.\n");
  return static_cast<std::uint8_t>(byte);
}

std::uint32_t Run::hex_field(std::uint64_t pos, unsigned digits) {
  char text[5] = {};
  for (unsigned i = 0; i < digits && i < 4; ++i) text[i] = static_cast<char>(manifest_byte(pos + i));
  return static_cast<std::uint32_t>(hexs_to_hex(text, console));
}

int run(std::istream& in, platform::Console& console) {
  try {
    extract_exceptions(console);
  } catch (const Stop&) {
    return 1;
  }
  print_banner(console.out);
  Run state{console, {}, {}, {}};
  in >> state.output_name;
  try {
    open_manifest(state);
    create_image(state);
    build_sides(state, write_image_header(state));
  } catch (const Stop&) {
    state.image.close();  // what was written stays
    return 1;
  }
  return finish(state);
}

}  // namespace sidebind
