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
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"
#include "completion.h"
#include "gonioctl.h"
#include "output.h"
#include "session.h"

using namespace gonioctl::cli;

namespace {

const char *const kFooter = R"(Units: angles in degrees, circle speeds in degrees per second, times in
seconds unless given in ms, generator voltage in kV and current in mA, stage
distances in the stage's unit and its speed in stage units per second.

Exit status:
  0    success
  1    refused or failed for another reason (the text says why)
  2    wrong command line
  3    no controller answers (nothing on the line, or it never answered)
  4    refused by the software limits or the collision check
  5    link or operating-system error (no such device, port in use, device gone,
       device server not reachable or connection lost)
  128+N  interrupted by signal N: 130 Ctrl-C, 129 SIGHUP, 143 SIGTERM; a move
       in progress is stopped first (the controller is reset)

A move started with 'drive --no-wait' is stopped with 'gonioctl stop'; a move
of this run stops on Ctrl-C.)";

// The parser of one command of the command line, with the global options.
struct Parser {
    CLI::App app{
        "gonioctl - drive the goniometer controller of a single-crystal X-ray diffractometer.\n"
        "Several commands may follow each other; they run in order on one open link."};
    Globals g;
    std::string completion;  // --completion: the shell whose script to print
    std::vector<std::pair<CLI::App *, Runner>> runners;

    Parser() {
        app.name("gonioctl");
        app.require_subcommand(1, 1);
        app.set_version_flag("--version",
                             std::string("gonioctl ") + GONIOCTL_VERSION_STRING +
                                 "\nLicense: LGPL-2.1-or-later");
        app.footer(kFooter);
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
            ->check(CLI::IsMember({"bash"}));
        for (const Command &c : commands()) {
            CLI::App *sub = app.add_subcommand(c.name, c.summary);
            sub->group(c.group);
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

// A word of a failed parse that looks like a mistyped command.
std::string suggestion(const std::vector<std::string> &piece) {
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

// CLI11 lists unexpected words last first; put them back in order.
std::string extras_text(const std::string &what) {
    const size_t colon = what.find(": ");
    if (colon == std::string::npos) return what;
    std::vector<std::string> words;
    std::istringstream in(what.substr(colon + 2));
    for (std::string w; in >> w;) words.insert(words.begin(), w);
    std::string out = "unexpected arguments:";
    for (const auto &w : words) out += " " + w;
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    install_signal_handlers();
    Parser layout;
    Split line = split(argc, argv, layout.app);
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
        auto p = std::make_unique<Parser>();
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
            if (p->completion.empty()) return p->app.exit(e);
            std::fputs(bash_completion(p->app).c_str(), stdout);
            return kExitOk;
        } catch (const CLI::ParseError &e) {
            const std::string name = piece.empty() ? std::string() : piece.front();
            std::string text = e.what();
            if (dynamic_cast<const CLI::ExtrasError *>(&e)) text = extras_text(text) + suggestion(piece);
            out.usage_error(name, text);
            return kExitUsage;
        }
        auto [command, run] = p->chosen();
        plan.push_back({command, run});
        parsers.push_back(std::move(p));
    }

    Globals g = parsers.front()->g;
    bool any_open = false, own_open = false;
    for (const Step &st : plan) {
        if (st.command->sim_only) {
            if (plan.size() != 1) {
                out.usage_error(st.command->name, std::string(st.command->name) + " runs on its own");
                return kExitUsage;
            }
            if (!g.device.empty()) {
                out.usage_error(st.command->name,
                                std::string(st.command->name) + " runs against the simulator only");
                return kExitUsage;
            }
            g.sim = true;
        }
        any_open = any_open || st.command->link == Link::Open;
        own_open = own_open || st.command->link == Link::OwnOpen;
    }

    Session session(out);
    if (!session.prepare(g)) return session.exit_status(false);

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
        if (session.interrupted()) {
            // A signal between two commands stops the rest of the line.
            session.report_interrupt(c.name);
            ok = false;
        } else if (c.link == Link::Open && !session.open(c.name)) {
            ok = false;
        } else {
            ok = plan[i].run(session);
        }
        out.end(ok);
    }
    session.close();
    return session.exit_status(ok);
}
