// SPDX-License-Identifier: LGPL-2.1-or-later
// Error values: composition, splitting, the message table, and the decoding
// of the two status words of an angle reply.
#include "base/errors.h"

#include <array>
#include <span>
#include <string_view>

#include "base/callbacks.h"
#include "base/format.h"
#include "base/report.h"
#include "base/session.h"
#include "base/text.h"

namespace gonioctl {

namespace {

// Each stored message entry is exactly this many characters, and message_text always hands out
// views of this length, padding included.
constexpr int32_t kEntryLen = 64;
// Codes run 1..36. The static_assert below requires GC_ERROR of the last code to equal
// GC_ERR_HOME_LOST, so the table count has to track that name.
constexpr int32_t kCodes = 36;
static_assert(GC_ERROR(kCodes) == GC_ERR_HOME_LOST, "one message per GC_ERR_ name");

// Indexed by code - 1: entry 0 is the text of code 1 and entry 35 that of code 36
// (GC_ERR_HOME_LOST).
constexpr std::string_view kMessages[kCodes] = {
    "Attempt to drive into OMEGA positive collision limit",
    "Attempt to drive into OMEGA negative collision limit",
    "Attempt to drive into OMEGA-2THETA collision limit",
    "Attempt to drive into CHI collision limit",
    "Attempt to drive into PHI collision limit",
    "Can't find decimal point in angles sent by controller",
    "Goniometer angles must be updated first",
    "Goniometer in collision.  Back off in MANUAL mode",
    "Zero length record read from goniometer controller",
    "Timeout waiting for reply from goniometer controller",
    "Error reading numeric value from goniometer controller",
    "Timeout waiting for XON from goniometer controller",
    "GCGETW buffer overflow reading from goniometer controller",
    "Interrupted by user",
    "Can't reset goniometer controller. Check serial link.",
    "2-Theta encoder error",
    "Omega encoder error",
    "Phi encoder error",
    "Chi encoder error",
    "Goniometer controller received unrecognized characters",
    "Shutter timeout error",
    "Attenuator timeout error",
    "Attempt to drive >360 deg or beyond collision limits",
    "Attempt to drive into 2THETA positive collision limit",
    "Attempt to drive into 2THETA negative collision limit",
    "Error message sent from goniometer controller",
    "Attempt to move chi on 3-circle goniometer",
    "Generator: Illegal command, arguments require or incorrect",
    "Generator: Can use command only in computer mode",
    "Generator: Switched off",
    "Generator: Power limited",
    "GGCS command string too long",
    "Tried to move 2theta, omega or kappa beyond coupled limits",
    "Non-physical kappa angle",
    "Attempt to drive non-controllable axis",
    "Angle being homed is lost: issue UPDATE, then HOMEAXIS command",
};

// The table as stored: each entry blank-padded to 64 characters.
using Entry = std::array<char, kEntryLen>;
// Built at compile time. Each entry takes at most 64 characters of its message, and the rest of
// the 64 is filled with blanks.
constexpr std::array<Entry, kCodes> make_table() {
    std::array<Entry, kCodes> t{};
    for (int32_t c = 0; c < kCodes; ++c) {
        for (int32_t k = 0; k < kEntryLen; ++k) {
            t[c][k] = k < static_cast<int32_t>(kMessages[c].size()) ? kMessages[c][k] : ' ';
        }
    }
    return t;
}
// Static storage, so the views returned by message_text stay valid for the life of the program.
constexpr std::array<Entry, kCodes> kTable = make_table();
static_assert(kMessages[35].size() <= kEntryLen);

// Status-word-2 bits in the order they are examined, with their error
// values; reported rows go to the trace callback and yield 0, the others are
// returned.
struct StatusRow {
    // Mask tested against status word 2.
    int32_t bit;
    // Error value raised when the bit is set.
    int32_t value;
    // True: traced and swallowed (the caller gets 0). False: returned to the caller.
    bool reported;
};
// Order decides the result, because only the first set bit is acted on. For example, word2 = 0x12
// matches bit 2 first, so the chi encoder error is traced, 0 is returned, and bit 16 is never
// looked at.
constexpr StatusRow kStatusRows[] = {
    {1, GC_ERR_PHI_ENCODER, true},         {2, GC_ERR_CHI_ENCODER, true},
    {4, GC_ERR_OMEGA_ENCODER, true},       {8, GC_ERR_2THETA_ENCODER, true},
    {16, GC_ERR_UNRECOGNIZED, false},      {32, GC_ERR_SHUTTER_TIMEOUT, true},
    {64, GC_ERR_ATTENUATOR_TIMEOUT, true}, {128, GC_ERR_BEYOND_LIMITS, false},
};

// Texts of the values that are not the library's own, by number.
struct PlainText {
    int32_t value;
    std::string_view text;
};
// Searched linearly for an exact value match, and only after the table texts have been tried.
constexpr PlainText kPlainTexts[] = {
    {-1, "not available"},
    {GC_OS_INVALID_FUNCTION, "not a serial device"},
    {GC_OS_FILE_NOT_FOUND, "no such device"},
    {GC_OS_ACCESS_DENIED, "access denied, or the port is in use"},
    {GC_OS_INVALID_HANDLE, "the port is not open"},
    {GC_OS_GEN_FAILURE, "the device failed or has gone"},
    {GC_OS_INVALID_PARAMETER, "invalid argument"},
    {GC_OS_INVALID_NAME, "not a device path, socket://HOST:PORT or rfc2217://HOST:PORT"},
    {GC_OS_NAME_TOO_LONG, "device path or host name too long"},
    {GC_OS_NET_ACCESS_DENIED, "connection to the device server not permitted"},
    {GC_OS_NET_OPTION_REFUSED, "the device server refused the RFC 2217 COM port option"},
    {GC_OS_NET_SETTINGS_REFUSED, "the device server did not take the line settings"},
    {GC_OS_NET_UNREACHABLE, "network unreachable"},
    {GC_OS_CONNECTION_LOST, "connection to the device server lost"},
    {GC_OS_NET_DEVICE_DOWN, "the device server cannot open its serial device"},
    {GC_OS_NET_NO_BUFFERS, "the device server sent too much while the link opened"},
    {GC_OS_NET_TIMED_OUT, "the device server does not answer"},
    {GC_OS_CONNECTION_REFUSED, "connection refused: no device server listening there"},
    {GC_OS_HOST_UNREACHABLE, "host unreachable"},
    {GC_OS_HOST_NOT_FOUND, "unknown host"},
    {GC_OS_HOST_LOOKUP_FAILED, "host name lookup failed for now"},
    {GC_READ_END, "a reply of the controller ended before its number"},
    {GCX_ERR_TARGET_MISSED, "a circle stopped away from where the drive sent it"},
    // The reciprocal-space calculations' own values, beyond the message table.
    {GCX_ERR_UNREACHABLE, "Reflection out of reach at this wavelength (lambda / 2d above 1)"},
    {GCX_ERR_NO_SOLUTION, "No angles reach the reflection in this mode"},
    {GCX_ERR_NO_CHI, "Reflection needs a chi the goniometer cannot set"},
    {GCX_ERR_ALL_REFUSED, "Every angle set of the reflection is refused"},
    {GCX_ERR_NOT_ORIENTED, "Orientation incomplete: lattice, wavelength or UB matrix not set"},
    {GCX_ERR_BAD_REFLECTIONS, "Reflections define no orientation: parallel, or all in one plane"},
    {GCX_ERR_MISMATCH,
     "Orientation reflections disagree with the lattice: check circle senses and indices"},
};

}  // namespace

// Two ranges count as OS or network values: 1 up to kReadFailureBase (excluding GC_READ_END), and
// 10000..11999. Any other number, including every library value, is false.
bool is_os_value(int32_t value) {
    return (value >= 1 && value < kReadFailureBase && value != GC_READ_END) ||
           (value >= 10000 && value < 12000);
}

// Reports the value, then returns it unchanged, so callers can write return raise_error(...).
int32_t raise_error(int32_t value) {
    report_error(value, "ERR_MAKE reported error.");
    return value;
}

// The facility goes in the upper 16 bits, and the code is masked to its lower 16 bits. For
// example, facility 1 and code 7 give 0x00010007 = 65543. A facility of 0x8000 or more yields a
// negative int32.
int32_t make_error(int32_t facility, int32_t code) {
    const uint32_t v =
        (static_cast<uint32_t>(facility) << 16) | (static_cast<uint32_t>(code) & 0xFFFFu);
    return raise_error(static_cast<int32_t>(v));
}

int32_t error_value(int32_t code) {
    return make_error(GC_FACILITY, code);
}

// Splits through an unsigned value, so a negative value gets a facility in 0x8000..0xFFFF, not a
// negative one. For example, -1 gives facility 65535 and code 65535.
void split_error(int32_t value, int32_t &facility, int32_t &code) {
    const uint32_t v = static_cast<uint32_t>(value);
    facility = static_cast<int32_t>(v >> 16);
    code = static_cast<int32_t>(v & 0xFFFFu);
}

// An empty view marks "no table text", and callers test for it. Codes 1..36 always give a
// 64-character view with trailing blanks.
std::string_view message_text(int32_t code) {
    if (code < 1 || code > kCodes) return {};
    return {kTable[code - 1].data(), kEntryLen};
}

// The caller's buffer must hold kErrorTextLen characters, since the whole 128 are written. A value
// from another facility leaves the field all blank.
void status_text(int32_t value, char *text) {
    if (value == 0 || text == nullptr) return;
    const std::span<char> field(text, kErrorTextLen);
    int32_t facility = 0, code = 0;
    split_error(value, facility, code);
    if (facility != GC_FACILITY) {
        blank_fill(field);
        return;
    }
    if (const std::string_view entry = message_text(code); !entry.empty()) {
        set_text(field, entry);
        return;
    }
    // A library-facility code with no table entry: the value is right-justified in 10 columns
    // after the literal, and the rest of the field stays blank from the FieldWriter constructor.
    FieldWriter(field).lit("ZARIM error #").i(value, 10);
}

// Word 1 bit 1 (collision) wins over every word 2 bit. Within word 2, only the first set bit in
// kStatusRows order counts.
int32_t status_words_error(int32_t word1, int32_t word2) {
    if (word1 & 1) return raise_error(GC_ERR_COLLISION);
    for (const StatusRow &row : kStatusRows) {
        if ((word2 & row.bit) == 0) continue;
        const int32_t value = raise_error(row.value);
        if (!row.reported) return value;
        // The trace gets the full 128-character field, including its trailing blanks.
        char text[kErrorTextLen];
        status_text(value, text);
        notify_trace({text, kErrorTextLen});
        // The value has already been reported by raise_error, yet the caller sees success.
        return 0;
    }
    return 0;
}

}  // namespace gonioctl

