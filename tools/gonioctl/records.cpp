// SPDX-License-Identifier: LGPL-2.1-or-later
#include "records.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "waits.h"

namespace gonioctl::cli {

// fields_from splits each line at its first space, so keys must contain no space; values may.
std::string fields_text(const Fields &f) {
    std::string out;
    for (const auto &[k, v] : f) {
        // One line per field: a value never carries a line break.
        std::string value = v;
        for (char &c : value)
            if (c == '\n' || c == '\r') c = ' ';
        out += k + ' ' + value + '\n';
    }
    return out;
}

// Lines with no space are skipped. When a key repeats, the later line wins.
Fields fields_from(const std::string &text) {
    Fields f;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t sp = line.find(' ');
        if (sp == std::string::npos) continue;
        f[line.substr(0, sp)] = line.substr(sp + 1);
    }
    return f;
}

// A missing key, or text strtod cannot read, gives 0.
double field_number(const Fields &f, const std::string &key) {
    auto it = f.find(key);
    return it == f.end() ? 0.0 : std::strtod(it->second.c_str(), nullptr);
}

std::string field_text(const Fields &f, const std::string &key) {
    auto it = f.find(key);
    return it == f.end() ? std::string() : it->second;
}

// Each value is written with six decimals, one space between values.
std::string numbers_text(const float *v, int n) {
    std::string s;
    char buf[32];
    for (int i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%s%.6f", i ? " " : "", v[i]);
        s += buf;
    }
    return s;
}

// Once a value fails to read, the stream stays failed, so that entry and every one after it become
// 0.
void numbers_from(const std::string &s, float *v, int n) {
    std::istringstream in(s);
    for (int i = 0; i < n; ++i)
        if (!(in >> v[i])) v[i] = 0;
}

// True while now is earlier than started plus seconds plus kMargin passed through scaled, all in
// wall-clock seconds.
bool MoveRecord::trusted(double now) const {
    return now < started + seconds + scaled(kMargin);
}

// The prefix p lets several records share one Fields. Times keep milliseconds, and each angle set
// has five entries.
Fields move_fields(const MoveRecord &m, const std::string &p) {
    char started[32], seconds[32];
    std::snprintf(started, sizeof started, "%.3f", m.started);
    std::snprintf(seconds, sizeof seconds, "%.3f", m.seconds);
    return {{p + "device", m.device},
            {p + "what", m.what},
            {p + "summary", m.summary},
            {p + "started", started},
            {p + "seconds", seconds},
            {p + "from", numbers_text(m.from, 5)},
            {p + "to", numbers_text(m.to, 5)},
            {p + "travel", numbers_text(m.travel, 5)},
            {p + "speed", numbers_text(m.speed, 5)},
            {p + "mask", std::to_string(m.mask)},
            {p + "run", std::to_string(m.run)}};
}

// Fields missing from the text come back empty or zero. mask and run are read through a double.
MoveRecord move_from_fields(const Fields &f, const std::string &p) {
    MoveRecord m;
    m.device = field_text(f, p + "device");
    m.what = field_text(f, p + "what");
    m.summary = field_text(f, p + "summary");
    m.started = field_number(f, p + "started");
    m.seconds = field_number(f, p + "seconds");
    numbers_from(field_text(f, p + "from"), m.from, 5);
    numbers_from(field_text(f, p + "to"), m.to, 5);
    numbers_from(field_text(f, p + "travel"), m.travel, 5);
    numbers_from(field_text(f, p + "speed"), m.speed, 5);
    m.mask = static_cast<int>(field_number(f, p + "mask"));
    m.run = static_cast<long>(field_number(f, p + "run"));
    return m;
}

