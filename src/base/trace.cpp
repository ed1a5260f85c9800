// SPDX-License-Identifier: LGPL-2.1-or-later
// Trace level and trace lines on standard output.
#include "base/trace.h"

#include <cstdio>

#include "base/console.h"
#include "base/session.h"
#include "base/settings.h"
#include "base/text.h"

namespace gonioctl {

int32_t trace_level() {
    if (!g_session.trace.level_read) {
        char value[32];
        int32_t level = 0;
        if (translate_setting("KORU$DBGLEVEL", value) == 0) {
            int32_t v = 0;
            // Anything but plain digits (a sign, a letter) leaves tracing off.
            if (read_radix(as_text(value), 10, v) == npos) level = v;
        }
        g_session.trace.level = level;
        g_session.trace.level_read = true;
    }
    return g_session.trace.level;
}

int32_t set_trace_level(int32_t level) {
    const int32_t before = trace_level();
    g_session.trace.level = level < 0 ? 0 : level;
    g_session.trace.level_read = level >= 0;
    return before;
}

TraceLine::TraceLine(std::string_view label) {
    append(label);
}

TraceLine::~TraceLine() {
    // Room for the newline is always kept back by append().
    buf_[n_++] = '\n';
    // A host without a usable standard output loses its trace, nothing more.
    console_write({buf_, static_cast<std::size_t>(n_)});
}

void TraceLine::append(std::string_view s) {
    for (char c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        char esc[8];
        const char *piece = esc;
        int32_t len = 1;
        if (u >= 32 && u < 127) {
            esc[0] = c;
        } else {
            switch (u) {
                case '\r':
                    piece = "<CR>";
                    break;
                case '\n':
                    piece = "<LF>";
                    break;
                case 7:
                    piece = "<BEL>";
                    break;
                case 0x11:
                    piece = "<XON>";
                    break;
                case 0x13:
                    piece = "<XOFF>";
                    break;
                default:
                    std::snprintf(esc, sizeof esc, "<0x%02X>", u);
                    break;
            }
            len = 0;
            while (piece[len] != '\0') ++len;
        }
        // A line too long for the buffer is cut; one place stays for the newline.
        if (n_ + len > static_cast<int32_t>(sizeof buf_) - 1) return;
        for (int32_t k = 0; k < len; ++k) buf_[n_++] = piece[k];
    }
}

void TraceLine::sep() {
    if (n_ > 0 && buf_[n_ - 1] != ' ' && n_ < static_cast<int32_t>(sizeof buf_) - 1) {
        buf_[n_++] = ' ';
    }
}

TraceLine &TraceLine::operator<<(int32_t v) {
    return *this << static_cast<int64_t>(v);
}

TraceLine &TraceLine::operator<<(int64_t v) {
    char tmp[24];
    std::snprintf(tmp, sizeof tmp, "%lld", static_cast<long long>(v));
    sep();
    append(tmp);
    return *this;
}

TraceLine &TraceLine::operator<<(double v) {
    char tmp[32];
    std::snprintf(tmp, sizeof tmp, "%.7g", v);
    sep();
    append(tmp);
    return *this;
}

TraceLine &TraceLine::operator<<(bool v) {
    sep();
    append(v ? "T" : "F");
    return *this;
}

TraceLine &TraceLine::operator<<(std::string_view s) {
    sep();
    append(s);
    return *this;
}

TraceLine &TraceLine::operator<<(const char *s) {
    return *this << std::string_view(s != nullptr ? s : "");
}

}  // namespace gonioctl
