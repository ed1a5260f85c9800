// SPDX-License-Identifier: LGPL-2.1-or-later
// Error values: composition, the 128-character texts, and the decoding of
// the two status words of an angle reply.
#include "base/errors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "base/callbacks.h"
#include "base/session.h"
#include "gonioctl.h"

using namespace gonioctl;

namespace {

// Texts handed to the trace callback, one entry per call. SetUp clears it, and so does each
// status-word case, so a case sees only its own reports.
std::vector<std::string> g_traced;
// Trace callback that the status-word test registers. It copies exactly len characters, so a
// 128-character text ending in blanks is kept whole instead of being cut at a terminator.
void capture_trace(const char *text, int32_t len) {
    g_traced.emplace_back(text, static_cast<std::size_t>(len));
}

// The buffer starts as 128 '#' characters, so any position gcget_error_text does not write still
// shows '#' in a comparison; the result always has 128 characters.
std::string text_of(int32_t value) {
    std::string t(128, '#');
    ::gcget_error_text(value, t.data());
    return t;
}

// Pads s with blanks to n characters. n must be at least s.size(); otherwise n - s.size() wraps to
// a huge size_t and the string constructor throws.
std::string padded(const std::string &s, std::size_t n) {
    return s + std::string(n - s.size(), ' ');
}

class ErrorsTest : public ::testing::Test {
  protected:
    // Runs before every test. The trace level is marked unread right after KORU_DBGLEVEL is set,
    // and the callback slots are reset so a callback registered by an earlier test is not called
    // here.
    void SetUp() override {
        // Quiet: no error reports on standard output while these run.
        setenv("KORU_DBGLEVEL", "0", 1);
        g_session.trace.level_read = false;
        g_session.callbacks = CallbackSlots{};
        g_traced.clear();
    }
};

}  // namespace

// A library error holds the facility in the upper 16 bits and the code in the lower 16: 1101 *
// 65536 + 10 = 72155146, and code 0 gives 72155136. Splitting -1, with all 32 bits set, gives
// 65535 for both halves.
TEST_F(ErrorsTest, ComposeAndSplit) {
    EXPECT_EQ(error_value(10), 72155146);
    EXPECT_EQ(make_error(1101, 0), 72155136);
    int32_t facility = 0, code = 0;
    split_error(72155146, facility, code);
    EXPECT_EQ(facility, 1101);
    EXPECT_EQ(code, 10);
    split_error(-1, facility, code);
    EXPECT_EQ(facility, 65535);
    EXPECT_EQ(code, 65535);
}

