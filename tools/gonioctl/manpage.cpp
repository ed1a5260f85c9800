// SPDX-License-Identifier: LGPL-2.1-or-later
#include "manpage.h"

#include "command.h"
#include "gonioctl.h"

namespace gonioctl::cli {

namespace {

// Text as roff reads it literally.
std::string esc(const std::string &text) {
    std::string out;
    bool line_start = true;
    for (char c : text) {
        // A '.' or '\'' at the start of a line would make roff read that line as a request, so the
        // zero-width "\&" goes in front to keep it text: ".5 s" after a newline becomes "\&.5 s".
        // The text's own first character counts as a line start, because every caller puts the
        // text right after a newline.
        if (line_start && (c == '.' || c == '\'')) out += "\\&";
        // This is set after the test, so it is the character following a '\n' that gets checked.
        line_start = c == '\n';
        // "\e" prints a backslash without starting an escape. "\-" makes roff print a plain minus
        // sign, so option names such as "--json" read and copy as typed.
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    return out;
}

// A filter that accepts everything makes CLI11 return every registered sub-command in the order it
// was added, not only the ones parsed.
std::vector<CLI::App *> subs_of(CLI::App &app) {
    return app.get_subcommands([](CLI::App *) { return true; });
}

// The options of one parser, as .TP paragraphs.
std::string options_of(CLI::App &a) {
    std::string out;
    for (CLI::Option *o : a.get_options()) {
        // An empty group is how CLI11 hides an option from help, so the page leaves those options
        // out too.
        if (o->get_group().empty()) continue;
        // A positional is shown by its name in upper case and italics, so "angle" becomes "ANGLE".
        // It has no long names for the branch below.
        if (o->get_positional()) {
            std::string name = o->get_name(true, false);
            for (char &c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            out += ".TP\n.I " + esc(name) + "\n" + esc(o->get_description()) + "\n";
            continue;
        }
        // --help is left out of every list. man_page writes it once, by hand, under OPTIONS.
        if (o->get_name() == "--help") continue;
        std::string names;
        // Only long names are listed, joined by ", ". The option text (the value placeholder, such
        // as " bash") follows the names directly, so it carries its own leading space.
        for (const auto &n : o->get_lnames()) names += (names.empty() ? "" : ", ") + ("--" + n);
        out += ".TP\n.B " + esc(names) + esc(o->get_option_text()) + "\n" +
               esc(o->get_description()) + "\n";
    }
    return out;
}

// Required positionals are written bare and optional ones in brackets. "[options]" is added only
// when the parser has a visible option other than --help. A required A and an optional B under
// "stage limits" give "gonioctl [options] stage limits A [B] [options]".
std::string usage_of(CLI::App &a, const std::string &path) {
    std::string u = "gonioctl [options] " + path;
    for (CLI::Option *o : a.get_options([](CLI::Option *o) { return o->get_positional(); })) {
        std::string name = o->get_name(true, false);
        for (char &c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        u += " " + (o->get_required() ? name : "[" + name + "]");
    }
    bool has_options = false;
    for (CLI::Option *o : a.get_options())
        has_options = has_options || (!o->get_positional() && o->get_name() != "--help" && !o->get_group().empty());
    if (has_options) u += " [" + std::string("options") + "]";
    return u;
}

// Already in roff, with its own \fI and \- escapes, so it is appended without esc.
constexpr const char *kConfig = R"(.SH CONFIGURATION FILE
What the instrument keeps between runs lives in a TOML file: the system
file \fI/etc/gonioctl/instrument.toml\fR, and over it, key by key, the
user's file (\fBGONIOCTL_CONFIG\fR, else
\fI$XDG_CONFIG_HOME/gonioctl/instrument.toml\fR, else
\fI~/.config/gonioctl/instrument.toml\fR); \fB\-\-config\fR FILE takes the
user file's place. Every run reads them before it opens the link; limits
from them are stored, not sent (the controller has them).
\fBlimits set\fR sends new limits and writes them into the user's (or the
named) file, creating it when needed (through a symbolic link into the file
it names, under a lock so that changes of runs at the same time are all kept;
never from a \fB\-\-sim\fR run); \fBgonioctl config\fR shows what is in
force and where each value comes from. Precedence, highest first: the command
line, the environment (GONIOCTL_COMn, KORU_DBGLEVEL, VESK_STAGE), the
user's file, the system file, the built\-in defaults.
.PP
.EX
[link]
port = 1                          # COM port 1..4
device = "socket://gonio\-ts:4001" # a path, socket://HOST:PORT, rfc2217://HOST:PORT

[goniometer]
type = 3                          # 2, 3 or 4
stage = false                     # a motorized detector\-distance stage

[limits]                          # degrees, [low, high]
two_theta = [\-110.0, 110.0]
omega = [\-57.5, 57.5]
phi = [0.0, 0.0]                  # 0/0: unrestricted
chi = [0.0, 0.0]
coupled = [\-58.0, 58.0]           # omega minus 2\-theta

[speeds]                          # degrees per second
two_theta = 5.0
omega = 5.0
phi = 10.0
chi = 5.0
homing = 10.0
.EE
.PP
A malformed file (an unknown table or key, a wrong type, a port outside
1 to 4, a type outside 2 to 4, a pair that is not two numbers, a speed the
library refuses) ends the run with exit status 2 and a message naming the
file, the line and the key; nothing is sent.
)";

// This ends with "The members of each command:". man_page follows it at once with one .TP per
// command, so the two appends must stay together and in this order.
constexpr const char *kJsonCommon = R"(.SH JSON OUTPUT
With \fB\-\-json\fR every command writes one JSON object on its own line of
standard output; a wrong command line writes one too. The library's trace
lines go to standard error then. Every object has \fBcommand\fR (the name,
or null), \fBok\fR, and when ok is false \fBerror\fR: {\fBkind\fR,
\fBvalue\fR, \fBcode\fR, \fBtext\fR}, kind being usage, config, refused,
controller_refused, no_answer, link, interrupted or failure (see EXIT
STATUS); value the status value or null; code the library code (1 to 37) or
null. no_answer and link add \fBdevice\fR, no_answer \fBwaited_s\fR;
interrupted adds \fBsignal\fR (null when another run's stop ended it),
\fBstopped_by\fR (that run) and, after a stopped move, \fBangles_deg\fR; a
port held by another run adds \fBholder_run\fR and \fBholder_command\fR; a
drive that ended away from its target \fBcircle\fR, \fBtarget_deg\fR and
\fBstands_deg\fR;
config adds \fBfile\fR, \fBline\fR, \fBkey\fR. \fBwarnings\fR lists
hints and the controller's fault reports. Angle sets are objects {2theta,
omega, phi, chi} in degrees, shown by the library's display rule (each
circle in the window that starts at its low limit). The members of each
command:
)";

