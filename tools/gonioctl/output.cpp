// SPDX-License-Identifier: LGPL-2.1-or-later
#include "output.h"

#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "gonioctl.h"
#include "progress.h"

namespace gonioctl::cli {

std::string Json::quote(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::string Json::number(double value) {
    // JSON has no NaN or infinity.
    if (!std::isfinite(value)) return "null";
    char buf[32];
    // %.6g keeps six significant digits, so 123.4567 becomes "123.457" and 1e-7 becomes "1e-07".
    // Both are valid JSON numbers.
    std::snprintf(buf, sizeof buf, "%.6g", value);
    return buf;
}

Json &Json::str(std::string_view key, std::string_view value) {
    return raw(key, quote(value));
}
Json &Json::num(std::string_view key, double value) {
    return raw(key, number(value));
}
Json &Json::integer(std::string_view key, int64_t value) {
    return raw(key, std::to_string(value));
}
Json &Json::boolean(std::string_view key, bool value) {
    return raw(key, value ? "true" : "false");
}
Json &Json::object(std::string_view key, const Json &value) {
    return raw(key, value.dump());
}
Json &Json::numbers(std::string_view key, const std::vector<double> &values) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        out += number(values[i]);
    }
    out += ']';
    return raw(key, std::move(out));
}
Json &Json::strings(std::string_view key, const std::vector<std::string> &values) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        out += quote(values[i]);
    }
    out += ']';
    return raw(key, std::move(out));
}

Json &Json::objects(std::string_view key, const std::vector<Json> &values) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        out += values[i].dump();
    }
    out += ']';
    return raw(key, std::move(out));
}

// Other's fields are added in their own order. A key already present is replaced where it stands
// and keeps its place.
Json &Json::merge(const Json &other) {
    for (const auto &f : other.fields_) raw(f.first, f.second);
    return *this;
}

Json &Json::null(std::string_view key) {
    return raw(key, "null");
}

// A key is looked up linearly. Setting a key twice replaces its value where it first appeared, so
// a document never holds duplicate keys.
Json &Json::raw(std::string_view key, std::string value) {
    for (auto &f : fields_) {
        if (f.first == key) {
            f.second = std::move(value);
            return *this;
        }
    }
    fields_.emplace_back(std::string(key), std::move(value));
    return *this;
}

// Values are stored already as JSON text, so only the keys are quoted here.
std::string Json::dump() const {
    std::string out = "{";
    for (size_t i = 0; i < fields_.size(); ++i) {
        if (i) out += ',';
        out += quote(fields_[i].first);
        out += ':';
        out += fields_[i].second;
    }
    out += '}';
    return out;
}

// The result is cut at 511 characters, because vsnprintf stops at the buffer's size and always
// ends it with a terminator.
std::string format(const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

std::string local_time(double wall, const char *fmt) {
    // The fraction of a second is dropped: a wall time of 10.9 is shown as second 10.
    const std::time_t t = static_cast<std::time_t>(wall);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, fmt, &tm);
    return buf;
}

void display_angles(const float *in, float *shown) {
    gcx_display_angles(in, shown);
}

// The keys follow the index order of the angle array: 2theta, omega, phi, chi.
Json angles_json(const float *in) {
    float a[4];
    display_angles(in, a);
    Json j;
    j.num("2theta", a[0]).num("omega", a[1]).num("phi", a[2]).num("chi", a[3]);
    return j;
}

std::string angles_text(const float *in) {
    float a[4];
    display_angles(in, a);
    char buf[128];
    std::snprintf(buf, sizeof buf, "2theta %9.3f  omega %9.3f  phi %9.3f  chi %9.3f", a[0], a[1],
                  a[2], a[3]);
    return buf;
}