namespace {

// Returns false only when the file cannot be opened.
bool read_file(const std::string &path, std::string &text) {
    std::ifstream in(path);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

// Written beside it, then renamed over it: a reader sees a whole record.
bool write_file(const std::string &path, const std::string &text, std::string &why) {
    // The part file's name carries the process id, so two processes writing one record never share
    // it. It sits in the same folder, so the rename stays within one file system.
    const std::string part = path + ".part." + std::to_string(::getpid());
    {
        std::ofstream out(part, std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            why = "cannot write " + part + ": " + std::strerror(errno);
            std::remove(part.c_str());
            return false;
        }
    }
    // The part file is removed on failure, so no stray file is left behind.
    if (std::rename(part.c_str(), path.c_str()) != 0) {
        why = "cannot write " + path + ": " + std::strerror(errno);
        std::remove(part.c_str());
        return false;
    }
    return true;
}

// A folder of this user's alone: made with mode 0700, or found so (owned by
// the user, a folder and no link, writable by nobody else).
bool private_folder(const std::string &path, std::string &why) {
    const std::string fix = " (remove it, or set XDG_RUNTIME_DIR to a folder of your own)";
    struct stat st;
    // lstat does not follow links, so a link shows up as not a folder and is refused below. EEXIST
    // means another process made the folder in between, so its mode is then checked like any found
    // folder.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT || (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)) {
            why = "cannot create the records folder " + path + ": " + std::strerror(errno);
            return false;
        }
        if (::lstat(path.c_str(), &st) != 0) {
            why = "cannot use the records folder " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    if (!S_ISDIR(st.st_mode)) {
        why = "the records folder " + path + " is not a folder" + fix;
        return false;
    }
    if (st.st_uid != ::getuid()) {
        why = "the records folder " + path + " belongs to user " + std::to_string(st.st_uid) +
              ", not to you" + fix;
        return false;
    }
    // 022 are the group and others write bits.
    if ((st.st_mode & 022) != 0) {
        why = "the records folder " + path + " is writable by others" + fix;
        return false;
    }
    return true;
}

// The device as every run names it: a path through its links to the
// device itself, so that two runs that name it differently find each other;
// a network address as given.
std::string device_key(const std::string &device) {
    // Relative names and network addresses are kept as given. If realpath fails, for example
    // because the device is absent, the name is used as written.
    if (device.empty() || device[0] != '/') return device;
    char real[PATH_MAX];
    return ::realpath(device.c_str(), real) ? std::string(real) : device;
}

}  // namespace

// Seconds since the epoch, with fractions, in the form MoveRecord::started holds.
double wall_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string Records::folder() {
    // The folder is found once per object. Later calls return the cached result, which is empty
    // when it was refused; why_ holds the reason.
    if (tried_) return folder_;
    tried_ = true;
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string base;
    struct stat st;
    // XDG_RUNTIME_DIR is used only when it is absolute and an existing folder. Otherwise TMPDIR or
    // /tmp is used, with the user id in the name, so users get separate folders.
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

// Calls folder() so that why_ is filled before it is returned.
const std::string &Records::problem() {
    folder();
    return why_;
}

std::string Records::file(const std::string &kind, const std::string &device) {
    const std::string dir = folder();
    if (dir.empty()) return {};
    // One file per device: the FNV-1a hash of its key names it.
    uint64_t h = 1469598103934665603ull;
    // The hash runs over the resolved key, so different names for one device give one file, named
    // like "/move-" followed by 16 hex digits.
    for (unsigned char c : device_key(device)) h = (h ^ c) * 1099511628211ull;
    char name[64];
    std::snprintf(name, sizeof name, "/%s-%016llx", kind.c_str(), static_cast<unsigned long long>(h));
    return dir + name;
}

std::optional<MoveRecord> Records::move(const std::string &device) {
    std::string text;
    const std::string path = file("move", device);
    if (path.empty() || !read_file(path, text)) return std::nullopt;
    MoveRecord m = move_from_fields(fields_from(text));
    // The record's own device is compared by key, so a different device whose key hashes alike is
    // not taken for this one.
    if (device_key(m.device) != device_key(device)) return std::nullopt;
    return m;
}

bool Records::save_move(const MoveRecord &m) {
    const std::string path = file("move", m.device);
    if (path.empty()) return false;
    // A failure leaves its reason in why_.
    return write_file(path, fields_text(move_fields(m)), why_);
}

void Records::drop_move(const std::string &device) {
    const std::string path = file("move", device);
    // A failed removal, as when there is no record, is ignored.
    if (!path.empty()) std::remove(path.c_str());
}

std::string Records::holder_socket(const std::string &device) {
    const std::string path = file("port", device);
    // The socket path is the port file's path with ".sock" added; it is empty when there is no
    // folder.
    return path.empty() ? path : path + ".sock";
}

}  // namespace gonioctl::cli
