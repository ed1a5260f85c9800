// SPDX-License-Identifier: LGPL-2.1-or-later
// gonioctl: a command-line tool over the goniometer control library, for
// aligning and testing an instrument by hand and for scripts.
//
// Several commands may follow each other in one invocation; they run in
// order on one open link, so that, for example, an angle update and the drive
// that needs it share the library's state:
//     gonioctl --sim update 0 0 0 0 drive 20 10 0 0
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"
#include "completion.h"
#include "manpage.h"
#include "gonioctl.h"
#include "output.h"
#include "session.h"

using namespace gonioctl::cli;

namespace {

// The help's footer: units, the exit statuses (as the manual page has them).
std::string footer() {
    std::string f =
        "Units: angles in degrees, circle speeds in degrees per second, times in\n"
        "seconds unless given in ms, generator voltage in kV and current in mA, stage\n"
        "distances in the stage's unit and its speed in stage units per second.\n"
        "Numbers are written plain (\"50\", not \"50kV\").\n\nExit status:\n";
    for (const ExitStatusDoc &e : exit_statuses()) {
        // Each text wrapped under its own column.
        std::string line = format("  %-6s", e.code);
        size_t col = line.size();
        for (size_t at = 0, end; at < std::strlen(e.text); at = end + 1) {
            end = std::string_view(e.text).find(' ', at);
            if (end == std::string::npos) end = std::strlen(e.text);
            const std::string_view word(e.text + at, end - at);
            if (col + 1 + word.size() > 78) {
                line += "\n        ";
                col = 8;
            } else {
                line += ' ';
                ++col;
            }
            line += word;
            col += word.size();
        }
        f += line + "\n";
    }
    return f + "\n'gonioctl COMMAND --help' shows one command; 'man gonioctl' has examples,\n"
               "the JSON members and the configuration file.";
}

// The parser of one command of the command line, with the global options.
struct Parser {
    CLI::App app{
        "gonioctl - drive the goniometer controller of a single-crystal X-ray diffractometer.\n"
        "Several commands may follow each other; they run in order on one open link."};
    Globals g;
    std::string completion;  // --completion: the shell whose script to print
    bool man_page = false;   // --man-page: print the manual page
    std::vector<std::pair<CLI::App *, Runner>> runners;

    Parser() {
        app.name("gonioctl");
        app.require_subcommand(1, 1);
        app.set_version_flag("--version",
                             std::string("gonioctl ") + GONIOCTL_VERSION_STRING +
                                 "\nLicense: LGPL-2.1-or-later");
        app.footer(footer());
        app.formatter(plain_formatter());
        app.get_formatter()->label("SUBCOMMAND", "COMMAND");
        add_global_options(app, g);
        // The build writes the installed completion with it. Ends the parse
        // at once, before a command is required.
        app.add_option_function<std::string>(
               "--completion",
               [this](const std::string &shell) {
                   completion = shell;
                   throw CLI::Success();
               },
               "print the shell's completion script and exit (as installed in "
               "share/bash-completion/completions)")
            ->option_text(" bash")
            ->check(CLI::Validator(
                [](std::string &t) -> std::string {
                    return t == "bash" ? std::string() : "'" + t + "': only bash is known";
                },
                "", std::string(kWordsCheck) + "bash"));
        app.add_flag_function(
            "--man-page",
            [this](int64_t) {
                man_page = true;
                throw CLI::Success();
            },
            "print the manual page gonioctl(1) in roff and exit (as installed)");
        for (const Command &c : commands()) {
            CLI::App *sub = app.add_subcommand(c.name, c.summary);
            sub->group(c.group);
            sub->formatter(app.get_formatter());
            runners.emplace_back(sub, c.define(*sub));
        }
    }
    Parser(const Parser &) = delete;
    Parser &operator=(const Parser &) = delete;

