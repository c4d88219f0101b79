#include "merge/record_pairing.h"


#include "formats/image_layout.h"

namespace sidebind {

namespace {

class Evidence {
 public:
  Evidence(const std::vector<RecordFacts>& records, const std::function<std::int64_t(unsigned)>& length)
      : records_(records), length_(length) {}

  std::int64_t length(unsigned data_file) {
    if (data_file >= formats::kMaxFilesPerSide) return -1;
    if (data_file >= lengths_.size()) lengths_.resize(data_file + 1, kNotAsked);
    if (lengths_[data_file] == kNotAsked) lengths_[data_file] = length_(data_file);
    return lengths_[data_file];
  }
  bool present(unsigned data_file) { return length(data_file) >= 0; }
  // Whether record `record`'s [SIZE] is the length of data file `data_file`.
  bool fits(unsigned record, unsigned data_file) {
    return records_[record].size >= 0 && length(data_file) >= 0 && records_[record].size == length(data_file);
  }
  // How many records in [from, to) fit the data file `shift` numbers from
  // their own.
  unsigned fitting(unsigned from, unsigned to, int shift) {
    unsigned count = 0;
    for (unsigned record = from; record < to; ++record) {
      const long data_file = static_cast<long>(record) + shift;
      if (data_file >= 0 && fits(record, static_cast<unsigned>(data_file))) ++count;
    }
    return count;
  }

 private:
  const std::vector<RecordFacts>& records_;
  const std::function<std::int64_t(unsigned)>& length_;
  static constexpr std::int64_t kNotAsked = -2;
  std::vector<std::int64_t> lengths_;  // by data file number; kNotAsked until asked
};

}  // namespace

PairingFound find_pairing_slip(const std::vector<RecordFacts>& facts, const std::function<bool(unsigned)>& repeats,
                               const std::function<std::int64_t(unsigned)>& length) {
  const unsigned records = static_cast<unsigned>(facts.size());
  Evidence evidence(facts, length);
  unsigned first_missing = 0;
  while (first_missing < records && evidence.present(first_missing)) ++first_missing;
  const bool one_past = evidence.present(records);

  if (first_missing == records && one_past) {
    // One data file more than records: the record of data file `at` went
    // where the records from `at` on fit the data file after their own
    // better than their own; else the last data file is simply unrecorded.
    unsigned best = records;
    unsigned best_fit = evidence.fitting(0, records, 0);
    for (unsigned at = records; at-- > 0;) {
      const unsigned fit = evidence.fitting(0, at, 0) + evidence.fitting(at, records, 1);
      if (fit > best_fit) {
        best = at;
        best_fit = fit;
      }
    }
    if (best < records) return {PairingSlip::record_missing, best, 0};
    return {};
  }
  if (first_missing < records && one_past) {
    // A data file gone from the middle, and one more past the last record:
    // the records after the gap fit the data file after their own.
    for (unsigned k = first_missing + 1; k <= records; ++k)
      if (!evidence.present(k)) return {};
    if (evidence.fitting(first_missing, records, 1) > evidence.fitting(first_missing + 1, records, 0))
      return {PairingSlip::data_file_dropped, first_missing, 0};
    return {};
  }
  if (first_missing + 1 == records && !one_past) {
    // The last record has no data file: a record was added, or typed twice,
    // where the records after it fit the data file before their own.
    unsigned best = records - 1;
    unsigned best_fit = evidence.fitting(0, records - 1, 0);
    bool best_repeats = false;
    for (unsigned at = records - 1; at-- > 0;) {
      const unsigned fit = evidence.fitting(0, at, 0) + evidence.fitting(at + 1, records, -1);
      const bool repeated = at > 0 && repeats(at);
      if (fit > best_fit || (fit == best_fit && repeated && !best_repeats)) {
        best = at;
        best_fit = fit;
        best_repeats = repeated;
      }
    }
    if (best + 1 < records) return {best_repeats ? PairingSlip::record_repeated : PairingSlip::record_added, best, 0};
    return {};
  }
  if (first_missing == records) {
    // As many data files as records: two records that each fit the other's
    // data file and not their own, and whose [FILE] numbers stand in reverse
    // order, were swapped. (Two data files edited to each other's lengths
    // leave the numbers in order.)
    std::vector<unsigned> off;
    for (unsigned record = 0; record < records; ++record)
      if (facts[record].size >= 0 && !evidence.fits(record, record)) off.push_back(record);
    for (std::size_t i = 0; i < off.size(); ++i)
      for (std::size_t j = i + 1; j < off.size(); ++j)
        if (evidence.fits(off[i], off[j]) && evidence.fits(off[j], off[i]) &&
            facts[off[i]].number > facts[off[j]].number)
          return {PairingSlip::records_swapped, off[i], off[j]};
  }
  return {};
}

}  // namespace sidebind
