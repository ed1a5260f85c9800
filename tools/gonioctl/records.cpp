// SPDX-License-Identifier: LGPL-2.1-or-later
#include "records.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace gonioctl::cli {

namespace {

// A record is a few "key value" lines.
using Fields = std::map<std::string, std::string>;

bool read_fields(const std::string &path, Fields &f) {
    std::ifstream in(path);
    if (!in) return false;
    for (std::string line; std::getline(in, line);) {
        const size_t sp = line.find(' ');
        if (sp == std::string::npos) continue;
        f[line.substr(0, sp)] = line.substr(sp + 1);
    }
    return true;
}

// Written beside it, then renamed over it: a reader sees a whole record.
void write_fields(const std::string &path, const Fields &f) {
    const std::string part = path + ".part." + std::to_string(::getpid());
    {
        std::ofstream out(part, std::ios::trunc);
        for (const auto &[k, v] : f) out << k << ' ' << v << '\n';
        if (!out) {
            std::remove(part.c_str());
            return;
        }
    }
    if (std::rename(part.c_str(), path.c_str()) != 0) std::remove(part.c_str());
}

std::string numbers(const float *v, int n) {
    std::string s;
    char buf[32];
    for (int i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%s%.6f", i ? " " : "", v[i]);
        s += buf;
    }
    return s;
}

void parse_numbers(const std::string &s, float *v, int n) {
    std::istringstream in(s);
    for (int i = 0; i < n; ++i)
        if (!(in >> v[i])) v[i] = 0;
}

double number(const Fields &f, const char *key) {
    auto it = f.find(key);
    return it == f.end() ? 0.0 : std::strtod(it->second.c_str(), nullptr);
}

std::string text(const Fields &f, const char *key) {
    auto it = f.find(key);
    return it == f.end() ? std::string() : it->second;
}

// A folder of this user's alone: made with mode 0700, or found so.
bool private_folder(const std::string &path, std::string &why) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        why = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        why = path + " is not a folder";
        return false;
    }
    if (st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
        why = path + " is not private to this user";
        return false;
    }
    return true;
}

}  // namespace

double wall_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string Records::folder() {
    if (tried_) return folder_;
    tried_ = true;
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string base;
    struct stat st;
    if (runtime && *runtime == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) {
        base = std::string(runtime) + "/gonioctl";
    } else {
        const char *tmp = std::getenv("TMPDIR");
        base = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/gonioctl-" +
               std::to_string(::getuid());
    }
    if (private_folder(base, why_)) folder_ = base;
    return folder_;
}

std::string Records::file(const std::string &kind, const std::string &device) {
    const std::string dir = folder();
    if (dir.empty()) return {};
    // One file per device: the device text's FNV-1a hash names it.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : device) h = (h ^ c) * 1099511628211ull;
    char name[64];
    std::snprintf(name, sizeof name, "/%s-%016llx", kind.c_str(), static_cast<unsigned long long>(h));
    return dir + name;
}

std::optional<MoveRecord> Records::move(const std::string &device) {
    Fields f;
    const std::string path = file("move", device);
    if (path.empty() || !read_fields(path, f) || text(f, "device") != device) return std::nullopt;
    MoveRecord m;
    m.device = device;
    m.what = text(f, "what");
    m.summary = text(f, "summary");
    m.started = number(f, "started");
    m.seconds = number(f, "seconds");
    parse_numbers(text(f, "from"), m.from, 5);
    parse_numbers(text(f, "to"), m.to, 5);
    parse_numbers(text(f, "speed"), m.speed, 5);
    m.mask = static_cast<int>(number(f, "mask"));
    m.run = static_cast<long>(number(f, "run"));
    return m;
}

void Records::save_move(const MoveRecord &m) {
    const std::string path = file("move", m.device);
    if (path.empty()) return;
    char started[32], seconds[32];
    std::snprintf(started, sizeof started, "%.3f", m.started);
    std::snprintf(seconds, sizeof seconds, "%.3f", m.seconds);
    write_fields(path, {{"device", m.device},
                        {"what", m.what},
                        {"summary", m.summary},
                        {"started", started},
                        {"seconds", seconds},
                        {"from", numbers(m.from, 5)},
                        {"to", numbers(m.to, 5)},
                        {"speed", numbers(m.speed, 5)},
                        {"mask", std::to_string(m.mask)},
                        {"run", std::to_string(m.run)}});
}

void Records::drop_move(const std::string &device) {
    const std::string path = file("move", device);
    if (!path.empty()) std::remove(path.c_str());
}

std::optional<CalibrationRecord> Records::calibration(const std::string &device) {
    Fields f;
    const std::string path = file("calibration", device);
    if (path.empty() || !read_fields(path, f) || text(f, "device") != device) return std::nullopt;
    CalibrationRecord c;
    c.device = device;
    parse_numbers(text(f, "angles"), c.angles, 4);
    c.how = text(f, "how");
    c.when = number(f, "when");
    return c;
}

void Records::save_calibration(const CalibrationRecord &c) {
    const std::string path = file("calibration", c.device);
    if (path.empty()) return;
    char when[32];
    std::snprintf(when, sizeof when, "%.3f", c.when);
    write_fields(path, {{"device", c.device},
                        {"angles", numbers(c.angles, 4)},
                        {"how", c.how},
                        {"when", when}});
}

void Records::drop_calibration(const std::string &device) {
    const std::string path = file("calibration", device);
    if (!path.empty()) std::remove(path.c_str());
}

}  // namespace gonioctl::cli