// Hosts built against the header hold these numbers: each name keeps its
// value, and each library error is the library's own value for its code.
TEST_F(ErrorsTest, HeaderNamesKeepTheirNumbers) {
    EXPECT_EQ(GC_FACILITY, 1101);
    EXPECT_EQ(GC_ERROR(0), 72155136);
    // Listed in code order 1 to 36, so index code - 1 holds the name for that code.
    const int32_t errors[] = {
        GC_ERR_OMEGA_POSITIVE_LIMIT,
        GC_ERR_OMEGA_NEGATIVE_LIMIT,
        GC_ERR_OMEGA_2THETA_LIMIT,
        GC_ERR_CHI_LIMIT,
        GC_ERR_PHI_LIMIT,
        GC_ERR_NO_DECIMAL_POINT,
        GC_ERR_NEED_UPDATE,
        GC_ERR_COLLISION,
        GC_ERR_EMPTY_RECORD,
        GC_ERR_TIMEOUT,
        GC_ERR_BAD_NUMBER,
        GC_ERR_XON_TIMEOUT,
        GC_ERR_OVERFLOW,
        GC_ERR_INTERRUPTED,
        GC_ERR_RESET_FAILED,
        GC_ERR_2THETA_ENCODER,
        GC_ERR_OMEGA_ENCODER,
        GC_ERR_PHI_ENCODER,
        GC_ERR_CHI_ENCODER,
        GC_ERR_UNRECOGNIZED,
        GC_ERR_SHUTTER_TIMEOUT,
        GC_ERR_ATTENUATOR_TIMEOUT,
        GC_ERR_BEYOND_LIMITS,
        GC_ERR_2THETA_POSITIVE_LIMIT,
        GC_ERR_2THETA_NEGATIVE_LIMIT,
        GC_ERR_CONTROLLER_MESSAGE,
        GC_ERR_CHI_ON_3_CIRCLE,
        GC_ERR_GEN_ILLEGAL,
        GC_ERR_GEN_LOCAL_MODE,
        GC_ERR_GEN_OFF,
        GC_ERR_GEN_POWER_LIMIT,
        GC_ERR_LINE_TOO_LONG,
        GC_ERR_COUPLED_LIMITS,
        GC_ERR_KAPPA,
        GC_ERR_NOT_CONTROLLABLE,
        GC_ERR_HOME_LOST,
    };
    // Ties the array length to the loop bound of 36 at compile time: adding a name without
    // changing the loop fails to build.
    static_assert(std::size(errors) == 36);
    // Each entry is compared both with the plain arithmetic and with error_value, so the header
    // macros and the library function cannot drift apart.
    for (int32_t code = 1; code <= 36; ++code) {
        EXPECT_EQ(errors[code - 1], 1101 * 65536 + code) << code;
        EXPECT_EQ(errors[code - 1], error_value(code)) << code;
    }

    // Pairs each header name with its literal number. Most of these are not library errors and are
    // compared directly.
    struct Named {
        int32_t name, number;
    } const named[] = {
        // Operating-system values, in Windows numbering.
        {GC_OS_INVALID_FUNCTION, 1},
        {GC_OS_FILE_NOT_FOUND, 2},
        {GC_OS_ACCESS_DENIED, 5},
        {GC_OS_INVALID_HANDLE, 6},
        {GC_OS_GEN_FAILURE, 31},
        {GC_OS_INVALID_PARAMETER, 87},
        {GC_OS_INVALID_NAME, 123},
        {GC_OS_NAME_TOO_LONG, 206},
        {GC_OS_NET_ACCESS_DENIED, 10013},
        {GC_OS_NET_OPTION_REFUSED, 10043},
        {GC_OS_NET_SETTINGS_REFUSED, 10045},
        {GC_OS_NET_UNREACHABLE, 10051},
        {GC_OS_CONNECTION_LOST, 10054},
        {GC_OS_NET_NO_BUFFERS, 10055},
        {GC_OS_NET_TIMED_OUT, 10060},
        {GC_OS_CONNECTION_REFUSED, 10061},
        {GC_OS_HOST_UNREACHABLE, 10065},
        {GC_OS_HOST_NOT_FOUND, 11001},
        {GC_OS_HOST_LOOKUP_FAILED, 11002},
        {GC_READ_END, 599},
        // Axis numbers of the commands.
        {GC_CIRCLE_2THETA, 1},
        {GC_CIRCLE_OMEGA, 2},
        {GC_CIRCLE_PHI, 3},
        {GC_CIRCLE_CHI, 4},
        {GC_AXIS_STAGE, 5},
        // Drive modes and flag bits.
        {GC_DRIVE_NO_MOTION, 0},
        {GC_DRIVE_MOVE, 1},
        {GC_DRIVE_OSCILLATE, 2},
        {GC_DRIVE_ROTATE_PHI, 3},
        {GC_FLAG_COUNT, 1},
        {GC_FLAG_DETECTOR_GATE, 2},
        {GC_FLAG_SHUTTER_CLOSE, 4},
        {GC_FLAG_REWIND, 8},
        {GC_FLAG_SHUTTER_OPEN, 16},
        {GC_FLAG_COUNTER_RESET, 32},
        {GC_FLAG_ATTENUATED_OPEN, 64},
    };
    for (const Named &n : named) EXPECT_EQ(n.name, n.number);
}

// Every text is blank-padded to 128 characters. Codes 1 to 36 give their table text. Code 0 and
// code 37 fall back to a line carrying the whole value. Values outside the library facility, such
// as an operating-system number, -1 or 2064, give 128 blanks.
TEST_F(ErrorsTest, ErrorTextIsExactly128Characters) {
    struct Case {
        int32_t value;
        std::string expected;
    } cases[] = {
        {error_value(1), padded("Attempt to drive into OMEGA positive collision limit", 128)},
        {error_value(8), padded("Goniometer in collision.  Back off in MANUAL mode", 128)},
        {error_value(26), padded("Error message sent from goniometer controller", 128)},
        {error_value(36),
         padded("Angle being homed is lost: issue UPDATE, then HOMEAXIS command", 128)},
        {72155136, padded("ZARIM error #  72155136", 128)},  // code 0: the whole value
        {72155173, padded("ZARIM error #  72155173", 128)},  // code 37
        {2, std::string(128, ' ')},                          // operating-system number
        {-1, std::string(128, ' ')},                         // facility 65535
        {2064, std::string(128, ' ')},
    };
    // Because text_of fills with '#', a text shorter than 128 characters fails here instead of
    // matching by chance.
    for (const auto &c : cases) EXPECT_EQ(text_of(c.value), c.expected) << c.value;
}

