// The merger's frame: the exception list, the dialogue, the manifest, every
// side measured, then the image built beside its target and put in place,
// and the last line, which says whether any field was reported.
#include "merge/sidebind.h"

#include <string>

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
  if (!run.manifest.open(run.files, std::string(kManifestName)))
    fail(run.console, "Error opening " + std::string(kManifestName) + ".\n Correct spelling?\n");
  run.inputs.emplace(run.manifest.identity(), std::string(kManifestName));
}

// The side count, the raw byte at position 7; and whether the manifest has
// its "HEADER" line. Returns where the first side record begins.
std::uint64_t read_side_count(Run& run) {
  const int side_count = run.manifest.byte_at(kSideCountPos);
  stop_on_read_error(run, run.manifest, std::string(kManifestName));
  if (side_count < 0)
    fail(run.console, "ERROR! " + std::string(kManifestName) + " ends before its side count.\n");
  run.side_count = static_cast<std::uint8_t>(side_count);
  // A manifest that ends with its first line has no "HEADER" line.
  const bool has_header = run.manifest.byte_at(kHeaderLinePos) == kHeaderText[0];
  stop_on_read_error(run, run.manifest, std::string(kManifestName));
  return first_side_record(has_header);
}

void write_image_header(Run& run, std::uint64_t first_record) {
  if (first_record == first_side_record(false)) return;
  const auto header = image_header(run.side_count);
  run.write(header.data(), header.size());
}

void build_sides(Run& run, std::uint64_t record) {
  const MeasuredFile* data_files = run.measured.data();
  for (run.side_index = 0; run.side_index < run.side_count; ++run.side_index) {
    const unsigned count = run.files_per_side[run.side_index];
    record = build_side(run, record, data_files, count);
    data_files += count;
  }
}

// The name typed: one word of a bounded length, with no control byte, which
// could only come from a script gone wrong and would cut the name short.
void read_output_name(Run& run, std::istream& in) {
  if (!platform::read_typed_name(in, run.output_name))
    fail(run.console, "ERROR! The name typed is longer than " + std::to_string(platform::kLongestTypedName) +
                          " characters.\n");
  if (platform::has_control_byte(run.output_name))
    fail(run.console, "ERROR! The name typed holds a control character; type the image's name alone.\n");
}

// The last line says whether the image is as the manifest and the data
// files describe it: a field reported as invalid holds what it decoded to.
int finish(Run& run) {
  if (run.hex_reports == 0) {
    run.console.out << "Program files merged successfully.\n";
    run.console.wait();
    return 0;
  }
  run.console.out << "Program files merged with " << run.hex_reports << (run.hex_reports == 1 ? " error" : " errors")
                  << "; the fields reported above hold what they decoded to.\n";
  run.console.wait();
  return 1;
}

}  // namespace

void fail(platform::Console& console, std::string_view message) {
  console.out << message;
  console.wait();
  throw Stop{};
}

void manifest_cut_short(Run& run) {
  // Until a split's very end, the side count's place holds a blank.
  if (run.side_count == kSidesText[kSideCountPos])
    fail(run.console, "ERROR! " + std::string(kManifestName) +
                          " is from a split that did not finish. Split the image again.\n");
  fail(run.console, "ERROR! " + std::string(kManifestName) + " ends too early: the record of side " +
                        std::string(1, static_cast<char>(side_letter(run.side_index))) + " is cut short.\n");
}

platform::FileStatus look_at(Run& run, const std::string& name) {
  const platform::FileStatus found = run.files.status(name);
  if (!found.known()) fail(run.console, "ERROR! Cannot look up " + name + ".\n");
  return found;
}

void stop_on_read_error(Run& run, const platform::FileReader& file, const std::string& name) {
  if (file.read_failed()) fail(run.console, "Error reading " + name + ".\n");
}

void add_input(Run& run, const std::string& name, const std::string& words) {
  const platform::FileStatus found = look_at(run, name);
  if (found.exists()) run.inputs.emplace(found.identity, words);
}

std::uint8_t Run::manifest_byte(std::uint64_t pos) {
  const int byte = manifest.byte_at(pos);
  if (byte < 0) {
    stop_on_read_error(*this, manifest, std::string(kManifestName));
    manifest_cut_short(*this);
  }
  return static_cast<std::uint8_t>(byte);
}

std::uint32_t Run::hex_field(std::uint64_t pos, unsigned digits) {
  char text[5] = {};
  for (unsigned i = 0; i < digits && i < 4; ++i) text[i] = static_cast<char>(manifest_byte(pos + i));
  return static_cast<std::uint32_t>(hexs_to_hex(text, console, &hex_reports));
}

int run(std::istream& in, platform::Console& console, platform::FileSystem& files) {
  Run state{.console = console, .files = files};
  try {
    extract_exceptions(state);
  } catch (const Stop&) {
    return 1;
  }
  print_banner(console.out);
  try {
    read_output_name(state, in);
    open_manifest(state);
    const std::uint64_t first_record = read_side_count(state);
    choose_target(state);
    measure_sides(state, first_record);
    create_staging(state);
    write_image_header(state, first_record);
    build_sides(state, first_record);
    state.manifest.close();
    put_image_in_place(state);
  } catch (const Stop&) {
    discard_staging(state);  // the image's target stays as it was
    return 1;
  }
  return finish(state);
}

}  // namespace sidebind
