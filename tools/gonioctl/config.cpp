// SPDX-License-Identifier: LGPL-2.1-or-later
#include "config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <toml++/toml.h>

#include "gonioctl.h"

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

// The whole file; false when it does not exist (or cannot be read: why).
bool read_text(const std::string &path, std::string &text, std::string &why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno != ENOENT) why = std::strerror(errno);
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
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

bool write_limits(const std::string &file, const std::vector<std::pair<int, Pair>> &pairs,
                  std::string &why) {
    if (file.empty()) {
        why = "no configuration file is known (no home folder): use --config FILE";
        return false;
    }
    std::string text;
    if (!read_text(file, text, why) && !why.empty()) return false;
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
    // Written beside it, then renamed over it: a reader sees the old file or
    // the new one, never half of one.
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
    const std::string part = file + ".part." + std::to_string(::getpid());
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            why = "cannot write " + part + ": " + std::strerror(errno);
            std::remove(part.c_str());
            return false;
        }
    }
    struct stat st;
    if (::stat(file.c_str(), &st) == 0) ::chmod(part.c_str(), st.st_mode & 07777);
    if (std::rename(part.c_str(), file.c_str()) != 0) {
        why = "cannot replace " + file + ": " + std::strerror(errno);
        std::remove(part.c_str());
        return false;
    }
    return true;
}

}  // namespace gonioctl::cli
