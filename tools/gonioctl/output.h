// SPDX-License-Identifier: LGPL-2.1-or-later
// Output of the gonioctl tool: human-readable text, or one JSON object per
// command (JSON Lines) for scripts.
//
// In JSON mode the process's standard output is moved onto standard error
// before the library is first called, so that the library's own trace lines
// and error reports never mix with the JSON documents; the documents go to the
// original standard output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gonioctl::cli {

class Progress;

// A JSON object built field by field, in insertion order.
class Json {
  public:
    Json &str(std::string_view key, std::string_view value);
    Json &num(std::string_view key, double value);
    Json &integer(std::string_view key, int64_t value);
    Json &boolean(std::string_view key, bool value);
    Json &object(std::string_view key, const Json &value);
    Json &numbers(std::string_view key, const std::vector<double> &values);
    Json &strings(std::string_view key, const std::vector<std::string> &values);
    Json &objects(std::string_view key, const std::vector<Json> &values);
    Json &null(std::string_view key);
    // Adds (or replaces) every member of other.
    Json &merge(const Json &other);
    bool empty() const { return fields_.empty(); }
    std::string dump() const;

    static std::string quote(std::string_view text);
    static std::string number(double value);

  private:
    // Adds (or replaces) a member whose value is already JSON text.
    Json &raw(std::string_view key, std::string value);

    std::vector<std::pair<std::string, std::string>> fields_;
};

// printf into a std::string.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// A wall-clock time (seconds since the epoch) in local time, by strftime's
// format.
std::string local_time(double wall, const char *fmt);

// Angles, limits, targets and results are shown by the library's one
// display rule (gcx_display_angles): each circle in the 360-degree window
// that starts at its low limit, so that a shown angle compares directly
// with the limits shown.
void display_angles(const float *in, float *shown);
// The four circles as a JSON object (degrees, as shown).
Json angles_json(const float *angles);
// The four circles as one text line: "2theta  20.000  omega ...", as shown.
std::string angles_text(const float *angles);

// A failed command: what kind of failure, the error value behind it (0 when
// the tool itself refused) and its text.
struct Failure {
    const char *kind;  // "usage", "refused", "no_answer", "link", "interrupted", "failure"
    int32_t value = 0;
    std::string text;
    Json extra;  // further members of the JSON error object
};

class Output {
  public:
    // Called once, before the first library call.
    void init(bool json);
    bool json() const { return json_; }

    // Text mode: a line on standard output (nothing in JSON mode).
    void text(const std::string &line);
    // A line shown at once (text mode only), such as the demo's narration.
    void progress(const std::string &line);
    // A notice for the person at the terminal (standard error, both modes).
    void notice(const std::string &line);
    // A warning (controller fault reports and the like): standard error in
    // text mode, collected into the command's document in JSON mode.
    void warn(const std::string &line);
    // A failure: standard error in text mode, into the document in JSON mode.
    void error(std::string_view command, const Failure &f);
    // A wrong command line, written at once: a JSON document of its own in
    // JSON mode (command null when none was recognised).
    void usage_error(std::string_view command, const std::string &text);

    // The live progress lines on the terminal, taken away before anything
    // else is written (they are drawn again below it).
    void set_live(Progress *p) { live_ = p; }

    // The document of the command now running (JSON mode).
    void begin(std::string_view command);
    Json &doc() { return doc_; }
    void end(bool ok);

  private:
    bool json_ = false;
    FILE *json_out_ = stdout;
    std::string command_;
    Json doc_;
    std::vector<std::string> warnings_;
    bool have_error_ = false;
    Json error_;

    static Json error_json(const Failure &f);
    void hide_live();
    Progress *live_ = nullptr;
};

}  // namespace gonioctl::cli