// Holds FILES, ENVIRONMENT and SEE ALSO, so it has to be the last text appended.
constexpr const char *kFiles = R"(.SH FILES
.TP
.I /etc/gonioctl/instrument.toml
the system's instrument configuration.
.TP
.I ~/.config/gonioctl/instrument.toml
the user's (see CONFIGURATION FILE).
.TP
.I $XDG_RUNTIME_DIR/gonioctl/
(else \fI/tmp/gonioctl\-UID/\fR; refused unless it is the user's and writable by
nobody else) the tool's records: a move started with \fB\-\-no\-wait\fR (trusted
until its expected end and 15 s more), and the socket through which the run
that holds the port answers the others (\fBstop\fR, \fBangles\fR, \fBwatch\fR,
\fBwait\fR).
.TP
.I scans_YYYYMMDD.dat
the default scan data file of \fBascan\fR, \fBdscan\fR and a counted
\fBdrive\fR, in the current folder: #S, #D, #C, #N and #L header lines per
scan, one row per point (the circles, Seconds, Counts), as silx and PyMca
read it.
.SH ENVIRONMENT
.TP
.BR GONIOCTL_COM1 " .. " GONIOCTL_COM4
device (or socket:// or rfc2217:// link) of the port; \-\-device goes over it.
With neither, nor a device in the configuration, a command that needs the
controller fails at once.
.TP
.B GONIOCTL_CONFIG
the user's configuration file.
.TP
.BR KORU$DBGLEVEL " or " KORU_DBGLEVEL
library trace level; \-\-trace goes over it.
.TP
.BR VESK$STAGE " or " VESK_STAGE
a motorized detector\-distance stage is present; \-\-stage goes over it.
.SH SEE ALSO
.BR libgonioctl (3),
.BR goniosim (1)
)";

}  // namespace