    // The command chosen and what runs it.
    std::pair<const Command *, Runner> chosen() const {
        for (const auto &[sub, run] : runners)
            if (sub->parsed()) return {find_command(sub->get_name()), run};
        return {nullptr, nullptr};
    }
};

struct Step {
    const Command *command;
    Runner run;
};

// The command line cut into the global options and one piece per command.
// A word before the first command that is neither an option nor an
// option's value is an unknown command.
struct Split {
    std::vector<std::string> globals;
    std::vector<std::vector<std::string>> pieces;
    std::string unknown;
};

// Whether word, right after the command named before, is one of that
// command's own actions ("stage update", "stage limits") and no command.
bool own_action(CLI::App &app, const std::string &before, const std::string &word) {
    if (!find_command(before)) return false;
    const auto words = actions(*app.get_subcommand(before));
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Whether word is a global option that takes a value in the next word.
bool global_takes_value(CLI::App &app, const std::string &word) {
    const CLI::Option *o =
        word.size() > 1 && word[0] == '-' ? app.get_option_no_throw(word) : nullptr;
    return o && takes_value(*o);
}

// A parser tells the commands, their actions and the global options.
Split split(int argc, char **argv, CLI::App &app) {
    Split s;
    bool value_next = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (find_command(word) && !(i > 1 && own_action(app, argv[i - 1], word)) && !value_next) {
            s.pieces.emplace_back();
        } else if (s.pieces.empty() && !value_next && !word.empty() && word[0] != '-' &&
                   s.unknown.empty()) {
            s.unknown = word;
        }
        value_next = s.pieces.empty() && global_takes_value(app, word);
        (s.pieces.empty() ? s.globals : s.pieces.back()).push_back(word);
    }
    return s;
}

// A sub-command by name, or null.
CLI::App *sub_named(CLI::App &app, const std::string &name) {
    for (CLI::App *s : app.get_subcommands([](CLI::App *) { return true; }))
        if (s->get_name() == name) return s;
    return nullptr;
}

// The options a piece of the command line may use: the global ones, its
// command's and its action's.
std::vector<std::string> option_names(CLI::App &app, const std::vector<std::string> &piece) {
    std::vector<std::string> out;
    auto add = [&](CLI::App &a) {
        for (const CLI::Option *o : a.get_options())
            for (const auto &n : o->get_lnames()) out.push_back("--" + n);
    };
    add(app);
    if (piece.empty()) return out;
    if (CLI::App *c = sub_named(app, piece.front())) {
        add(*c);
        if (piece.size() > 1)
            if (CLI::App *act = sub_named(*c, piece[1])) add(*act);
    }
    return out;
}

// A word of a failed parse that looks like a mistyped command or option.
std::string suggestion(CLI::App &app, const std::vector<std::string> &piece,
                       const std::vector<std::string> &extras) {
    for (const std::string &w : extras) {
        if (w.size() > 2 && w.compare(0, 2, "--") == 0) {
            const std::string name = w.substr(0, w.find('='));
            const std::string near = nearest(name, option_names(app, piece));
            if (!near.empty()) return "; did you mean '" + near + "'?";
        }
    }
    for (size_t i = 1; i < piece.size(); ++i) {
        const std::string &w = piece[i];
        if (w.empty() || w[0] == '-' || std::isdigit(static_cast<unsigned char>(w[0]))) continue;
        const std::string near = nearest_command(w);
        size_t same = 0;
        for (size_t k = 0; k < w.size() && k < near.size(); ++k) same += w[k] == near[k];
        if (same * 2 >= near.size()) return "; did you mean '" + near + "'?";
    }
    return {};
}

// The action words of a command, for a message.
std::string action_list(CLI::App &app, const std::string &command) {
    CLI::App *c = sub_named(app, command);
    if (!c) return {};
    std::string out;
    const auto subs = c->get_subcommands([](CLI::App *) { return true; });
    for (size_t i = 0; i < subs.size(); ++i)
        out += (i == 0 ? "" : i + 1 == subs.size() ? " or " : ", ") + subs[i]->get_name();
    return out;
}

// CLI11 lists unexpected words last first; put them back in order.
std::vector<std::string> extra_words(const std::string &what) {
    const size_t colon = what.find(": ");
    std::vector<std::string> words;
    if (colon == std::string::npos) return words;
    std::istringstream in(what.substr(colon + 2));
    for (std::string w; in >> w;) words.insert(words.begin(), w);
    return words;
}

std::string extras_text(const std::vector<std::string> &words) {
    for (const auto &w : words)
        if (w.size() > 2 && w.compare(0, 2, "--") == 0) return "unknown option " + w.substr(0, w.find('='));
    std::string out = "unexpected arguments:";
    for (const auto &w : words) out += " " + w;
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    install_signal_handlers();
    // The parser that cuts the line into commands parses the first of them
    // too: building one costs more than a short run's exchange.
    auto layout = std::make_unique<Parser>();
    Split line = split(argc, argv, layout->app);
    bool json = false;
    for (const auto &w : line.globals) json = json || w == "--json";
    Output out;
    out.init(json);

    if (!line.unknown.empty()) {
        out.usage_error("", "unknown command '" + line.unknown + "'; did you mean '" +
                                nearest_command(line.unknown) + "'?");
        return kExitUsage;
    }
    if (line.pieces.empty()) line.pieces.emplace_back();  // let the parser say what is missing

    // Each piece is parsed with the global options in front of it, so that a
    // command may appear more than once.
    std::vector<std::unique_ptr<Parser>> parsers;
    std::vector<Step> plan;
    for (const auto &piece : line.pieces) {
        auto p = layout ? std::move(layout) : std::make_unique<Parser>();
        std::vector<const char *> args{argv[0]};
        for (const auto &w : line.globals) args.push_back(w.c_str());
        for (const auto &w : piece) args.push_back(w.c_str());
        try {
            p->app.parse(static_cast<int>(args.size()), args.data());
        } catch (const CLI::CallForHelp &e) {
            return p->app.exit(e);
        } catch (const CLI::CallForAllHelp &e) {
            return p->app.exit(e);
        } catch (const CLI::CallForVersion &e) {
            return p->app.exit(e);
        } catch (const CLI::Success &e) {
            if (p->man_page) {
                std::fputs(man_page(p->app).c_str(), stdout);
                return kExitOk;
            }
            if (p->completion.empty()) return p->app.exit(e);
            std::fputs(bash_completion(p->app).c_str(), stdout);
            return kExitOk;
        } catch (const CLI::ParseError &e) {
            const std::string name = piece.empty() ? std::string() : piece.front();
            std::string text = e.what();
            if (dynamic_cast<const CLI::ExtrasError *>(&e)) {
                const auto extras = extra_words(text);
                text = extras_text(extras) + suggestion(p->app, piece, extras);
            } else if (text.find("subcommand") != std::string::npos) {
                text = name.empty() ? std::string("give a command ('gonioctl --help' lists them)")
                                    : name + ": give one of " + action_list(p->app, name);
            }
            out.usage_error(name, text);
            return kExitUsage;
        }
        auto [command, run] = p->chosen();
        plan.push_back({command, run});
        parsers.push_back(std::move(p));
    }

    Globals g = parsers.front()->g;
    bool any_open = false, own_open = false, read_config = false;
    for (const Step &st : plan) {
        if (st.command->alone && plan.size() != 1) {
            out.usage_error(st.command->name, std::string(st.command->name) + " runs on its own");
            return kExitUsage;
        }
        if (st.command->sim_only) {
            if (!g.device.empty()) {
                out.usage_error(st.command->name,
                                std::string(st.command->name) + " runs against the simulator only");
                return kExitUsage;
            }
            g.sim = true;
        }
        any_open = any_open || st.command->link == Link::Open;
        own_open = own_open || st.command->link == Link::OwnOpen;
        read_config = read_config || st.command->reads_config;
    }

    Session session(out);
    out.begin(plan.front().command->name);
    if (!session.prepare(g, read_config)) {
        out.end(false);
        return session.exit_status(false);
    }

    // The link is opened before the first command when one needs it; a
    // stop opens it itself, without waiting on a busy controller.
    bool ok = true;
    if (any_open && !own_open) {
        out.begin(plan.front().command->name);
        ok = session.open(plan.front().command->name);
        if (!ok) out.end(false);
    }
    for (size_t i = 0; i < plan.size() && ok; ++i) {
        const Command &c = *plan[i].command;
        out.begin(c.name);
        session.start_quiet();
        session.set_activity(c.name, "");
        session.set_command_moves(c.moves);
        if (session.interrupted()) {
            // A signal between two commands stops the rest of the line.
            session.report_interrupt(c.name);
            ok = false;
        } else if (c.link == Link::Open && !session.open(c.name)) {
            ok = false;
        } else {
            ok = plan[i].run(session);
        }
        // A stop another run asked for as the command ended is carried out.
        if (session.stop_pending() && session.is_open()) {
            session.report_interrupt(c.name);
            ok = false;
        }
        out.end(ok);
    }
    session.close();
    return session.exit_status(ok);
}
