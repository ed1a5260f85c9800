// SPDX-License-Identifier: LGPL-2.1-or-later
#include "config.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <toml++/toml.h>

#include "gonioctl.h"
#include "waits.h"

namespace gonioctl::cli {

std::string Origin::text() const {
    if (file.empty()) return {};
    return line > 0 ? file + ":" + std::to_string(line) : file;
}

std::string ConfigError::message() const {
    std::string m = file;
    if (line > 0) m += ":" + std::to_string(line);
    m += ": ";
    if (!key.empty()) m += key + ": ";
    return m + text;
}

std::string toml_number(double value) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.10g", value);
    std::string s = buf;
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

namespace {

std::string config_path(int32_t which) {
    char buf[4096];
    int32_t ier = 0;
    const int32_t n = gcx_config_path(which, buf, sizeof buf, &ier);
    if (ier != 0 || n >= static_cast<int32_t>(sizeof buf)) return {};
    return buf;
}

// How long a run waits for another's change of the file to end.
constexpr double kLockSeconds = 10.0;

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Takes the lock of an open file, waiting up to kLockSeconds for another
// run's. False with why.
bool take_lock(int fd, int how, const std::string &path, std::string &why) {
    const double until = now_s() + scaled(kLockSeconds);
    while (::flock(fd, how | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            why = "cannot lock " + path + ": " + std::strerror(errno);
            return false;
        }
        if (now_s() > until) {
            why = path + " has been locked by another program for more than " +
                  std::to_string(static_cast<int>(std::ceil(scaled(kLockSeconds)))) + " s";
            return false;
        }
        ::poll(nullptr, 0, 10);
    }
    return true;
}

// All of an open file.
bool read_fd(int fd, std::string &text) {
    text.clear();
    char buf[4096];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        text.append(buf, static_cast<size_t>(n));
        at += n;
    }
}

// The whole file, read under a shared lock so that a change being written
// in place is never read half; false when it does not exist (or cannot be
// read: why).
bool read_text(const std::string &path, std::string &text, std::string &why) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) why = std::strerror(errno);
        return false;
    }
    const bool ok = take_lock(fd, LOCK_SH, path, why) && read_fd(fd, text);
    if (!ok && why.empty()) why = std::strerror(errno);
    ::close(fd);
    return ok;
}

// The file a path names: through its symbolic links to the file at their
// end (which need not exist yet), so that a change reaches the file a link
// names and the link stays. Empty with why.
std::string link_target(const std::string &path, std::string &why) {
    std::string p = path;
    for (int i = 0; i < 40; ++i) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf - 1);
        if (n <= 0) {
            why = "cannot read the link " + p + ": " + std::strerror(errno);
            return {};
        }
        std::string to(buf, static_cast<size_t>(n));
        if (to[0] != '/') {
            const size_t slash = p.rfind('/');
            to = (slash == std::string::npos ? std::string() : p.substr(0, slash + 1)) + to;
        }
        p = to;
    }
    why = path + ": too many symbolic links";
    return {};
}

// Opens file for a change, creating it empty when missing, and locks it
// against every other change. A run that changed it meanwhile may have put
// a new file in its place: then the new one is locked. -1 with why.
int open_for_change(const std::string &file, std::string &why) {
    for (int tries = 0; tries < 100; ++tries) {
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            why = "cannot open " + file + ": " + std::strerror(errno);
            return -1;
        }
        if (!take_lock(fd, LOCK_EX, file, why)) {
            ::close(fd);
            return -1;
        }
        struct stat held, named;
        if (::fstat(fd, &held) == 0 && ::stat(file.c_str(), &named) == 0 &&
            held.st_ino == named.st_ino && held.st_dev == named.st_dev)
            return fd;
        ::close(fd);
    }
    why = file + " keeps being replaced by other programs";
    return -1;
}

bool write_all(int fd, const std::string &text, off_t at) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done,
                                   at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Puts text in place of the locked file's contents. A file of the user's
