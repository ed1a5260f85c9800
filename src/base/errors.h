// SPDX-License-Identifier: LGPL-2.1-or-later
// Error values: composition, splitting, the message table, and the decoding
// of the two status words of an angle reply.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "gonioctl.h"

namespace gonioctl {

// Length of the text of a status value handed to the host.
inline constexpr int32_t kErrorTextLen = 128;

// Gives one of the library's own error values (GC_ERR_...): reports it
// (error report, trace level >= 1) and returns it. Every error the library
// makes goes through here; comparing a status with a GC_ERR_ name does not.
int32_t raise_error(int32_t value);
// facility * 65536 + code, raised as above.
int32_t make_error(int32_t facility, int32_t code);
// The library's own error value for a code 1..36 known only at run time
// (GC_ERROR(code)), raised as above.
int32_t error_value(int32_t code);
// Upper 16 bits (unsigned) and lower 16 bits of an error value.
void split_error(int32_t value, int32_t &facility, int32_t &code);
// The 64-character table text of code 1..36, blank-padded; empty for any
// other code.
std::string_view message_text(int32_t code);
// Writes the 128-character blank-padded text of a status value (the host's
// text of gcget_error_text); 0 leaves the text untouched.
void status_text(int32_t value, char *text);
// Status word 1 of an angle reply shows output line 3, which opens with the
// shutter and closes with it fully, in bit 4, and the attenuator line 4 in
// bit 0x8000.
inline constexpr int32_t kShutterLineBit = 4;
inline constexpr int32_t kAttenuatorLineBit = 0x8000;

// Error value of the two status words of an angle reply (reported rows go to trace_cb).
int32_t status_words_error(int32_t word1, int32_t word2);

// An OS or network value of the port: a number below the library's facility
// that is not the status of a failed number read (GC_READ_END, 2000 + n).
bool is_os_value(int32_t value);

// What kind of failure a status value is (GCX_KIND_...): refused, no answer,
// link, interrupted or a fault of the controller.
int32_t status_kind(int32_t value);
// A plain text of any status value, NUL-terminated in text (cut to fit);
// returns the length of the whole text. The library's own values give their
// table text; OS, network and read values a short description.
int32_t plain_status_text(int32_t value, std::span<char> text);

}  // namespace gonioctl
