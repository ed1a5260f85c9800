// SPDX-License-Identifier: LGPL-2.1-or-later
#include "command.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "gonioctl.h"

namespace gonioctl::cli {

namespace {

// Groups in the order the help lists them.
constexpr const char *kGroupOrder[] = {"Angles and limits", "Motion",     "Counting and scans",
                                       "Peripherals",       "Detector-distance stage",
                                       "Controller",        "Offline"};

// The index of group in kGroupOrder; a group not listed gets the count of groups (7), so its
// commands sort after every listed group.
int group_rank(const char *group) {
    for (size_t i = 0; i < std::size(kGroupOrder); ++i)
        if (std::string_view(kGroupOrder[i]) == group) return static_cast<int>(i);
    return static_cast<int>(std::size(kGroupOrder));
}

// A function-local static, so Registration objects in other files can add to it during static
// initialization whatever order those files are initialized in.
std::vector<Command> &registry() {
    static std::vector<Command> all;
    return all;
}

// Strips spaces and tabs at both ends only: "  5 \t" gives "5", and an empty or all-blank text
// gives "".
std::string trim(const std::string &t) {
    const size_t a = t.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    return t.substr(a, t.find_last_not_of(" \t") - a + 1);
}

// A whole text read as a number.
bool read_number(const std::string &text, double &v) {
    const std::string t = trim(text);
    if (t.empty()) return false;
    char *end = nullptr;
    // Succeeds only when strtod consumes the whole trimmed text: "12.5" passes, while "12.5x" and
    // "" fail; v may be written even when false is returned.
    v = std::strtod(t.c_str(), &end);
    return end != t.c_str() && *end == '\0';
}

// A number with letters after it ("50kV", "5deg", "100 ms").
bool number_with_unit(const std::string &text) {
    // An empty text needs no check of its own: strtod consumes nothing and the function returns
    // false.
    const std::string t = trim(text);
    char *end = nullptr;
    std::strtod(t.c_str(), &end);
    if (end == t.c_str()) return false;
    while (*end == ' ') ++end;
    // Only spaces, not tabs, may separate number and unit; a byte of 0x80 or more counts as a
    // letter, so a UTF-8 unit such as "°" is also caught.
    return std::isalpha(static_cast<unsigned char>(*end)) || static_cast<unsigned char>(*end) >= 0x80;
}

// Text broken into lines of at most width characters.
std::string wrapped(const std::string &text, size_t width) {
    // Words are split on single spaces and never broken, so a word longer than width sits alone on
    // an over-long line. Example, width 10, "ab cde fghij": "ab cde" is 6 long, adding " fghij"
    // would make 12, so the result is "ab cde\nfghij".
    std::string out, line;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        // After the last word end is text.size(), so at passes the end and the loop stops; a
        // single trailing space adds no empty word, and the result has no final newline.
        at = end + 1;
    }
    return out + line;
}

class PlainFormatter : public CLI::Formatter {
  public:
    // Renames CLI11's headings: positionals are listed under "Arguments" and subcommands as
    // COMMAND.
    PlainFormatter() {
        label("Positionals", "Arguments");
        label("OPTIONS", "OPTIONS");
        label("SUBCOMMAND", "COMMAND");
        label("SUBCOMMANDS", "COMMAND ...");
    }
    // Shows only the text set by value_name (for example " N"), without the type and check names
    // CLI11 would add.
    std::string make_option_opts(const CLI::Option *opt) const override {
        return opt->get_option_text();
    }
    // Descriptions wrapped to the terminal's usual 80 columns.
    std::string make_option_desc(const CLI::Option *opt) const override {
        // 80 - 1 - column width is what is left of 79 columns after the name column: 45 characters
        // with plain_formatter's 34.
        return wrapped(opt->get_description(), 80 - 1 - get_column_width());
    }
    std::string make_subcommand(const CLI::App *sub) const override {
        std::stringstream out;
        // Subcommand summaries are wrapped to the same width as option descriptions.
        CLI::detail::format_help(out, sub->get_display_name(),
                                 wrapped(sub->get_description(), 80 - 1 - get_column_width()),
                                 get_column_width());
        return out.str();
    }
    std::string make_option_usage(const CLI::Option *opt) const override {
        // The name is uppercased for the usage line; more than one value adds " ...", and a name
        // not required is bracketed.
        std::string name = opt->get_name(true, false);
        for (char &c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (opt->get_expected_max() > 1) name += " ...";
        return opt->get_required() ? name : "[" + name + "]";
    }
};

}  // namespace

// Levenshtein distance kept in one row: row[j] is the distance between the first i letters of a
// and the first j of b, and diag holds the previous row's row[j-1]. Example: "spped" against
// "speed" is 1, one substitution.
size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diag = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            // Deletion, insertion, or a substitution that costs 1 only when the two letters
            // differ.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] != b[j - 1])});
            diag = up;
        }
    }
    return row[b.size()];
}