// own in a folder the user may write is replaced whole (written beside it,
// then renamed over it: a reader sees the old file or the new one); a file
// shared with others (another owner, other names) is rewritten in place, so
// that it keeps its owner, group, permissions and names.
bool replace_contents(int fd, const std::string &file, const std::string &text, std::string &why) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        why = "cannot replace " + file + ": " + std::strerror(errno);
        return false;
    }
    const size_t slash = file.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    if (st.st_uid == ::getuid() && st.st_nlink <= 1 && ::access(dir.c_str(), W_OK) == 0) {
        const std::string part = file + ".part." + std::to_string(::getpid());
        const int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        bool ok = out >= 0 && write_all(out, text, 0) && ::fsync(out) == 0 &&
                  ::fchmod(out, st.st_mode & 07777) == 0;
        if (out >= 0) ::close(out);
        if (ok && std::rename(part.c_str(), file.c_str()) == 0) return true;
        why = (ok ? "cannot replace " : "cannot write ") + (ok ? file : part) + ": " + std::strerror(errno);
        std::remove(part.c_str());
        return false;
    }
    if (::ftruncate(fd, 0) != 0 || !write_all(fd, text, 0) || ::fsync(fd) != 0) {
        why = "cannot write " + file + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

class Reader {
  public:
    Reader(const std::string &file, Config &c, ConfigError &e) : file_(file), c_(c), e_(e) {}

    bool read(const toml::table &root) {
        for (auto &&[key, node] : root) {
            const std::string name(key.str());
            const toml::table *t = node.as_table();
            if (!t) return fail(node, name, "unknown key (the tables are link, goniometer, limits, speeds)");
            if (name == "link") {
                if (!link(*t)) return false;
            } else if (name == "goniometer") {
                if (!goniometer(*t)) return false;
            } else if (name == "limits") {
                if (!limits(*t)) return false;
            } else if (name == "speeds") {
                if (!speeds(*t)) return false;
            } else {
                return fail(node, name, "unknown table (the tables are link, goniometer, limits, speeds)");
            }
        }
        return true;
    }

  private:
    Origin at(const toml::node &n) const { return {file_, static_cast<int>(n.source().begin.line)}; }

    bool fail(const toml::node &n, const std::string &key, const std::string &text) {
        e_ = {file_, static_cast<int>(n.source().begin.line), key, text};
        return false;
    }

    bool integer(const toml::node &n, const std::string &key, int low, int high, Setting<int> &s) {
        const auto v = n.value_exact<int64_t>();
        if (!v) return fail(n, key, "must be a whole number");
        if (*v < low || *v > high)
            return fail(n, key, "must be " + std::to_string(low) + " to " + std::to_string(high));
        s = {static_cast<int>(*v), at(n)};
        return true;
    }

    bool number(const toml::node &n, const std::string &key, double &out) {
        if (!n.is_number()) {
            fail(n, key, "must be a number");
            return false;
        }
        out = *n.value<double>();
        if (!std::isfinite(out)) {
            fail(n, key, "must be a finite number");
            return false;
        }
        return true;
    }

    bool link(const toml::table &t) {
        for (auto &&[k, n] : t) {
            const std::string key = "link." + std::string(k.str());
            if (k == "port") {
                if (!integer(n, key, 1, 4, c_.port)) return false;
            } else if (k == "device") {
                const auto v = n.value_exact<std::string>();
                if (!v) return fail(n, key, "must be a text (a path, socket://HOST:PORT or rfc2217://HOST:PORT)");
                if (v->find_first_not_of(" \t") == std::string::npos)
                    return fail(n, key, "must name a device");
                c_.device = {*v, at(n)};
            } else {
                return fail(n, key, "unknown key (link has port and device)");
            }
        }
        return true;
    }

    bool goniometer(const toml::table &t) {
        for (auto &&[k, n] : t) {
            const std::string key = "goniometer." + std::string(k.str());
            if (k == "type") {
                if (!integer(n, key, 2, 4, c_.type)) return false;
            } else if (k == "stage") {
                const auto v = n.value_exact<bool>();
                if (!v) return fail(n, key, "must be true or false");
                c_.stage = {*v, at(n)};
            } else {
                return fail(n, key, "unknown key (goniometer has type and stage)");
            }
        }
        return true;
    }

    bool limits(const toml::table &t) {
        for (auto &&[k, n] : t) {
            const std::string key = "limits." + std::string(k.str());
            int i = 0;
            while (i < 5 && k != kLimitKeys[i]) ++i;
            if (i == 5)
                return fail(n, key, "unknown key (limits has two_theta, omega, phi, chi, coupled)");
            const toml::array *a = n.as_array();
            if (!a || a->size() != 2) return fail(n, key, "must be a pair of numbers [low, high]");
            Pair p{};
            for (size_t j = 0; j < 2; ++j) {
                if (!number((*a)[j], key, p[j])) return false;
                char why[128] = "";
                int32_t ier = 0;
                gcx_check_value(GCX_VALUE_LIMIT, p[j], why, sizeof why, &ier);
                if (ier != 0) return fail(n, key, std::string(j ? "high" : "low") + " bound " + why);
            }
            c_.limits[i] = {p, at(n)};
        }
        return true;
    }

    bool speeds(const toml::table &t) {
        for (auto &&[k, n] : t) {
            const std::string key = "speeds." + std::string(k.str());
            int i = 0;
            while (i < 5 && k != kSpeedKeys[i]) ++i;
            if (i == 5)
                return fail(n, key, "unknown key (speeds has two_theta, omega, phi, chi, homing)");
            double v = 0;
            if (!number(n, key, v)) return false;
            char why[128] = "";
            int32_t ier = 0;
            gcx_check_value(i == 4 ? GCX_VALUE_HOMING_SPEED : GCX_VALUE_SPEED, v, why, sizeof why, &ier);
            if (ier != 0) return fail(n, key, why);
            c_.speeds[i] = {v, at(n)};
        }
        return true;
    }

    const std::string &file_;
    Config &c_;
    ConfigError &e_;
};

// Reads one file over what is in config. found: whether it exists.
bool load_file(const std::string &path, Config &config, ConfigError &error, bool &found) {
    found = false;
    if (path.empty()) return true;
    std::string text, why;
    if (!read_text(path, text, why)) {
        if (why.empty()) return true;  // no such file
        error = {path, 0, "", "cannot read it: " + why};
        return false;
    }
    found = true;
    toml::table root;
    try {
        root = toml::parse(text, path);
    } catch (const toml::parse_error &e) {
        error = {path, static_cast<int>(e.source().begin.line), "", std::string(e.description())};
        return false;
    }
    return Reader(path, config, error).read(root);
}

// Character offset of a line and column (both from 1) in text.
size_t offset_of(const std::string &text, toml::source_index line, toml::source_index column) {
    size_t at = 0;
    for (toml::source_index l = 1; l < line && at != std::string::npos; ++l) {
        at = text.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) return text.size();
    return std::min(text.size(), at + column - 1);
}

// Offset of the start of the line after the one holding offset at.
size_t next_line(const std::string &text, size_t at) {
    const size_t nl = text.find('\n', at);
    return nl == std::string::npos ? text.size() : nl + 1;
}

}  // namespace

