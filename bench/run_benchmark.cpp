// Times sidecarve and sidebind on the benchmark image against the reference
// programs that do only the unavoidable file work, and prints the medians,
// the peak memory and the ratios.
//
//   run_benchmark SIDECARVE SIDEBIND REFERENCE_SPLIT REFERENCE_MERGE
//
// Each program runs as a user's script would run it: the file name on
// standard input, standard output to /dev/null, under /usr/bin/time, whose
// maximum resident set size is the peak memory reported.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_image.h"
#include "formats/data_file_name.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWarmUps = 2;
constexpr int kRuns = 11;

struct Sample {
  double milliseconds;
  long peak_kilobytes;
};

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr const char* kTime = "/usr/bin/time";

Sample run(const std::string& program, const fs::path& folder, const std::string& answer) {
  const fs::path answer_file = folder.parent_path() / "answer.txt";
  const fs::path memory_file = folder.parent_path() / "memory.txt";
  write_file(answer_file, answer + "\n");
  sync();  // the previous run's writes are not left to slow this one down
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(folder.c_str()) != 0) _exit(126);
    dup2(open(answer_file.c_str(), O_RDONLY), STDIN_FILENO);
    dup2(open("/dev/null", O_WRONLY), STDOUT_FILENO);
    execl(kTime, kTime, "-f", "%M", "-o", memory_file.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", program.c_str(), status);
    std::exit(1);
  }
  return {ms, std::stol(read_file(memory_file))};
}

double median(std::vector<Sample> samples) {
  std::sort(samples.begin(), samples.end(),
            [](const Sample& a, const Sample& b) { return a.milliseconds < b.milliseconds; });
  return samples[samples.size() / 2].milliseconds;
}

long peak(const std::vector<Sample>& samples) {
  long most = 0;
  for (const Sample& s : samples) most = std::max(most, s.peak_kilobytes);
  return most;
}

// A fresh folder holding only the image (a hard link, so no copy is timed).
fs::path fresh_split_folder(const fs::path& work, const fs::path& image) {
  const fs::path folder = work / "split";
  fs::remove_all(folder);
  fs::create_directory(folder);
  fs::create_hard_link(image, folder / "bench.fds");
  return folder;
}

// except.txt naming the data files of the first `count` file records of the
// manifest in `folder`, each taken back out of the benchmark image: the
// merge then gives back the same image.
std::string list_of(const fs::path& folder, std::size_t count) {
  const std::string manifest = read_file(folder / "filelist.txt");
  std::string list;
  int side = -1;
  std::size_t listed = 0;
  for (std::size_t at = 0; at < manifest.size() && listed < count;) {
    std::size_t end = manifest.find("\r\n", at);
    if (end == std::string::npos) end = manifest.size();
    const std::string line = manifest.substr(at, end - at);
    at = end + 2;
    if (line.starts_with("[MAKER]")) ++side;
    if (!line.starts_with("[FILE]") || side < 0) continue;
    const auto number = static_cast<std::uint8_t>(std::stoul(line.substr(6, 2), nullptr, 16));
    std::string data_file = formats::data_file_name(number, formats::side_letter(static_cast<unsigned>(side)));
    data_file.resize(12, ' ');
    list += "bench.fds\r\n" + data_file + " " + line.substr(16, 8) + "\r\n";
    ++listed;
  }
  return list;
}