// A value of 0 leaves the buffer untouched. A nonzero value writes exactly 128 characters and
// nothing at index 128 or beyond; the two extra '#' catch any overrun. A null buffer returns 0
// without writing.
TEST_F(ErrorsTest, ErrorTextLeavesTheTextAloneForZeroAndWritesNothingPast128) {
    std::string t(130, '#');
    EXPECT_EQ(::gcget_error_text(0, t.data()), 0);
    EXPECT_EQ(t, std::string(130, '#'));
    EXPECT_EQ(::gcget_error_text(GC_ERR_INTERRUPTED, t.data()), 0);
    EXPECT_EQ(t.substr(128), "##");
    EXPECT_EQ(::gcget_error_text(GC_ERR_INTERRUPTED, nullptr), 0);  // tolerated
}

// Each table entry is 64 characters and has no leading blank. The error text is that entry
// followed by 64 blanks, 128 in all. Codes 0 and 37, just outside 1 to 36, give empty entries.
TEST_F(ErrorsTest, EveryTableEntryIs64CharactersWithItsText) {
    for (int32_t code = 1; code <= 36; ++code) {
        const std::string entry(message_text(code));
        ASSERT_EQ(entry.size(), 64u);
        EXPECT_NE(entry[0], ' ') << code;
        EXPECT_EQ(text_of(error_value(code)), entry + std::string(64, ' ')) << code;
    }
    EXPECT_TRUE(message_text(0).empty());
    EXPECT_TRUE(message_text(37).empty());
}

// Only the last slot of gc_callbacks is set, so trace output goes to capture_trace and every other
// slot stays empty.
TEST_F(ErrorsTest, StatusWordsDecodeToReturnedOrReportedFaults) {
    ::gc_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   capture_trace);
    // A fault is either returned as the result, or handed as its 128-character text to the trace
    // callback while the result is 0. Bit 0 of word 1 returns a collision without looking at word
    // 2. In word 2, bits 1, 2, 4, 8, 32 and 64 are reported, and 16 and 128 are returned. A
    // reported bit wins over a returned one: 24 (8 + 16) reports only 2-theta, and 160 (128 + 32)
    // reports only the shutter.
    struct Case {
        int32_t word1, word2;
        int32_t result;
        int32_t reported;  // 0: nothing handed to trace_cb
    } cases[] = {
        {1, 0, GC_ERR_COLLISION, 0},
        {1, 255, GC_ERR_COLLISION, 0},  // word 2 not examined
        {0, 1, 0, GC_ERR_PHI_ENCODER},
        {0, 2, 0, GC_ERR_CHI_ENCODER},
        {0, 4, 0, GC_ERR_OMEGA_ENCODER},
        {0, 8, 0, GC_ERR_2THETA_ENCODER},
        // The 2-theta encoder comes before the unrecognised characters:
        // reported, and the unrecognised characters not returned.
        {0, 24, 0, GC_ERR_2THETA_ENCODER},
        {0, 16, GC_ERR_UNRECOGNIZED, 0},
        {0, 32, 0, GC_ERR_SHUTTER_TIMEOUT},
        {0, 64, 0, GC_ERR_ATTENUATOR_TIMEOUT},
        {0, 128, GC_ERR_BEYOND_LIMITS, 0},
        {0, 160, 0, GC_ERR_SHUTTER_TIMEOUT},
        {0, 256, 0, 0},  // higher bits ignored
        {6, 0, 0, 0},    // word-1 bits other than bit 0 ignored
        {0, 0, 0, 0},
    };
    // Cleared for each case so a report from the previous pair is not counted.
    for (const auto &c : cases) {
        g_traced.clear();
        EXPECT_EQ(status_words_error(c.word1, c.word2), c.result) << c.word1 << ',' << c.word2;
        if (c.reported == 0) {
            EXPECT_TRUE(g_traced.empty()) << c.word1 << ',' << c.word2;
        } else {
            // At most one report per word pair. ASSERT stops the test before g_traced[0] would
            // index an empty vector.
            ASSERT_EQ(g_traced.size(), 1u) << c.word2;
            EXPECT_EQ(g_traced[0].size(), 128u);
            EXPECT_EQ(g_traced[0], text_of(c.reported));
        }
    }
}

// SetUp has cleared the callbacks, so a fault that would be reported still yields 0, with nowhere
// to send its text.
TEST_F(ErrorsTest, ReportedFaultWithoutTraceCallbackIsStillZero) {
    EXPECT_EQ(status_words_error(0, 1), 0);
}