void Output::init(bool json) {
    json_ = json;
    // Line buffering keeps our lines in order with the library's own trace
    // lines, which go to the same descriptor.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!json_) return;
    // Keep the real standard output for the documents and send everything
    // else written to descriptor 1 (library trace lines) to standard error.
    std::fflush(stdout);
    // The duplicate keeps the real standard output for the JSON documents. dup2 then points
    // descriptor 1 at standard error, so the library's writes to standard output land there
    // instead.
    int fd = dup(STDOUT_FILENO);
    if (fd >= 0) {
        FILE *f = fdopen(fd, "w");
        if (f) {
            json_out_ = f;
            dup2(STDERR_FILENO, STDOUT_FILENO);
        } else {
            close(fd);
        }
    }
}

void Output::text(const std::string &line) {
    if (json_) return;
    // A live line is cleared first, so the text does not land in the middle of it. Nothing is
    // printed in JSON mode.
    hide_live();
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
}

void Output::progress(const std::string &line) {
    if (json_) return;
    hide_live();
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Goes to standard error even in JSON mode. Standard output is flushed first, so lines on the two
// streams stay in the order they were written.
void Output::notice(const std::string &line) {
    hide_live();
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line.c_str());
}

void Output::warn(const std::string &line) {
    // In JSON mode warnings are collected, and end writes them as the "warnings" array of the
    // command's object.
    if (json_) {
        warnings_.push_back(line);
        return;
    }
    hide_live();
    std::fflush(stdout);
    std::fprintf(stderr, "gonioctl: warning: %s\n", line.c_str());
}

Json Output::error_json(const Failure &f) {
    Json e;
    e.str("kind", f.kind);
    if (f.value != 0)
        e.integer("value", f.value);
    else
        e.null("value");
    // The library's own values carry their code as well.
    if (f.value / 65536 == GC_FACILITY && f.value % 65536 > 0)
        e.integer("code", f.value % 65536);
    else
        e.null("code");
    e.str("text", f.text).merge(f.extra);
    return e;
}

void Output::error(std::string_view command, const Failure &f) {
    // Only the last error of a command is kept. It is written by end, not here.
    if (json_) {
        have_error_ = true;
        error_ = error_json(f);
        return;
    }
    hide_live();
    std::fflush(stdout);
    std::string line = "gonioctl: " + std::string(command) + ": " + f.text;
    if (f.value != 0) line += " (error value " + std::to_string(f.value) + ")";
    std::fprintf(stderr, "%s\n", line.c_str());
}

void Output::usage_error(std::string_view command, const std::string &text) {
    if (!json_) {
        std::fflush(stdout);
        std::fprintf(stderr, "gonioctl: %s\nRun 'gonioctl --help' for the commands and options.\n",
                     text.c_str());
        return;
    }
    // Written at once as its own document, without begin and end, because it can come before any
    // command has been chosen. An empty command becomes null.
    Json doc;
    if (command.empty())
        doc.null("command");
    else
        doc.str("command", command);
    doc.boolean("ok", false).object("error", error_json(Failure{"usage", 0, text, {}}));
    std::fputs(doc.dump().c_str(), json_out_);
    std::fputc('\n', json_out_);
    std::fflush(json_out_);
}

void Output::hide_live() {
    if (live_) live_->clear();
}

// Starts a new document. Fields, warnings and the error of the previous command are dropped, so
// each end writes one object per command.
void Output::begin(std::string_view command) {
    command_ = command;
    doc_ = Json();
    warnings_.clear();
    have_error_ = false;
}

void Output::end(bool ok) {
    if (!json_) {
        std::fflush(stdout);
        return;
    }
    // The command's own fields follow "command" and "ok".
    Json out;
    // "command" and "ok" come first. A field of the same name in doc_ would replace them in place
    // rather than repeat them.
    out.str("command", command_).boolean("ok", ok).merge(doc_);
    if (have_error_) out.object("error", error_);
    if (!warnings_.empty()) out.strings("warnings", warnings_);
    std::fputs(out.dump().c_str(), json_out_);
    std::fputc('\n', json_out_);
    std::fflush(json_out_);
}

}  // namespace gonioctl::cli
