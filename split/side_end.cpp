// The end of a side: its disk space used on the console and in the disk
// space record, then "End of disk side." and the empty line that closes the
// side record.
#include <cstdint>

#include "formats/manifest_layout.h"
#include "split/console_forms.h"
#include "split/split_run.h"

namespace sidecarve {

using namespace formats;

void report_disk_space(Run& run) {
  run.console.out << "Total Disk space used:" << hex(run.disk_space_used) << '(' << run.disk_space_used
                  << ")\n";
  // The record's text may be shorter than its slot (holes stay zero) or,
  // past 0xFFFF, longer: the line ends are written over its tail.
  run.manifest.put(run.record, disk_space_text(run.disk_space_used));
  run.manifest.put(run.record + kDiskSpaceSlot, kLineEnd);
}

void end_side(Run& run) {
  run.console.out << "End of disk side.\n";
  run.console.wait();
  run.manifest.put(run.record + kDiskSpaceSlot + kLineEnd.size(), kLineEnd);
  run.record += kSideRecordTail;
}

}  // namespace sidecarve
