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

// The words a check lists, read from its name.
std::vector<std::string> listed_words(const CLI::Validator &v, bool &files) {
    std::vector<std::string> out;
    const std::string name = v.get_name();
    // The check's name alone decides the words: the circle check, the device check and the file
    // check are matched whole, while kWordsCheck is a prefix whose remainder is the list itself.
    if (name == kCircleCheck) {
        // Every circle number from GC_CIRCLE_2THETA through GC_CIRCLE_CHI, both included, is
        // offered by the name circle_name gives it.
        for (int c = GC_CIRCLE_2THETA; c <= GC_CIRCLE_CHI; ++c) out.emplace_back(circle_name(c));
    } else if (name == kDeviceCheck) {
        out.assign(std::begin(kDeviceExamples), std::end(kDeviceExamples));
        // A device may also be a path, so file names complete alongside the examples.
        files = true;
    } else if (name == kFileCheck) {
        files = true;
    } else if (name.compare(0, std::string_view(kWordsCheck).size(), kWordsCheck) == 0) {
        // The remainder is split at single spaces: "a b" gives "a" (at 0, space at 1), then "b"
        // (at 2, end at 3). An empty remainder gives no words, and two spaces in a row give an
        // empty word.
        std::string rest = name.substr(std::string_view(kWordsCheck).size());
        for (size_t at = 0; at < rest.size();) {
            size_t sp = rest.find(' ', at);
            if (sp == std::string::npos) sp = rest.size();
            out.push_back(rest.substr(at, sp - at));
            at = sp + 1;
        }
    }
    return out;
}

// The option's checks. CLI11 tells their number only by failing past the
// last one.
std::vector<const CLI::Validator *> checks(CLI::Option &opt) {
    std::vector<const CLI::Validator *> out;
    try {
        // get_validator throws OptionNotFound at the first index past the last check, which ends
        // the loop; an option with no checks gives an empty list.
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
    // Empty text is never returned bare: it becomes '' so that it still stands as one word of the
    // script.
    if (!text.empty() && text.find_first_not_of(plain) == std::string::npos) return text;
    std::string out = "'";
    // Inside single quotes nothing escapes, so each quote closes the quoting, adds an escaped
    // quote and reopens it: it's becomes 'it'\''s'.
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string joined(const std::vector<std::string> &words, const char *between = " ") {
    std::string out;
    // The separator goes only between words, so no words give an empty string.
    for (const auto &w : words) out += (out.empty() ? "" : between) + w;
    return out;
}

// The names an option is typed by: its long names, then its short ones.
std::vector<std::string> typed_names(const CLI::Option &opt) {
    std::vector<std::string> out;
    // Long names come first because describe offers only the first typed name in the option list,
    // so an option with a long name is offered by it.
    for (const auto &n : opt.get_lnames()) out.push_back("--" + n);
    for (const auto &n : opt.get_snames()) out.push_back("-" + n);
    return out;
}

std::vector<CLI::App *> subs_of(CLI::App &app) {
    // The predicate accepts every subcommand, so all of them are listed.
    return app.get_subcommands([](CLI::App *) { return true; });
}

constexpr const char *kHead = R"(# SPDX-License-Identifier: LGPL-2.1-or-later
# Bash completion of gonioctl, written by 'gonioctl --completion bash' from
# the tool's own command line parser. It offers what fits where the cursor
# is: the global options before the first command; a command's actions
# until one is chosen; the values an argument or option takes; otherwise
# the options not given yet and the next command (none after a command that
# runs alone, none while arguments are still due).

)";

// The function walks the words before the cursor, keeping the path (command, then action), the
// options given since the path last changed and the count of arguments. skip is set when the
// previous word is an option that takes a value, so that value is not counted as an argument.
// Table keys carry the "=" prefix that entry adds.
constexpr const char *kMain = R"(
_gonioctl() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local i w path='' command='' npos=0 given=' ' skip=0 opt=''
    for ((i = 1; i < COMP_CWORD; i++)); do
        w=${COMP_WORDS[i]}
        if ((skip)); then
            skip=0
            continue
        fi
        if [[ $w == --* || $w == -[a-z] ]]; then
            given+="$w "
            opt=$w
            [[ " ${_gonioctl_takes[=$path]} " == *" $w "* ]] && skip=1
            continue
        fi
        if [[ -n ${_gonioctl_actions[=$path]} && $path == "$command" && -n $command &&
            " ${_gonioctl_actions[=$path]} " == *" $w "* ]]; then
            path="$command $w" given=' ' npos=0
            continue
        fi
        if [[ " $_gonioctl_commands " == *" $w "* ]] && ((npos >= ${_gonioctl_npos[=$path]:-0})) &&
            ! [[ -n $command && -n ${_gonioctl_actions[=$path]} && $path == "$command" &&
                ${_gonioctl_need_action[=$path]} == 1 ]]; then
            command=$w path=$w given=' ' npos=0
            continue
        fi
        npos=$((npos + 1))
    done

    local words=''
    if ((skip)); then
        # The value of the option before the cursor.
        words=${_gonioctl_values["=$path|$opt"]}
        COMPREPLY=($(compgen -W "$words" -- "$cur"))
        [[ -n ${_gonioctl_files["=$path|$opt"]} ]] && COMPREPLY+=($(compgen -f -- "$cur"))
        return
    fi
    local o options=''
    for o in ${_gonioctl_options[=$path]}; do
        [[ $given == *" $o "* ]] || options+="$o "
    done
    if [[ $cur == -* ]]; then
        words=$options
    elif [[ -n $command && $path == "$command" && -n ${_gonioctl_actions[=$path]} ]]; then
        words=${_gonioctl_actions[=$path]}
        [[ ${_gonioctl_need_action[=$path]} == 1 ]] || words+=" $options $_gonioctl_commands"
    elif ((npos < ${_gonioctl_npos[=$path]:-0})); then
        words=${_gonioctl_posw["=$path|$npos"]}
    else
        words=$options
        [[ -n $command && " $_gonioctl_alone " == *" $command "* ]] ||
            words+=" $_gonioctl_commands"
    fi
    COMPREPLY=($(compgen -W "$words" -- "$cur" | sort -u))
}
complete -F _gonioctl gonioctl
)";

}  // namespace

