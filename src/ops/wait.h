// SPDX-License-Identifier: LGPL-2.1-or-later
// Drive completion wait.
#pragma once

#include <cstdint>

namespace gonioctl {

// Reads reply records until the angle reply of a drive (or nwait readings)
// has come in; timeout limits each record and the whole wait (<= 0: none).
void wait_for_drive(int32_t nwait, int32_t &reading, float timeout, int32_t &ier);

// A drive request sent commands whose records will come: readings of its
// counting command and, when angles is true, the angle reply of its line.
void drive_records_owed(int32_t readings, bool angles);

// Reads the next owed record of a drive on behalf of another exchange and
// handles it as the wait would; the next drive wait reports what was taken.
// ier: the reception's failure, GC_ERR_INTERRUPTED for the host's
// interruption (the controller is reset when the interruption comes between
// records), or the fault that ended the drive (the controller was reset).
void take_owed_drive_record(float timeout, int32_t &ier);

}  // namespace gonioctl