Registration::Registration(Command c) {
    auto &all = registry();
    all.push_back(std::move(c));
    // Re-sorting the whole registry at each registration keeps it in help order whatever order the
    // files register in; the stable sort leaves commands with equal group and name in registration
    // order.
    std::stable_sort(all.begin(), all.end(), [](const Command &a, const Command &b) {
        const int ra = group_rank(a.group), rb = group_rank(b.group);
        return ra != rb ? ra < rb : std::string_view(a.name) < b.name;
    });
}

const std::vector<Command> &commands() {
    return registry();
}

// Exact, case-sensitive match against the registry; nullptr when no name matches.
const Command *find_command(std::string_view name) {
    for (const Command &c : registry())
        if (name == c.name) return &c;
    return nullptr;
}

// Unlike nearest, this always gives a name however far it is; only a strictly smaller distance
// replaces the best, so ties go to the first in help order, and "" comes back only from an empty
// registry.
std::string nearest_command(std::string_view word) {
    std::string best;
    size_t best_d = SIZE_MAX;
    for (const Command &c : registry()) {
        const size_t d = edit_distance(word, c.name);
        if (d < best_d) {
            best_d = d;
            best = c.name;
        }
    }
    return best;
}

// Ties go to the earliest candidate, as only a strictly smaller distance replaces the best.
std::string nearest(std::string_view word, const std::vector<std::string> &candidates) {
    std::string best;
    size_t best_d = SIZE_MAX;
    for (const auto &c : candidates) {
        const size_t d = edit_distance(word, c);
        if (d < best_d) {
            best_d = d;
            best = c;
        }
    }
    // Near enough: at most a third of the word changed.
    return best_d * 3 <= std::max<size_t>(best.size(), 3) ? best : std::string();
}

std::shared_ptr<CLI::FormatterBase> plain_formatter() {
    auto f = std::make_shared<PlainFormatter>();
    // Option names and value names fill 34 columns; descriptions wrap in the rest of 79.
    f->column_width(34);
    return f;
}

CLI::Option *value_name(CLI::Option *opt, const std::string &name) {
    // CLI11 prints this text right after the option's name, hence the leading space: "--port N".
    return opt->option_text(" " + name);
}

CLI::Validator number_in(const char *unit, int32_t value_kind) {
    const std::string u = unit;
    CLI::Validator v(
        [u, value_kind](std::string &text) -> std::string {
            double x = 0;
            if (!read_number(text, x)) {
                // Tells a number with a unit such as "50kV" apart from text that is no number at
                // all, so each gets its own message.
                if (number_with_unit(text))
                    return "write '" + trim(text) + "' as a plain number: give the number in " + u;
                return "'" + text + "' is not a number (give the number in " + u + ")";
            }
            // strtod reads "inf" and "nan", so they have to be refused here.
            if (!std::isfinite(x)) return trim(text) + " must be a finite number";
            // With value_kind 0 any finite number is taken without asking the library.
            if (value_kind == 0) return {};
            char why[160] = "";
            int32_t ier = 0;
            // On a value outside the field's rule the library sets ier nonzero and writes its
            // reason into why; the message joins the trimmed text, that reason and the unit.
            gcx_check_value(value_kind, x, why, sizeof why, &ier);
            return ier == 0 ? std::string() : trim(text) + " " + why + " (" + u + ")";
        },
        "", "number");
    return v;
}

CLI::Validator whole(long low, long high) {
    std::string words;
    // Only ranges of at most ten values are listed for completion: whole(1, 4) gives "words:1 2 3
    // 4"; wider ranges are named "number".
    if (high - low < 10)
        for (long n = low; n <= high; ++n) words += (words.empty() ? "" : " ") + std::to_string(n);
    CLI::Validator v(
        [low, high](std::string &text) -> std::string {
            double x = 0;
            if (!read_number(text, x)) return "'" + text + "' is not a number";
            // "2.5" is refused, while "3.0" passes and is rewritten below as "3".
            if (x != std::floor(x)) return trim(text) + " must be a whole number";
            if (x < low || x > high)
                return trim(text) + " must be " + std::to_string(low) + " to " + std::to_string(high);
            // Rewrites the text so the option receives the plain whole number: " 04 " becomes "4".
            text = std::to_string(static_cast<long>(x));
            return {};
        },
        "", words.empty() ? std::string("number") : kWordsCheck + words);
    return v;
}

const CLI::Validator &circle() {
    static const CLI::Validator v(
        [](std::string &text) -> std::string {
            // Matches each circle from GC_CIRCLE_2THETA to GC_CIRCLE_CHI by its circle_name or its
            // number as text, and rewrites a name to the number so the option always stores the
            // number.
            for (int c = GC_CIRCLE_2THETA; c <= GC_CIRCLE_CHI; ++c) {
                const std::string number = std::to_string(c);
                if (text == circle_name(c) || text == number) {
                    text = number;
                    return {};
                }
            }
            return "must be a circle: 1 or 2theta, 2 or omega, 3 or phi, 4 or chi";
        },
        "", kCircleCheck);
    return v;
}