void report(const char* job, const std::vector<Sample>& ours, const std::vector<Sample>& reference) {
  const double ratio = median(ours) / median(reference);
  std::printf("%-10s %9.1f ms %7.1f MB   reference %9.1f ms %7.1f MB   ratio %.2f\n", job, median(ours),
              peak(ours) / 1024.0, median(reference), peak(reference) / 1024.0, ratio);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: run_benchmark SIDECARVE SIDEBIND REFERENCE_SPLIT REFERENCE_MERGE\n");
    return 2;
  }
  if (access(kTime, X_OK) != 0) {
    std::fprintf(stderr, "run_benchmark needs %s (Debian package: time)\n", kTime);
    return 2;
  }
  const std::string sidecarve = fs::absolute(argv[1]), sidebind = fs::absolute(argv[2]);
  const std::string reference_split = fs::absolute(argv[3]), reference_merge = fs::absolute(argv[4]);

  const fs::path work = fs::temp_directory_path() / ("sides-bench-" + std::to_string(getpid()));
  fs::create_directories(work);
  const fs::path image = work / "bench.fds";
  const std::string image_bytes = bench::make_bench_image();
  write_file(image, image_bytes);
  std::printf("benchmark image: %zu bytes, 150 sides, headered\n", image_bytes.size());

  std::vector<Sample> split_ours, split_reference;
  for (int i = 0; i < kWarmUps + kRuns; ++i) {
    const Sample ours = run(sidecarve, fresh_split_folder(work, image), "bench.fds");
    const Sample reference = run(reference_split, fresh_split_folder(work, image), "bench.fds");
    if (i >= kWarmUps) {
      split_ours.push_back(ours);
      split_reference.push_back(reference);
    }
  }

  // A split again into the folder of the one before, whose data files it
  // replaces.
  std::vector<Sample> resplit;
  for (int i = 0; i < kWarmUps + kRuns; ++i) {
    const fs::path again = fresh_split_folder(work, image);
    run(sidecarve, again, "bench.fds");
    const Sample ours = run(sidecarve, again, "bench.fds");
    if (i >= kWarmUps) resplit.push_back(ours);
  }

  // The merges read what one split left; each writes a fresh image.
  const fs::path folder = fresh_split_folder(work, image);
  run(sidecarve, folder, "bench.fds");
  const std::size_t data_files = static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {})) - 2;
  std::vector<Sample> merge_ours, merge_reference;
  for (int i = 0; i < kWarmUps + kRuns; ++i) {
    fs::remove(folder / "out.fds");
    const Sample ours = run(sidebind, folder, "out.fds");
    if (read_file(folder / "out.fds") != image_bytes) {
      std::fprintf(stderr, "sidebind did not give back the benchmark image\n");
      return 1;
    }
    fs::remove(folder / "ref.fds");
    const Sample reference = run(reference_merge, folder, "ref.fds");
    if (i >= kWarmUps) {
      merge_ours.push_back(ours);
      merge_reference.push_back(reference);
    }
  }
  // The same merges with a list that takes the first kListed data files
  // afresh out of the image.
  constexpr std::size_t kListed = 1000;
  write_file(folder / "except.txt", list_of(folder, kListed));
  std::vector<Sample> merge_listed;
  for (int i = 0; i < kWarmUps + kRuns; ++i) {
    fs::remove(folder / "out.fds");
    const Sample ours = run(sidebind, folder, "out.fds");
    if (read_file(folder / "out.fds") != image_bytes) {
      std::fprintf(stderr, "sidebind with the list did not give back the benchmark image\n");
      return 1;
    }
    if (i >= kWarmUps) merge_listed.push_back(ours);
  }
  fs::remove(folder / "except.txt");

  std::printf("data files: %zu; median of %d runs after %d warm-ups; peak memory is the largest\n",
              data_files, kRuns, kWarmUps);
  report("sidecarve", split_ours, split_reference);
  report("sidebind", merge_ours, merge_reference);
  std::printf("split again into the folder of the one before: %.1f ms, %.2f times a split into an empty folder\n",
              median(resplit), median(resplit) / median(split_ours));
  std::printf("merge with a list of %zu entries: %.1f ms %.1f MB, %.3f ms per entry more than without it\n", kListed,
              median(merge_listed), peak(merge_listed) / 1024.0,
              (median(merge_listed) - median(merge_ours)) / static_cast<double>(kListed));
  fs::remove_all(work);
  return 0;
}
