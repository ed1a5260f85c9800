// SPDX-License-Identifier: LGPL-2.1-or-later
// Console lines, error report texts and the three-line reports, and trace
// lines on standard output.
#include "base/report.h"

#include "base/numbers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "base/console.h"
#include "base/errors.h"
#include "base/session.h"
#include "base/text.h"
#include "base/trace.h"
#include "support/stdout_capture.h"

using namespace gonioctl;
using gonioctl::testing::StdoutCapture;

namespace {

std::string err_text(int32_t value) {
    char t[80];
    error_text(value, t);
    return std::string(t, 80);
}

std::string at(const std::string &s, int32_t first, int32_t last) {  // columns from 1
    return s.substr(static_cast<std::size_t>(first - 1),
                    static_cast<std::size_t>(last - first + 1));
}

void set_level(const char *level) {
    setenv("KORU_DBGLEVEL", level, 1);
    g_session.trace.level_read = false;
}

}  // namespace

// Each case pairs a text with the exact bytes on standard output: a leading CR unless the text
// starts with '+', trailing blanks dropped, the text cut at its first NUL, and CR LF at the end;
// "+" alone gives only CR LF, while an empty or blank text still gets its lone CR.
TEST(ConsoleTest, LinesCarryPrinterControl) {
    struct Case {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"ABC" + std::string(77, ' '), "\rABC\r\n"},
        {"+ABC", "ABC\r\n"},
        {std::string(10, ' '), "\r\r\n"},
        {std::string("AB\0CD", 5), "\rAB\r\n"},
        {" X ", "\r X\r\n"},
        {"+", "\r\n"},
        {"", "\r\r\n"},
    };
    // Each take() is compared with one case, so each case is checked against its own bytes only.
    StdoutCapture cap;
    for (const auto &c : cases) {
        console_line(c.text);
        EXPECT_EQ(cap.take(), c.bytes);
    }
    // console_write passes text through with no printer control and no line end and returns 0 on
    // success; the empty write adds nothing, so only "ABC" is captured.
    EXPECT_EQ(console_write(""), 0);
    EXPECT_EQ(console_write("ABC"), 0);
    EXPECT_EQ(cap.take(), "ABC");
}

TEST(ConsoleTest, UnusableOutputFailsQuietly) {
    // A closed standard output, and a pipe whose reader has gone: the writes
    // fail, and the second must not end the process with SIGPIPE.
    std::signal(SIGPIPE, SIG_DFL);
    // The first run closes descriptor 1 outright; the second points it at a pipe with no reader,
    // where a write would raise SIGPIPE under the default action restored just above.
    for (bool broken_pipe : {false, true}) {
        // Flushing before the descriptor is swapped keeps earlier buffered output from landing in
        // the broken target.
        std::fflush(stdout);
        // A copy of the real standard output, put back with dup2 once the writes are done.
        const int saved = ::dup(STDOUT_FILENO);
        if (broken_pipe) {
            int p[2];
            ASSERT_EQ(::pipe(p), 0);
            ::close(p[0]);
            ::dup2(p[1], STDOUT_FILENO);
            ::close(p[1]);
        } else {
            ::close(STDOUT_FILENO);
        }
        const int32_t written = console_write("ABC");
        console_line("ABC");  // nothing to see, nothing breaks
        TraceLine("GONE") << int32_t{1};
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        // Only console_write reports a status, -1 in both runs; console_line and the trace line
        // need only return without ending the process.
        EXPECT_EQ(written, -1) << broken_pipe;
        // SIGPIPE must be neither delivered nor left waiting as pending.
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "SIGPIPE left pending";
    }
}

