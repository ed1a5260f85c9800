// SPDX-License-Identifier: LGPL-2.1-or-later
// Numbers read from reply fields: one real number in the manner of a
// (BN,G16.7) read, and the status numbers that a failed read reports.
#include "base/numbers.h"

#include <cmath>

#include "base/format.h"
#include "base/report.h"
#include "base/text.h"
#include "gonioctl.h"

namespace gonioctl {

int32_t read_real(std::string_view text, float &value) {
    const std::size_t p = skip_set(text, " ");
    if (p == npos) return -1;

    // The token starts at p; taken with the blank that ends it, or to the
    // end of the significant part when no blank does.
    const std::string_view rest = text.substr(p);
    const std::size_t blank = significant(rest).find(' ');
    const std::size_t take = blank != npos ? blank + 1 : trimmed_length(rest);
    const std::size_t d = find_in_set(text, "deDE");
    // A "." anywhere in the text (not only in the token) decides how the
    // token is prepared; the search ends at a NUL, where the text ends.
    const bool dot = significant(text).find('.') != npos;
    if (take <= 1 && (d != npos || dot)) return -1;

    // Prepare the token so that it always carries a decimal point, which
    // keeps the G16.7 read from taking digits as implied decimals.
    char work[32];
    if (dot) {
        set_text(work, rest);
    } else if (d != npos && d > p) {
        const std::string_view mantissa = text.substr(p, d - p);
        const std::string_view exponent = text.substr(d);
        FieldWriter(work)
            .a(mantissa, static_cast<int32_t>(mantissa.size()))
            .chr('.')
            .a(exponent, static_cast<int32_t>(exponent.size()));
    } else {
        FieldWriter(work).a(rest, static_cast<int32_t>(take)).chr('.');
    }

    float v = 0.0f;
    const int32_t status = read_status(read_g16(as_text(work), v));
    if (status == 0) value = v;
    return status;
}

int32_t read_status(int32_t status) {
    int32_t r;
    if (status < 0) {
        r = GC_READ_END;
    } else if (status == 0) {
        return 0;
    } else if (status <= 999) {
        r = kReadFailureBase + status;
    } else {
        r = status;
    }
    report_error(r, "ERR_IOSTAT reported error.");
    return r;
}

double rounded(double v, int32_t decimals) {
    const double unit = std::pow(10.0, decimals);
    return std::round(v * unit) / unit;
}

}  // namespace gonioctl
