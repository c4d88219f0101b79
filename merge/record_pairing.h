// File records pair with data files by position: the Nth file record of a
// side is built from data file N-1 (00.dka is the side's first record). The
// split wrote each record's [SIZE] from its data file's length, so where the
// records of a side and its data files no longer pair (a record deleted,
// typed twice, added or moved, two records swapped, a record dropped with
// its data file but the data files after it not renumbered), the sizes say
// so. A data file whose length alone changed is an edit: it pairs as before.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace sidebind {

enum class PairingSlip {
  none,
  record_missing,     // the record of data file `at` was removed: each record from `at` on
                      // has the length of the data file after its own
  record_added,       // the record `at` has no data file of its own: each record after it
                      // has the length of the data file before its own
  record_repeated,    // the same, and the record `at` repeats the one before it byte for byte
  records_swapped,    // the records `at` and `other` have each other's data files' lengths,
                      // and their [FILE] numbers stand in reverse order
  data_file_dropped,  // data file `at` went with its record, and the data files after it
                      // keep their numbers: each record from `at` on has the length of the
                      // data file after its own
};

// What a record says of the data file it was split from: the [SIZE] the
// split wrote (-1 where its digits are no number), and the [FILE] number,
// which a split writes in the order of the files on the disk.
struct RecordFacts {
  std::int64_t size = -1;
  unsigned number = 0;
};

struct PairingFound {
  PairingSlip slip = PairingSlip::none;
  unsigned at = 0;
  unsigned other = 0;
};

// What a side's records say of its data files. `records[k]` is what record
// k says; `repeats(k)` whether
// record k repeats record k-1 byte for byte; `length(k)` the length of data
// file k, or -1 where there is none. Both are asked only as needed.
PairingFound find_pairing_slip(const std::vector<RecordFacts>& records, const std::function<bool(unsigned)>& repeats,
                               const std::function<std::int64_t(unsigned)>& length);

}  // namespace sidebind