bool takes_value(const CLI::Option &opt) {
    // A flag expects no items, so a maximum above zero marks an option whose next word is its
    // value.
    return opt.get_items_expected_max() > 0;
}

ValueWords value_words(CLI::Option &opt) {
    ValueWords v;
    // The first check that lists words or allows file names decides; checks after it are not
    // looked at.
    for (const CLI::Validator *check : checks(opt)) {
        bool files = false;
        auto words = listed_words(*check, files);
        if (words.empty() && !files) continue;
        v.words = std::move(words);
        v.files = files;
        break;
    }
    return v;
}

std::vector<std::string> actions(CLI::App &command) {
    std::vector<std::string> out;
    for (CLI::App *a : subs_of(command)) out.push_back(a->get_name());
    return out;
}

std::string bash_completion(CLI::App &app) {
    std::vector<std::string> names, alone;
    std::string tables;
    auto entry = [](const char *table, const std::string &key, const std::string &value) {
        // Keys start with "=": bash takes no empty key (the global options').
        return std::string(table) + "[" + shell_word("=" + key) + "]=" + shell_word(value) + "\n";
    };
    // One path: "" (the global options), "COMMAND" or "COMMAND ACTION".
    auto describe = [&](const std::string &path, CLI::App &a) {
        std::vector<std::string> options, takes;
        // Positional arguments are described separately below, and options with an empty group are
        // left out of the completion.
        for (CLI::Option *o : a.get_options([](CLI::Option *o) {
                 return !o->get_positional() && !o->get_group().empty();
             })) {
            const auto typed = typed_names(*o);
            options.push_back(typed.front());
            if (!takes_value(*o)) continue;
            const ValueWords v = value_words(*o);
            // Each typed name, long and short, gets its own entries, because the script looks up
            // the option word as it was typed, as path|name.
            for (const auto &n : typed) {
                takes.push_back(n);
                if (!v.words.empty()) tables += entry("_gonioctl_values", path + "|" + n, joined(v.words));
                if (v.files) tables += entry("_gonioctl_files", path + "|" + n, "1");
            }
        }
        int npos = 0;
        for (CLI::Option *o : a.get_options([](CLI::Option *o) { return o->get_positional(); })) {
            // Only required positional arguments are counted. Each one takes max(1, expected
            // minimum) slots: one that expects 2 values fills slots 0 and 1 with the same words.
            if (!o->get_required()) continue;
            const ValueWords v = value_words(*o);
            for (int k = 0; k < std::max(1, o->get_expected_min()); ++k, ++npos)
                if (!v.words.empty())
                    tables += entry("_gonioctl_posw", path + "|" + std::to_string(npos), joined(v.words));
        }
        tables += entry("_gonioctl_options", path, joined(options));
        if (!takes.empty()) tables += entry("_gonioctl_takes", path, joined(takes));
        // No entry is written when no arguments are due; the script reads a missing count as 0.
        if (npos) tables += entry("_gonioctl_npos", path, std::to_string(npos));
        const auto acts = actions(a);
        // The global path gets no actions: its subcommands are the commands themselves, listed in
        // _gonioctl_commands.
        if (!acts.empty() && !path.empty()) {
            tables += entry("_gonioctl_actions", path, joined(acts));
            // When the parser requires an action, the script offers only actions after the
            // command, with no options and no other command.
            if (a.get_require_subcommand_min() > 0) tables += entry("_gonioctl_need_action", path, "1");
        }
    };
    describe("", app);
    // Two levels are described, commands and their actions; any subcommand below an action gets no
    // entry.
    for (CLI::App *sub : subs_of(app)) {
        names.push_back(sub->get_name());
        const Command *c = find_command(sub->get_name());
        // A command whose registration says it runs alone is listed so that the script offers no
        // command after it.
        if (c && c->alone) alone.push_back(sub->get_name());
        describe(sub->get_name(), *sub);
        for (CLI::App *act : subs_of(*sub)) describe(sub->get_name() + " " + act->get_name(), *act);
    }
    std::string s = kHead;
    s += "_gonioctl_commands=" + shell_word(joined(names)) + "\n";
    s += "# Commands that run alone: no other follows them.\n";
    s += "_gonioctl_alone=" + shell_word(joined(alone)) + "\n\n";
    s += "# Per path (\"\": the global options; \"COMMAND\"; \"COMMAND ACTION\"): its options,\n"
         "# those that take a value, its actions (and whether one is needed), how many\n"
         "# arguments are due, the words an argument or an option's value may be, and\n"
         "# whether a file name may be one.\n";
    // The arrays must be declared associative before the entries assign to them; otherwise bash
    // would read the bracketed keys as arithmetic indices of ordinary arrays. -g keeps them global
    // when the script is sourced inside a function.
    s += "declare -gA _gonioctl_options=() _gonioctl_takes=() _gonioctl_actions=() "
         "_gonioctl_need_action=() _gonioctl_npos=() _gonioctl_posw=() _gonioctl_values=() "
         "_gonioctl_files=()\n";
    s += tables;
    return s + kMain;
}

}  // namespace gonioctl::cli
