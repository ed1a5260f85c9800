// SPDX-License-Identifier: LGPL-2.1-or-later
// Three-line error reports on standard output at trace level 1 or more, and
// the texts that explain a status number by its family.
#include "base/report.h"

#include <string_view>

#include "base/clock.h"
#include "base/console.h"
#include "base/format.h"
#include "base/text.h"
#include "base/trace.h"

namespace gonioctl {

namespace {

// Width of each report line. The first line's fields take 29 + 11 + 10 + 13 + 15 = 78 characters,
// and the explanation texts written by error_text are shorter, so every report line fits.
constexpr int32_t kReportLen = 80;

// Operating-system error names, row k at index k - 1.
constexpr std::string_view kWindowsNames[180] = {
    "ERROR_INVALID_FUNCTION",
    "ERROR_FILE_NOT_FOUND",
    "ERROR_PATH_NOT_FOUND",
    "ERROR_TOO_MANY_OPEN_FILES",
    "ERROR_ACCESS_DENIED",
    "ERROR_INVALID_HANDLE",
    "ERROR_ARENA_TRASHED",
    "ERROR_NOT_ENOUGH_MEMORY",
    "ERROR_INVALID_BLOCK",
    "ERROR_BAD_ENVIRONMENT",
    "ERROR_BAD_FORMAT",
    "ERROR_INVALID_ACCESS",
    "ERROR_INVALID_DATA",
    "ERROR_OUTOFMEMORY",
    "ERROR_INVALID_DRIVE",
    "ERROR_CURRENT_DIRECTORY",
    "ERROR_NOT_SAME_DEVICE",
    "ERROR_NO_MORE_FILES",
    "ERROR_WRITE_PROTECT",
    "ERROR_BAD_UNIT",
    "ERROR_NOT_READY",
    "ERROR_BAD_COMMAND",
    "ERROR_CRC",
    "ERROR_BAD_LENGTH",
    "ERROR_SEEK",
    "ERROR_NOT_DOS_DISK",
    "ERROR_SECTOR_NOT_FOUND",
    "ERROR_OUT_OF_PAPER",
    "ERROR_WRITE_FAULT",
    "ERROR_READ_FAULT",
    "ERROR_GEN_FAILURE",
    "ERROR_SHARING_VIOLATION",
    "ERROR_LOCK_VIOLATION",
    "ERROR_WRONG_DISK",
    "no such error",
    "ERROR_SHARING_BUFFER_EXCEEDED",
    "no such error",
    "ERROR_HANDLE_EOF",
    "ERROR_HANDLE_DISK_FULL",
    "no such error",
    "no such error",
    "no such error",
    "no such error",
    "no such error",
    "no such error",
    "no such error",
    "no such error",
    "no such error",
    "no such error",
    "ERROR_NOT_SUPPORTED",
    "ERROR_REM_NOT_LIST",
    "ERROR_DUP_NAME",
    "ERROR_BAD_NETPATH",
    "ERROR_NETWORK_BUSY",
    "ERROR_DEV_NOT_EXIST",
    "ERROR_TOO_MANY_CMDS",
    "ERROR_ADAP_HDW_ERR",
    "ERROR_BAD_NET_RESP",
    "ERROR_UNEXP_NET_ERR",
    "ERROR_BAD_REM_ADAP",
    "ERROR_PRINTQ_FULL",
    "ERROR_NO_SPOOL_SPACE",
    "ERROR_PRINT_CANCELLED",
    "ERROR_NETNAME_DELETED",
    "ERROR_NETWORK_ACCESS_DENIED",
    "ERROR_BAD_DEV_TYPE",
    "ERROR_BAD_NET_NAME",
    "ERROR_TOO_MANY_NAMES",
    "ERROR_TOO_MANY_SESS",
    "ERROR_SHARING_PAUSED",
    "ERROR_SHARING_PAUSED",
    "ERROR_REDIR_PAUSED",
    "no such error",
    "no such error",
    "no such error",
    "no such error",
    "no such error",
    "no such error",
    "no such error",
    "ERROR_FILES_EXISTS",
    "no such error",
    "ERROR_CANNOT_MAKE",
    "ERROR_FAIL_I24",
    "ERROR_OUT_OF_STRUCTURES",
    "ERROR_ALREADY_ASSIGNED",
    "ERROR_INVALID_PASSWORD",
    "ERROR_INVALID_PARAMETER",
    "ERROR_NET_WRITE_FAULT",
    "ERROR_NO_PROC_SLOTS",
    "no such error",
    "no such error",
    "no such error",
    "no such error",
    "no such error",
    "no such error",
    "no such error",
    "no such error",
    "no such error",
    "no such error",
    "ERROR_TOO_MANY_SEMAPHORES",
    "ERROR_EXCL_SEM_ALREADY_OWNED",
    "ERROR_SEM_IS_SET",
    "ERROR_TOO_MANY_SEM_REQUESTS",
    "ERROR_INVALID_AT_INTERRUPT_TIME",
    "ERROR_SEM_OWNER_DIED",
    "ERROR_SEM_USER_LIMIT",
    "ERROR_DISK_CHANGED",
    "ERROR_DRIVE_LOCKED",
    "ERROR_BROKEN_PIPE",
    "ERROR_OPEN_FAILED",
    "ERROR_BUFFER_OVERFLOW",
    "ERROR_DISK_FULL",
    "ERROR_NO_MORE_SEARCH_HANDLES",
    "ERROR_INVALID_TARGET_HANDLE",
    "no such error",
    "no such error",
    "ERROR_INVALID_CATAGORY",
    "ERROR_INVALID_VERIFY_SWITCH",
    "ERROR_BAD_DRIVER_LEVEL",
    "ERROR_CALL_NOT_IMPLEMENTED",
    "ERROR_SEM_TIMEOUT",
    "ERROR_INSUFFICIENT_BUFFER",
    "ERROR_INVALID_NAME",
    "ERROR_INVALID_LEVEL",
    "ERROR_NO_VOLUME_LABEL",
    "ERROR_MOD_NOT_FOUND",
    "ERROR_PROC_NOT_FOUND",
    "ERROR_WAIT_NO_CHILDREN",
    "ERROR_CHILD_NOT_COMPLETE",
    "ERROR_DIRECT_ACCESS_HANDLE",
    "ERROR_NEGATIVE_SEEK",
    "ERROR_SEEK_ON_DEVICE",
    "ERROR_IS_JOIN_TARGET",
    "ERROR_IS_JOINED",
    "ERROR_IS_SUBSTED",
    "ERROR_NOT_JOINED",
    "ERROR_NOT_SUBSTED",
    "ERROR_JOIN_TO_JOIN",
    "ERROR_SUBST_TO_SUBST",
    "ERROR_JOIN_TO_SUBST",
    "ERROR_SUBST_TO_JOIN",
    "ERROR_BUSY_DRIVE",
    "ERROR_SAME_DRIVE",
    "ERROR_DIR_NOT_ROOT",
    "ERROR_DIR_NOT_EMPTY",
    "ERROR_IS_SUBST_PATH",
    "ERROR_IS_JOIN_PATH",
    "ERROR_PATH_BUSY",
    "ERROR_IS_SUBST_TARGET",
    "ERROR_SYSTEM_TRACE",
    "ERROR_INVALID_EVENT_COUNT",
    "ERROR_TOO_MANY_MUX_WAITERS",
    "ERROR_INVALID_LIST_FORMAT",
    "ERROR_LABEL_TOO_LONG",
    "ERROR_TOO_MANY_TCBS",
    "ERROR_SIGNAL_REFUSED",
    "ERROR_DISCARDED",
    "ERROR_NOT_LOCKED",
    "ERROR_BAD_THREADID_ADDR",
    "ERROR_BAD_ARGUMENTS",
    "ERROR_BAD_PATHNAME",
    "ERROR_SIGNAL_PENDING",
    "ERROR_",
    "ERROR_MAX_THRDS_REACHED",
    "ERROR_",
    "ERROR_",
    "ERROR_LOCK_FAILED",
    "ERROR_",
    "ERROR_",
    "ERROR_BUSY",
    "ERROR_",
    "ERROR_",
    "ERROR_CANCEL_VIOLATION",
    "ERROR_ATOMIC_LOCKS_NOT_SUPPORTED",
    "ERROR_",
    "ERROR_",
    "ERROR_",
    "ERROR_",
    "ERROR_",
    "ERROR_INVALID_SEGMENT_NUMBER",
};

// Run-time I/O error numbers (of a failed read, after kReadFailureBase) up
// to this one have a text of their family.
constexpr int32_t kLastRuntimeError = 759;

// Run-time I/O error messages, row n at index n - 1; an empty message
// leaves the row number alone.
constexpr int32_t kRuntimeRows = 108;
// Row n explains run-time error n and sits at index n - 1. For an empty row, numbered_row writes
// only the three-digit number, with no blank after it.
constexpr std::string_view kRuntimeMessages[kRuntimeRows] = {
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "Permission to access file denied",
    "Cannot overwrite existing file",
    "Unit not connected",
    "",
    "",
    "",
    "",
    "",
    "Syntax error in NAMELIST input",
    "To many values for NAMELIST variable",
    "Invalid reference to variable in NAMELIST input",
    "REWIND error",
    "Duplicate file specifiers",
    "Input record too long",
    "BACKSPACE error",
    "End-of-file during read",
    "Record number outside range",
    "OPEN or DEFINE FILE required",
    "Too many records in I/O statement",
    "CLOSE error",
    "File not found",
    "Open failure",
    "Mixed file access modes",
    "Invalid logical unit number",
    "ENDFILE error",
    "Unit already open",
    "Segmented record format error",
    "Attempt to access non-existent record",
    "Inconsistent record length",
    "Error during write",
    "Error during read",
    "Recursive I/O operation",
    "Insufficient virtual memory",
    "No such device",
    "File name specifier error",
    "Inconsistent record type",
    "Keyword value error in OPEN statement",
    "Inconsistent OPEN/CLOSE parameters",
    "Write to READONLY file",
    "Invalid argument passed to run-time library",
    "",
    "",
    "Inconsistent file organization",
    "",
    "No current record",
    "",
    "DELETE error",
    "",
    "FIND error",
    "Format syntax error at or near xx",
    "List-directed I/O syntax error",
    "Infinite format loop",
    "Format/variable-type mismatch",
    "Syntax error in format",
    "Output conversion error",
    "Input conversion error",
    "Floating invalid",
    "Output statement overflows record",
    "Input statement requires too much data",
    "Variable format expression value error",
    "",
    "Integer overflow",
    "Integer divide by zero",
    "Floating overflow",
    "Floating divide by zero",
    "Floating underflow",
    "Floating point exception",
    "IOT trap signal",
    "Subscript out of range",
    "Process killed",
    "Process quit",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "Floating-point conversion failed",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "Cannot stat file",
};

// "nnn text": a row number with leading zeros, a blank and the row's text.
void numbered_row(std::span<char> text, int32_t row, std::string_view words) {
    // Hundreds, tens and units of row, each as a digit character. For example, row 24 gives '0',
    // '2', '4'. Every caller passes a row from 1 to 180, so three digits always hold it.
    const char digits[3] = {static_cast<char>('0' + row / 100),
                            static_cast<char>('0' + row / 10 % 10),
                            static_cast<char>('0' + row % 10)};
    // The writer starts at the beginning of text. Anything it does not reach stays as error_text's
    // blank_fill left it.
    FieldWriter w(text);
    w.a({digits, 3}, 3);
    // The blank and the words follow only when the row has a text. A row with an empty message
    // stays a bare number such as "001".
    if (!words.empty()) w.tr(1).lit(words);
}

}  // namespace

// Picks the explanation by range, tested in this order: 0, end of data, the table names, other
// system numbers up to 1900, a failed read's run-time number, and anything else. A value that fits
// an earlier test takes that test's text. report_error passes its own line buffer here after that
// buffer's first use.
void error_text(int32_t value, std::span<char> text) {
    // Blanking first matters in two ways. Every text below can be shorter than the buffer without
    // leaving old characters behind, and value 0 leaves an all-blank line.
    blank_fill(text);
    if (value == 0) return;
    // Both -1 and GC_READ_END get the end-of-file text. read_status turns every negative read
    // status into GC_READ_END.
    if (value == -1 || value == GC_READ_END) {
        FieldWriter(text).lit("End of file found on a READ with no END= option");
    } else if (value >= 1 && value <= 180) {
        // Each number from 1 to 180 has a row. For example, 5 becomes "005 ERROR_ACCESS_DENIED",
        // and a gap in the table shows as "no such error".
        numbered_row(text, value, kWindowsNames[value - 1]);
    } else if (value >= 181 && value <= 1900) {
        // Numbers from 181 to 1900 have no names. They get a fixed text and the value in a
        // 5-column field.
        FieldWriter(text).lit("WNT Error Message #").tr(1).i(value, 5);
    } else if (value > kReadFailureBase && value <= kReadFailureBase + kLastRuntimeError) {
        // A failed read: its run-time error number after the base.
        const int32_t n = value - kReadFailureBase;
        // Only n from 1 to 108 has a table row. For example, value kReadFailureBase + 24 gives n =
        // 24 and writes "024 End-of-file during read".
        if (n <= kRuntimeRows) {
            numbered_row(text, n, kRuntimeMessages[n - 1]);
        } else {
            // 109 to 130 have no row in the table either: they share the
            // numbered form of the higher run-time errors.
            FieldWriter(text).lit("RTL Error Message #").tr(2).i(n, 11).tr(1).z(n, 8);
        }
    } else {
        // Values outside every range get a fixed text followed by the value in the same two fields
        // that report_error's first line uses for it.
        FieldWriter(text).lit("Unknown Error Message #").tr(13).i(value, 11).tr(1).z(value, 8);
    }
}

// Writes three console lines for a status number: the number and the time of day, then label, then
// the explanation from error_text. At trace level 0 or below it writes nothing. read_status calls
// this for every nonzero result, so read failures appear only when tracing is on.
void report_error(int32_t value, std::string_view label) {
    if (trace_level() <= 0) return;
    // One buffer serves two lines. It holds the number line first and is then overwritten by
    // error_text for the third line.
    char line[kReportLen];
    // Decimal in 11 columns, then the second field of 10 columns, then the seconds of the day with
    // 3 decimals in 15 columns.
    FieldWriter(line)
        .lit(" Error number (decimal,hex): ")
        .i(value, 11)
        .z(value, 10)
        .lit("   at (sec): ")
        .f(seconds_of_day(), 15, 3);
    // The first line must go out before error_text reuses the buffer, or the number line would be
    // lost.
    console_line(as_text(line));
    console_line(label);
    // error_text blanks the whole buffer before writing. Nothing from the number line can show
    // through in the third line.
    error_text(value, line);
    console_line(as_text(line));
}

}  // namespace gonioctl
