// SPDX-License-Identifier: LGPL-2.1-or-later
// Drive completion wait.
#pragma once

#include <cstdint>

namespace gonioctl {

// Reads reply records until the angle reply of a drive (or nwait readings)
// has come in; timeout limits each record and the whole wait (<= 0: none).
void wait_for_drive(int32_t nwait, int32_t &reading, float timeout, int32_t &ier);

// A drive request sent commands whose records will come: readings of its
// counting command and, when angles is true, the angle reply of its line,
// once the work they start is done (seconds, the library's estimate).
void drive_records_owed(int32_t readings, bool angles, double seconds);

// Reads the next record on behalf of another exchange, by the deadline, and
// gives it to its entry; a drive's record is handled as the wait would
// handle it, and the next drive wait reports what was taken. ier:
// kNoRecordYet when the deadline passed, the reception's failure,
// GC_ERR_INTERRUPTED for the host's interruption (while a drive is owed the
// controller is reset when it comes between records), or the fault that
// ended a drive (the controller was reset).
void take_owed_record(double deadline, int32_t &ier);

// The drive is over as far as the host is concerned: no readings are
// outstanding and motion_cb hears 0.
void drive_at_rest();
// A drive ended without its angle reply (a later record shows its line was
// carried out): the host hears it, and the next angle record tells where
// the circles stopped.
void drive_settled();

}  // namespace gonioctl