bool load_config(const std::string &named_file, Config &config, ConfigError &error) {
    config = Config{};
    config.system_file = config_path(GCX_CONFIG_SYSTEM);
    config.user_file_named = !named_file.empty();
    config.user_file = named_file.empty() ? config_path(GCX_CONFIG_USER) : named_file;
    if (!load_file(config.system_file, config, error, config.system_found) ||
        !load_file(config.user_file, config, error, config.user_found))
        return false;
    // A file named on the command line must be there: a mistyped name
    // would otherwise quietly leave the instrument on the other files.
    if (config.user_file_named && !config.user_found) {
        error = {config.user_file, 0, "",
                 "no such file (create it, an empty file will do, for limits set to write into it)"};
        return false;
    }
    return true;
}

bool write_limits(const std::string &named, const std::vector<std::pair<int, Pair>> &pairs,
                  std::string &why, std::string *written) {
    if (named.empty()) {
        why = "no configuration file is known (no home folder): use --config FILE";
        return false;
    }
    const std::string file = link_target(named, why);
    if (file.empty()) return false;
    if (written) *written = file;
    // The folder first, for a file that is not there yet.
    const size_t slash = file.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        const std::string dir = file.substr(0, slash);
        std::string built;
        for (size_t at = 1; at != std::string::npos;) {
            at = dir.find('/', at + 1);
            built = dir.substr(0, at);
            if (::mkdir(built.c_str(), 0755) != 0 && errno != EEXIST) {
                why = "cannot create " + built + ": " + std::strerror(errno);
                return false;
            }
        }
    }
    // Read, edited and written under the lock: a change another run makes
    // at the same time comes before or after this one, never lost.
    const int fd = open_for_change(file, why);
    if (fd < 0) return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    std::string text;
    if (!read_fd(fd, text)) {
        why = "cannot read " + file + ": " + std::strerror(errno);
        return false;
    }
    toml::table root;
    try {
        root = toml::parse(text, file);
    } catch (const toml::parse_error &e) {
        why = file + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
        return false;
    }
    // Each value is replaced where it stands; a key the file lacks is added
    // at the end of its table (the table at the end of the file when it has
    // none). Replacements run from the end so that earlier offsets hold.
    struct Edit {
        size_t from, to;
        std::string with;
    };
    std::vector<Edit> edits;
    std::string appended;
    const toml::table *limits = root["limits"].as_table();
    size_t table_end = std::string::npos;
    if (limits && !limits->is_inline()) {
        // The table runs to its last value; an empty table ends at its header.
        size_t last = offset_of(text, limits->source().begin.line, 1);
        for (auto &&[k, n] : *limits)
            last = std::max(last, offset_of(text, n.source().end.line, n.source().end.column));
        table_end = next_line(text, last);
    }
    for (const auto &[i, p] : pairs) {
        const std::string value = "[" + toml_number(p[0]) + ", " + toml_number(p[1]) + "]";
        const toml::node *n = limits ? limits->get(kLimitKeys[i]) : nullptr;
        if (n && !limits->is_inline()) {
            edits.push_back({offset_of(text, n->source().begin.line, n->source().begin.column),
                             offset_of(text, n->source().end.line, n->source().end.column), value});
        } else if (table_end != std::string::npos) {
            edits.push_back({table_end, table_end, std::string(kLimitKeys[i]) + " = " + value + "\n"});
        } else if (limits) {
            why = file + ": limits: an inline table; write it as a [limits] table to let the tool edit it";
            return false;
        } else {
            appended += std::string(kLimitKeys[i]) + " = " + value + "\n";
        }
    }
    std::stable_sort(edits.begin(), edits.end(),
                     [](const Edit &a, const Edit &b) { return a.from > b.from; });
    for (const Edit &e : edits) text.replace(e.from, e.to - e.from, e.with);
    if (!appended.empty()) {
        if (!text.empty() && text.back() != '\n') text += '\n';
        if (!text.empty()) text += '\n';
        text += "[limits]                          # degrees, [low, high]; low above high: an arc through 360\n" +
                appended;
    }
    // The edited text must read back as a configuration.
    try {
        (void)toml::parse(text, file);
    } catch (const toml::parse_error &e) {
        why = "the edited file would not read back: " + std::string(e.description());
        return false;
    }
    return replace_contents(fd, file, text, why);
}

}  // namespace gonioctl::cli