// The sections are built in a fixed order: NAME, SYNOPSIS, DESCRIPTION, OPTIONS, COMMANDS, JSON
// OUTPUT, CONFIGURATION FILE, EXIT STATUS, then FILES and the rest.
std::string man_page(CLI::App &app) {
    // The date field is left empty. The version is joined by literal concatenation, so
    // GONIOCTL_VERSION_STRING must expand to a string literal.
    std::string s = ".TH GONIOCTL 1 \"\" \"gonioctl " GONIOCTL_VERSION_STRING "\" \"User Commands\"\n";
    // Written with its escapes by hand, because these literals do not pass through esc.
    s += ".SH NAME\ngonioctl \\- drive the goniometer controller of a single\\-crystal X\\-ray "
         "diffractometer\n";
    s += ".SH SYNOPSIS\n.B gonioctl\n[\\fIoptions\\fR] \\fICOMMAND\\fR [\\fIargs\\fR] "
         "[\\fICOMMAND\\fR [\\fIargs\\fR] ...]\n";
    s += ".SH DESCRIPTION\n" + esc(app.get_description()) + "\n";
    s += ".PP\nUnits: angles in degrees, circle speeds in degrees per second, times in seconds "
         "unless given in ms, generator voltage in kV and current in mA, stage distances in the "
         "stage's unit and its speed in stage units per second. Numbers are written plain "
         "(\"50\", not \"50kV\"). Angles, limits, targets and results are shown by the "
         "library's display rule: each circle in the 360\\-degree window that starts at its low "
         "limit, so that a shown angle compares directly with the limits.\n";
    // Lists the global options of the top parser. --help comes next by hand, because options_of
    // skips it.
    s += ".SH OPTIONS\nBefore the first command.\n" + options_of(app);
    s += ".TP\n.B \\-\\-help\nthe commands and options (\\fBgonioctl\\fR \\fICOMMAND\\fR "
         "\\fB\\-\\-help\\fR: one command)\n";

    s += ".SH COMMANDS\n";
    // A .SS heading is written each time the group changes. Commands of one group must be
    // registered next to each other, or their heading appears more than once.
    std::string group;
    for (CLI::App *sub : subs_of(app)) {
        const Command *c = find_command(sub->get_name());
        // Sub-commands that have no Command registration get no entry.
        if (!c) continue;
        if (group != c->group) {
            group = c->group;
            s += ".SS " + esc(group) + "\n";
        }
        s += ".TP\n.B " + esc(usage_of(*sub, sub->get_name())) + "\n" + esc(c->summary) + ".\n";
        if (c->alone) s += "It runs alone: no other command on the same line.\n";
        // Indents the command's options and actions. The .RE after the examples closes it, and
        // each action gets its own nested .RS/.RE only when it has options.
        s += ".RS\n" + options_of(*sub);
        for (CLI::App *act : subs_of(*sub)) {
            s += ".TP\n.B " + esc(usage_of(*act, sub->get_name() + " " + act->get_name())) + "\n" +
                 esc(act->get_description()) + ".\n";
            const std::string opts = options_of(*act);
            if (!opts.empty()) s += ".RS\n" + opts + ".RE\n";
        }
        if (!c->examples.empty()) {
            s += ".PP\nExamples:\n";
            for (const Example &e : c->examples)
                s += ".IP\n.B gonioctl " + esc(e.line) + "\n.br\n" + esc(e.what) + "\n";
        }
        s += ".RE\n";
    }

    s += kJsonCommon;
    // A second pass over the same sub-commands, in the same order. Commands with no JSON members
    // are skipped, and their lines are separated by .br.
    for (CLI::App *sub : subs_of(app)) {
        const Command *c = find_command(sub->get_name());
        if (!c || c->json.empty()) continue;
        s += ".TP\n.B " + esc(c->name) + "\n";
        for (size_t i = 0; i < c->json.size(); ++i) s += (i ? ".br\n" : "") + esc(c->json[i]) + "\n";
    }
    s += kConfig;
    s += ".SH EXIT STATUS\n";
    // The same list the help footer wraps, so the help and the page cannot disagree.
    for (const ExitStatusDoc &e : exit_statuses()) s += ".TP\n.B " + esc(e.code) + "\n" + esc(e.text) + "\n";
    s += kFiles;
    return s;
}

// A function-local static, built on the first call, so the returned reference stays valid for the
// whole run.
const std::vector<ExitStatusDoc> &exit_statuses() {
    static const std::vector<ExitStatusDoc> all = {
        {"0", "success"},
        {"1", "failed for another reason (the text says why)"},
        {"2", "wrong command line, a malformed configuration file, or no device set (nothing "
              "sent)"},
        {"3", "no controller answers (nothing on the line, or it never answered)"},
        {"4", "refused before anything was sent: the limits (a scan's points too), the angles "
              "not confirmed, a value the controller cannot be sent, no stage declared, counting "
              "on a goniometer that cannot"},
        {"5", "link or operating-system error (no such device, port in use by another run, "
              "named, or program, device gone, device server not reachable or connection lost)"},
        {"6", "refused by the controller after the command went out: a move refused part-way "
              "(the text says what moved and where the circles are), a generator refusal"},
        {"128+N", "interrupted by signal N: 130 Ctrl-C, 129 SIGHUP, 143 SIGTERM; a move in "
                  "progress is stopped first (the controller is reset), and an interrupted "
                  "update says whether it took effect; 130 also when 'gonioctl stop' of another "
                  "run stopped this run's motion"},
    };
    return all;
}

}  // namespace gonioctl::cli
