// SPDX-License-Identifier: LGPL-2.1-or-later
#include "completion.h"

#include <cstdio>
#include <string_view>

#include "command.h"
#include "gonioctl.h"

namespace gonioctl::cli {

namespace {

// Examples of a device for --device; file names complete too.
constexpr const char *kDeviceExamples[] = {"/dev/ttyS0", "/dev/ttyUSB0", "socket://", "rfc2217://"};
// A range of integers is offered value by value up to this many values.
constexpr long long kMaxRangeWords = 10;

// The words a check lists, read from its description: CLI11 keeps every
// check as a plain Validator, and the description is what tells a set or a
// range ("{get,set}", "INT in [1 - 4]").
std::vector<std::string> listed_words(const CLI::Validator &v) {
    std::vector<std::string> out;
    if (v.get_name() == kCircleCheck) {
        for (int c = GC_CIRCLE_2THETA; c <= GC_CIRCLE_CHI; ++c) out.emplace_back(circle_name(c));
        return out;
    }
    if (v.get_name() == kDeviceCheck)
        return {std::begin(kDeviceExamples), std::end(kDeviceExamples)};
    const std::string d = v.get_description();
    if (d.size() >= 2 && d.front() == '{' && d.back() == '}') {
        std::string_view members(d.data() + 1, d.size() - 2);
        while (!members.empty()) {
            const size_t comma = members.find(',');
            out.emplace_back(members.substr(0, comma));
            members.remove_prefix(comma == std::string_view::npos ? members.size() : comma + 1);
        }
        return out;
    }
    long long low = 0, high = 0;
    int end = 0;
    if (std::sscanf(d.c_str(), "INT in [%lld - %lld]%n", &low, &high, &end) == 2 &&
        static_cast<size_t>(end) == d.size() && low <= high && high - low < kMaxRangeWords) {
        for (long long n = low; n <= high; ++n) out.push_back(std::to_string(n));
    }
    return out;
}

// The option's checks. CLI11 tells their number only by failing past the
// last one.
std::vector<const CLI::Validator *> checks(CLI::Option &opt) {
    std::vector<const CLI::Validator *> out;
    try {
        for (int i = 0;; ++i) out.push_back(opt.get_validator(i));
    } catch (const CLI::OptionNotFound &) {
    }
    return out;
}

// The text as one word of the script: as it is when the shell takes it so,
// else in single quotes.
std::string shell_word(const std::string &text) {
    constexpr std::string_view plain =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./:=+-";
    if (!text.empty() && text.find_first_not_of(plain) == std::string::npos) return text;
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string joined(const std::vector<std::string> &words, const char *between = " ") {
    std::string out;
    for (const auto &w : words) out += (out.empty() ? "" : between) + w;
    return out;
}

// The names an option is typed by: its long names, then its short ones.
std::vector<std::string> typed_names(const CLI::Option &opt) {
    std::vector<std::string> out;
    for (const auto &n : opt.get_lnames()) out.push_back("--" + n);
    for (const auto &n : opt.get_snames()) out.push_back("-" + n);
    return out;
}

// The options the help shows: no positional, none hidden (in no group).
std::vector<CLI::Option *> shown_options(CLI::App &app) {
    return app.get_options(
        [](CLI::Option *o) { return !o->get_positional() && !o->get_group().empty(); });
}

// The case arm of one command ("" the global options) in _gonioctl_values:
// the values of each of its options that takes one.
std::string values_arm(const std::string &command, CLI::App &app) {
    std::string arm;
    for (CLI::Option *o : shown_options(app)) {
        if (!takes_value(*o)) continue;
        const ValueWords v = value_words(*o);
        arm += "                " + joined(typed_names(*o), " | ") +
               ") values=" + shell_word(joined(v.words)) + (v.files ? " files=1" : "") + " ;;\n";
    }
    if (arm.empty()) return arm;  // no option of the command takes a value
    return "        " + shell_word(command) + ")\n            case $2 in\n" + arm +
           "                *) return 1 ;;\n            esac ;;\n";
}

constexpr const char *kHead = R"(# SPDX-License-Identifier: LGPL-2.1-or-later
# Bash completion of gonioctl, written by 'gonioctl --completion bash' from
# the tool's own command line parser: the global options, the commands
# (several may follow each other), each command's actions and options, and
# the values of the options that take one.

)";

constexpr const char *kMain = R"(
_gonioctl() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local i word command='' at=0 actions options values='' files=''
    _gonioctl_words ''

