// SPDX-License-Identifier: LGPL-2.1-or-later
// The angle reply, its two readers, and the need-update flag it clears.
//
// An angle reply is the controller's answer to "U0,0.0", and the record that
// ends a drive line (whose last command asks the same): the four circle
// angles as decimal fields, possibly more decimal fields after them, then the
// two status words. Two readers read it, and differently on purpose:
//  - request_angles has just asked for the angles, so the record it gets is
//    meant as their answer. It learns from the first good reply how many
//    decimal fields the controller writes and refuses a reply with another
//    number of them (GC_ERR_NO_DECIMAL_POINT): a reply that changed its shape,
//    or a record that is no angle reply at all, is not trusted. It then reads
//    the record as one free-format list.
//  - read_drive_angles meets the record that ends a drive among readings and
//    "ST" values, and knows it only by its decimal point; it has no learnt
//    count to hold the record to. It walks the fields, takes the first four
//    as the angles, skips further decimal fields and reads the status words
//    after the last one; a field that cannot be read makes the record no
//    angle reply (the wait then looks at it as a reading).
#pragma once

#include <cstdint>
#include <string_view>

namespace gonioctl {

// Sends "U0,0.0" and reads its answer (request_angles' reader): the angles
// are stored, reduced into 0..360, written to angles and handed to angles_cb,
// also when the status words report a fault; the need-update flag is
// cleared when a circle in use reads between 1 and 359 degrees. words gets
// the two status words (0, 0 unless read). The caller has settled the line
// (or the controller has just been reset). A failed read leaves the stored
// angle set at its last good values.
void request_angles(float angles[4], int32_t words[2], int32_t &ier);

// The drive wait's reader: the four angles (reduced into 0..360) and the
// two status words of a record that ends a drive. False, with nothing
// written, when one of the four fields cannot be read; missing or unreadable
// status words read as 0.
bool read_drive_angles(std::string_view record, float angles[4], int32_t &word1, int32_t &word2);

// Keeps an angle record just read (0..360 angles and its status words) as
// the last one this process has seen (gcx_last_angles).
void note_angle_record(const float angles[4], int32_t word1, int32_t word2);

// The numeric part of a reply record: the characters before its first CR,
// else its significant part but at least one character.
std::string_view numeric_part(std::string_view reply);

// Sets the need-update flag while the link is open.
void set_need_update(int32_t flag);
// The host sets the flag (gcset_needupdate): its decision also ends the
// hold of a homing that lost its circle.
void host_sets_need_update(int32_t flag);
// Stores the need-update flag into flag while the link is open.
void get_need_update(int32_t &flag);

}  // namespace gonioctl