namespace gonioctl {

// Maps a status onto the GCX_KIND_ classes. Library values are classified by name, and everything
// else by range.
int32_t status_kind(int32_t value) {
    if (value == 0) return GCX_KIND_OK;
    int32_t facility = 0, code = 0;
    split_error(value, facility, code);
    if (facility == GC_FACILITY) {
        // Switches on the whole value, not the code, because the GC_ERR_ and GCX_ERR_ names are
        // complete facility-and-code values.
        switch (value) {
            case GC_ERR_TIMEOUT:
            case GC_ERR_RESET_FAILED:
            case GC_ERR_XON_TIMEOUT:
                return GCX_KIND_NO_ANSWER;
            case GC_ERR_INTERRUPTED:
            case GC_ERR_HOME_LOST:
                return GCX_KIND_INTERRUPTED;
            case GC_ERR_OMEGA_POSITIVE_LIMIT:
            case GC_ERR_OMEGA_NEGATIVE_LIMIT:
            case GC_ERR_OMEGA_2THETA_LIMIT:
            case GC_ERR_CHI_LIMIT:
            case GC_ERR_PHI_LIMIT:
            case GC_ERR_NEED_UPDATE:
            case GC_ERR_BEYOND_LIMITS:
            case GC_ERR_2THETA_POSITIVE_LIMIT:
            case GC_ERR_2THETA_NEGATIVE_LIMIT:
            case GC_ERR_CHI_ON_3_CIRCLE:
            case GC_ERR_GEN_ILLEGAL:
            case GC_ERR_GEN_LOCAL_MODE:
            case GC_ERR_GEN_OFF:
            case GC_ERR_GEN_POWER_LIMIT:
            case GC_ERR_LINE_TOO_LONG:
            case GC_ERR_COUPLED_LIMITS:
            case GC_ERR_KAPPA:
            case GC_ERR_NOT_CONTROLLABLE:
            case GCX_ERR_UNREACHABLE:
            case GCX_ERR_NO_SOLUTION:
            case GCX_ERR_NO_CHI:
            case GCX_ERR_ALL_REFUSED:
            case GCX_ERR_NOT_ORIENTED:
            case GCX_ERR_BAD_REFLECTIONS:
            case GCX_ERR_MISMATCH:
                return GCX_KIND_REFUSED;
            default:
                return GCX_KIND_FAILURE;
        }
    }
    // -1 and GC_OS_INVALID_PARAMETER count as refused. Other OS or network values are link
    // failures, and anything left over is a failure.
    if (value == -1 || value == GC_OS_INVALID_PARAMETER) return GCX_KIND_REFUSED;
    if (is_os_value(value)) return GCX_KIND_LINK;
    return GCX_KIND_FAILURE;
}

// Tries, in order: 0 as "success", the table text with trailing blanks trimmed, an exact match in
// kPlainTexts, and finally generated wording.
int32_t plain_status_text(int32_t value, std::span<char> text) {
    if (value == 0) return put_c_text("success", text);
    int32_t facility = 0, code = 0;
    split_error(value, facility, code);
    if (facility == GC_FACILITY && !message_text(code).empty())
        return put_c_text(significant(message_text(code)), text);
    for (const PlainText &p : kPlainTexts)
        if (p.value == value) return put_c_text(p.text, text);
    // FieldWriter blank-fills line, so significant() later trims the unused tail.
    char line[96];
    FieldWriter w(line);
    if (facility == GC_FACILITY) {
        w.lit("library error value ").i(value, 11);
    } else if (value > kReadFailureBase && value < kReadFailureBase + 1000) {
        w.lit("a number in a reply of the controller could not be read (read status ")
            .i(value - kReadFailureBase, 4)
            .lit(")");
    } else if (is_os_value(value)) {
        w.lit("operating-system error ").i(value, 11);
    } else {
        w.lit("status value ").i(value, 11);
    }
    // The numbers are written right-justified: close up the blanks before them.
    char out[96];
    std::size_t n = 0;
    for (const char c : significant(as_text(line))) {
        if (c == ' ' && n > 0 && (out[n - 1] == ' ' || out[n - 1] == '(')) continue;
        out[n++] = c;
    }
    // Returns the length of the whole text even when put_c_text has to cut it to fit text.
    return put_c_text({out, n}, text);
}

}  // namespace gonioctl