    # The command the word belongs to: the last command name before it,
    # except a command's own action right after it ("stage update").
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ " $_gonioctl_commands " == *" $word "* ]] &&
            ! [[ $i -eq $((at + 1)) && " $actions " == *" $word "* ]]; then
            command=$word at=$i
            _gonioctl_words "$command"
        fi
    done

    if _gonioctl_values "$command" "$prev"; then
        COMPREPLY=($(compgen -W "$values" -- "$cur"))
        [[ -n $files ]] && COMPREPLY+=($(compgen -f -- "$cur"))
        return
    fi
    local words="$options $actions"
    # Another command may follow, except after one that runs alone.
    [[ -n $command && " $_gonioctl_alone " == *" $command "* ]] ||
        words="$words $_gonioctl_commands"
    COMPREPLY=($(compgen -W "$words" -- "$cur" | sort -u))
}
complete -F _gonioctl gonioctl
)";

}  // namespace

bool takes_value(const CLI::Option &opt) {
    return opt.get_items_expected_max() > 0;
}

ValueWords value_words(CLI::Option &opt) {
    ValueWords v;
    for (const CLI::Validator *check : checks(opt)) {
        v.words = listed_words(*check);
        if (v.words.empty()) continue;
        v.files = check->get_name() == kDeviceCheck;
        break;
    }
    return v;
}

std::vector<std::string> actions(CLI::App &command) {
    std::vector<std::string> out;
    for (CLI::Option *o : command.get_options([](CLI::Option *o) { return o->get_positional(); })) {
        const ValueWords v = value_words(*o);
        out.insert(out.end(), v.words.begin(), v.words.end());
    }
    return out;
}

std::string bash_completion(CLI::App &app) {
    const auto subs = app.get_subcommands([](CLI::App *) { return true; });
    std::vector<std::string> names, alone;
    for (CLI::App *sub : subs) {
        names.push_back(sub->get_name());
        const Command *c = find_command(sub->get_name());
        if (c && c->sim_only) alone.push_back(sub->get_name());
    }

    std::string s = kHead;
    s += "_gonioctl_commands=" + shell_word(joined(names)) + "\n";
    s += "# Commands that run alone: no other follows them.\n";
    s += "_gonioctl_alone=" + shell_word(joined(alone)) + "\n\n";

    s += "# The words of COMMAND ('': the global options): its actions, the words its\n"
         "# positional arguments may be, and its options.\n"
         "_gonioctl_words() {\n    case $1 in\n";
    // Each option by its first long name, as the help shows it ("--help",
    // not "-h").
    auto words_arm = [&](const std::string &command, CLI::App &a) {
        std::vector<std::string> options;
        for (CLI::Option *o : shown_options(a)) options.push_back(typed_names(*o).front());
        s += "        " + shell_word(command) + ") actions=" + shell_word(joined(actions(a))) +
             " options=" + shell_word(joined(options)) + " ;;\n";
    };
    words_arm("", app);
    for (CLI::App *sub : subs) words_arm(sub->get_name(), *sub);
    s += "    esac\n}\n\n";

    s += "# The values OPTION of COMMAND takes in VALUES, and FILES set when a file\n"
         "# name may be one; fails when the option takes no value.\n"
         "_gonioctl_values() {\n    case $1 in\n";
    s += values_arm("", app);
    for (CLI::App *sub : subs) s += values_arm(sub->get_name(), *sub);
    s += "        *) return 1 ;;\n    esac\n}\n";
    return s + kMain;
}

}  // namespace gonioctl::cli