// Error texts fall into families by value: 0 is all blanks, -1 and 599 share the end-of-file text,
// small values give a three-digit number and a name, 500 and 1900 give the WNT form, and 2001 to
// 2108 give the value less 2000 with a run-time text.
TEST(ReportTest, TextsByFamily) {
    // Pads to the 80 columns error_text fills; s must be at most 80 characters.
    auto pad = [](const std::string &s) { return s + std::string(80 - s.size(), ' '); };
    EXPECT_EQ(err_text(0), std::string(80, ' '));
    EXPECT_EQ(err_text(-1), pad("End of file found on a READ with no END= option"));
    EXPECT_EQ(err_text(599), err_text(-1));
    EXPECT_EQ(err_text(1), pad("001 ERROR_INVALID_FUNCTION"));
    EXPECT_EQ(err_text(2), pad("002 ERROR_FILE_NOT_FOUND"));
    EXPECT_EQ(err_text(35), pad("035 no such error"));
    EXPECT_EQ(err_text(71), pad("071 ERROR_SHARING_PAUSED"));
    EXPECT_EQ(err_text(87), pad("087 ERROR_INVALID_PARAMETER"));
    EXPECT_EQ(err_text(163), pad("163 ERROR_"));
    EXPECT_EQ(err_text(180), pad("180 ERROR_INVALID_SEGMENT_NUMBER"));
    EXPECT_EQ(err_text(500), pad("WNT Error Message #   500"));
    EXPECT_EQ(err_text(1900), pad("WNT Error Message #  1900"));
    EXPECT_EQ(err_text(2001), pad("001"));
    EXPECT_EQ(err_text(2064), pad("064 Input conversion error"));
    EXPECT_EQ(err_text(2108), pad("108 Cannot stat file"));

    // 2109 on: the numbered run-time form, n in columns 22-32, hex in 34-41.
    for (int32_t v : {2109, 2130, 2200, 2759}) {
        const std::string t = err_text(v);
        EXPECT_EQ(at(t, 1, 21), "RTL Error Message #  ") << v;
        EXPECT_EQ(std::stoi(at(t, 22, 32)), v - 2000);
        EXPECT_EQ(at(t, 33, 33), " ");
        EXPECT_EQ(at(t, 42, 80), std::string(39, ' '));
    }
    // Traced for 2200: 2200 - 2000 = 200, right-aligned in columns 22-32, a blank, then the same
    // 200 in hex, C8, right-aligned in columns 34-41.
    EXPECT_EQ(at(err_text(2200), 22, 41), "        200       C8");

    // Values outside every family, negative ones other than -1 included, take the unknown form,
    // with the decimal in columns 37-47, the hex in 49-56 and blanks to column 80.
    for (int32_t v : {-2, 1950, 2760, 72155146}) {
        const std::string t = err_text(v);
        EXPECT_EQ(at(t, 1, 36), "Unknown Error Message #" + std::string(13, ' ')) << v;
        EXPECT_EQ(std::stol(at(t, 37, 47)), v);
        EXPECT_EQ(at(t, 57, 80), std::string(24, ' '));
    }
    EXPECT_EQ(at(err_text(72155146), 37, 56), "   72155146  44D000A");
    // -2 prints as FFFFFFFE, its 32-bit two's complement, so the hex field shows negative values
    // as unsigned.
    EXPECT_EQ(at(err_text(-2), 49, 56), "FFFFFFFE");

    // The '#' at index 10 lies just past the length passed below, so any write beyond it would
    // show.
    char shortbuf[10 + 2] = {};
    shortbuf[10] = '#';
    // The text is cut to the ten characters given, and the intact '#' shows that nothing, not even
    // a terminating NUL, was written after them.
    error_text(72155146, {shortbuf, 10});  // cut to the caller's length
    EXPECT_EQ(std::string(shortbuf, 11), "Unknown Er#");
}