void add_global_options(CLI::App &app, Globals &g) {
    value_name(app.add_option("--port", g.port,
                              "serial port COM1 to COM4 (default: the configuration's, else 1)"),
               "N")
        ->check(whole(1, 4));
    auto *dev = app.add_option("--device", g.device,
                               "the device of that port: a path such as /dev/ttyUSB0, "
                               "socket://HOST:PORT or rfc2217://HOST:PORT (default: GONIOCTL_COMn, "
                               "else the configuration's link.device; with none of the three a "
                               "command that needs the controller fails at once; gonioctl config "
                               "shows which)");
    // A blank device is refused here.
    value_name(dev, "DEVICE")->check(CLI::Validator(
        [](std::string &text) -> std::string {
            // A blank value would quietly mean the default port.
            return trim(text).empty() ? "must name a device" : std::string();
        },
        "", kDeviceCheck));
    value_name(app.add_option("--type", g.type,
                              "goniometer type 2, 3 or 4 (default: the configuration's, else 3)"),
               "N")
        ->check(whole(2, 4));
    value_name(app.add_option("--trace", g.trace,
                              "library trace level 0 to 9 on standard output (default 0, or "
                              "KORU_DBGLEVEL; 3: every command line sent)"),
               "LEVEL")
        ->check(whole(0, 9));
    value_name(app.add_option("--config", g.config,
                              "the instrument configuration file to use in place of the user's "
                              "(see 'gonioctl config')"),
               "FILE")
        ->check(CLI::Validator([](std::string &) { return std::string(); }, "", kFileCheck));
    app.add_flag("--sim", g.sim, "run against an embedded simulated controller (not with --device)")
        ->excludes(dev);
    value_name(app.add_option("--time-scale", g.time_scale,
                              "with --sim: simulated seconds of motion per real second (default "
                              "5; 0: every move at once)"),
               "X")
        ->check(number_in("simulated seconds per second"))
        ->check(CLI::Validator(
            [](std::string &text) -> std::string {
                // number_in has already refused anything that is not a number, so this check only
                // adds the lower bound of 0.
                return std::strtod(text.c_str(), nullptr) < 0 ? "must be 0 or more" : "";
            },
            "", "number"));
    app.add_flag("--stage", g.stage,
                 "declare a motorized detector-distance stage (default: VESK_STAGE, else the "
                 "configuration's)");
    app.add_flag("--json", g.json, "one JSON object per command on standard output");
}

CLI::Option *add_speed_option(CLI::App &sub, std::vector<float> &speeds) {
    // Comma-delimited, so "--speed 5,5,5,5" gives four values; how many were given is checked by
    // check_speeds, not here.
    return value_name(sub.add_option("--speed", speeds,
                                     "degrees per second, one for all circles or four: "
                                     "S1,S2,S3,S4 (default: the configuration's speeds, else 5)"),
                      "DEG/S[,...]")
        ->delimiter(',')
        ->check(number_in("degrees per second"));
}

void check_speeds(const std::vector<float> &speeds) {
    const size_t n = speeds.size();
    // Two, three or more than four speeds are refused; none is allowed and means the defaults.
    if (n != 0 && n != 1 && n != 4) throw CLI::ValidationError("--speed", "give one speed or four");
    // One speed is every moving circle's: the library's rule for it. Of
    // four, a circle left where it is may have 0 (checked with the drive,
    // which knows which circles move).
    for (float v : speeds) {
        char why[160] = "";
        int32_t ier = 0;
        gcx_check_value(GCX_VALUE_SPEED, v, why, sizeof why, &ier);
        // A single speed must pass the library's rule; of four, one is refused here only when the
        // rule refuses it and it is negative, so a 0 goes on to the drive's own check.
        if (ier != 0 && (n == 1 || v < 0))
            throw CLI::ValidationError("--speed", format("%g ", v) + why);
    }
}

void add_angles(CLI::App &sub, AngleSet &a) {
    // Four required positionals named by circle_name in circle order from GC_CIRCLE_2THETA, stored
    // in a.v[0] to a.v[3] and checked with the library's angle rule.
    for (int i = 0; i < 4; ++i) {
        const char *name = circle_name(GC_CIRCLE_2THETA + i);
        sub.add_option(name, a.v[i], std::string(name) + " in degrees")
            ->required()
            ->check(number_in("degrees", GCX_VALUE_ANGLE));
    }
}

std::string chosen_action(const CLI::App &command) {
    // The first subcommand that was parsed gives the action; "" when none was.
    for (const CLI::App *a : command.get_subcommands())
        if (a->parsed()) return a->get_name();
    return {};
}

CLI::App *add_action(CLI::App &command, const std::string &name, const std::string &summary) {
    CLI::App *a = command.add_subcommand(name, summary);
    // Gives the action its parent's formatter, so its help uses the same plain layout.
    a->formatter(command.get_formatter());
    return a;
}

}  // namespace gonioctl::cli
