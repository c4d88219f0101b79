// The end of a side: its disk space used on the console and in the disk
// space record, then "End of disk side." and the empty line that closes the
// side record.
#include <cstdint>

#include "formats/manifest_layout.h"
#include "split/console_forms.h"
#include "split/split_run.h"

namespace sidecarve {

using namespace formats;

void report_disk_space(Run& run, std::uint32_t used) {
  run.console.out << "Total Disk space used:" << hex(used) << '(' << used << ")\n";
  // The record's text may be shorter than its slot (holes stay zero) or,
  // past 0xFFFF, longer: the line ends are written over its tail.
  run.manifest.put_slot(kDiskSpaceSlot, disk_space_text(used));
}

void end_side(Run& run) {
  run.console.out << "End of disk side.\n";
  run.console.wait();
  run.manifest.put(kDiskSpaceSlot.next(), kLineEnd);
  run.manifest.end_record(kSideRecordTail);
}

}  // namespace sidecarve