TEST(ReportTest, ErrMakeWritesThreeLinesAtLevelOne) {
    // error_value maps 10 to 72155146 and, at level 1, prints the three-line report before
    // returning it.
    set_level("1");
    StdoutCapture cap;
    EXPECT_EQ(error_value(10), 72155146);
    const std::string out = cap.take();
    // CR, text, CR LF for each of the three lines.
    const std::string head = "\r Error number (decimal,hex):    72155146   44D000A   at (sec): ";
    ASSERT_EQ(out.substr(0, head.size()), head);
    const std::size_t eol = out.find("\r\n");
    // The first line is 78 characters after its CR, and the seconds field fills what the fixed
    // heading leaves.
    ASSERT_EQ(eol, 79u);  // 78 characters of text after the CR
    // The clock value changes from run to run, so only its range is checked: from zero up to, but
    // not including, one day.
    const double secs = std::stod(out.substr(head.size(), eol - head.size()));
    EXPECT_GE(secs, 0.0);
    EXPECT_LT(secs, 86400.0);
    const std::string rest = out.substr(eol + 2);
    // The second line names the reporting routine; the third is error_text's unknown form for the
    // same value.
    EXPECT_EQ(rest, "\rERR_MAKE reported error.\r\n\rUnknown Error Message #" +
                        std::string(13, ' ') + "   72155146  44D000A\r\n");
}

// read_status returns 0 silently for status 0, and otherwise maps and reports: 64 becomes 2064
// (810 in hex) and -1 becomes 599.
TEST(ReportTest, ErrIostatReportsConvertedNumbersOnly) {
    set_level("1");
    StdoutCapture cap;
    EXPECT_EQ(read_status(0), 0);
    EXPECT_EQ(cap.take(), "");
    EXPECT_EQ(read_status(64), 2064);
    const std::string out = cap.take();
    EXPECT_NE(out.find("       2064       810   at (sec): "), std::string::npos) << out;
    EXPECT_NE(out.find("\rERR_IOSTAT reported error.\r\n\r064 Input conversion error\r\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(read_status(-1), 599);
    EXPECT_NE(cap.take().find("\rEnd of file found on a READ with no END= option\r\n"),
              std::string::npos);
}

// At level 0 all three reporting entries still run, but none prints anything.
TEST(ReportTest, NothingIsWrittenAtLevelZero) {
    set_level("0");
    StdoutCapture cap;
    error_value(3);
    read_status(64);
    report_error(5, "LABEL");
    EXPECT_EQ(cap.take(), "");
}

// Trace lines put one blank between the label and each value, and a label already ending in a
// blank gets no second one; booleans print as T and F, CR and BEL by name, and other control bytes
// as hex in angle brackets, and each line ends with a bare LF.
TEST(TraceTest, TraceLinesShowValuesAndEscapeControlCharacters) {
    StdoutCapture cap;
    TraceLine("GCSETPORT") << "COM2:" << int32_t{2};
    TraceLine("GCGETW IC: ") << int32_t{13};
    TraceLine("VALUES") << 2.5 << true << false << int64_t{-7};
    TraceLine(">") << std::string_view("U0,0.0\r\x07\x1b", 9);
    EXPECT_EQ(cap.take(),
              "GCSETPORT COM2: 2\n"
              "GCGETW IC: 13\n"
              "VALUES 2.5 T F -7\n"
              "> U0,0.0<CR><BEL><0x1B>\n");
}

// A 5000-character value must not overrun the line buffer: the line is cut to at most 1024 bytes
// and still ends with its newline.
TEST(TraceTest, OverlongLineIsCutNotOverrun) {
    StdoutCapture cap;
    const std::string big(5000, 'x');
    TraceLine("BIG") << big;
    const std::string out = cap.take();
    EXPECT_LE(out.size(), 1024u);
    EXPECT_EQ(out.back(), '\n');
}

TEST(TraceTest, TracingFollowsTheLevel) {
    // tracing(n) holds for n up to the level from KORU_DBGLEVEL: at level 3, 3 passes and 4 does
    // not.
    set_level("3");
    EXPECT_TRUE(tracing(3));
    EXPECT_FALSE(tracing(4));
}
