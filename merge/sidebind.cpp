// The merger's frame: the exception list, the dialogue, the manifest and the
// output image, the image header, and the loop over the side records.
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

// The name after its last folder separator.
std::string_view last_part(std::string_view name) {
  const std::size_t separator = name.find_last_of("/\\");
  return separator == std::string_view::npos ? name : name.substr(separator + 1);
}

// Creating the image must not destroy what this very merge reads. A name of
// the data file form is refused outright: the hidden file probe of a later
// merge would take the image for one more data file.
platform::FileStatus refuse_to_overwrite_input(Run& run) {
  if (is_data_file_name(last_part(run.output_name)))
    fail(run.console, "ERROR! " + run.output_name +
                          " has the form of a data file name; give the image another name.\n");
  const platform::FileStatus output = run.files.status(run.output_name);
  if (!output.known())
    fail(run.console, "Error opening " + run.output_name + ".\n Spelling? Write-protected?\n");
  if (output.exists()) {
    const auto input = run.inputs.find(output.identity);
    if (input != run.inputs.end())
      fail(run.console, "ERROR! Writing " + run.output_name + " would overwrite " + input->second + ".\n");
  }
  return output;
}

void create_image(Run& run) {
  if (!run.image.open(run.files.create_through(run.output_name)))
    fail(run.console, "Error opening " + run.output_name + ".\n Spelling? Write-protected?\n");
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
  for (run.side_index = 0; run.side_index < run.side_count; ++run.side_index) {
    if (run.side_index == kMaxNamedSides)
      fail(run.console, "ERROR! Disk side " + std::to_string(kMaxNamedSides + 1) +
                            " cannot be named; at most " + std::to_string(kMaxNamedSides) +
                            " sides can be built.\n");
    record = build_side(run, record);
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

void manifest_cut_short(Run& run) {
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
  return static_cast<std::uint32_t>(hexs_to_hex(text, console));
}

int run(std::istream& in, platform::Console& console, platform::FileSystem& files) {
  Run state{.console = console, .files = files};
  // At every wait the image so far goes to the file, as a failure there
  // would leave it.
  const platform::BeforeEachWait save(console, [&state] { state.image.flush(); });
  try {
    extract_exceptions(state);
  } catch (const Stop&) {
    return 1;
  }
  print_banner(console.out);
  in >> state.output_name;
  try {
    open_manifest(state);
    const std::uint64_t first_record = read_side_count(state);
    const platform::FileStatus output = refuse_to_overwrite_input(state);
    check_sides_fit(state, first_record, output);
    create_image(state);
    write_image_header(state, first_record);
    build_sides(state, first_record);
  } catch (const Stop&) {
    state.image.close();  // what was written stays
    return 1;
  }
  return finish(state);
}

}  // namespace sidebind
