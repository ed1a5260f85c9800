// SPDX-License-Identifier: LGPL-2.1-or-later
// Settings from the process environment, read by name.
#include "base/settings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/text.h"
#include "gonioctl.h"

namespace gonioctl {

namespace {

constexpr std::size_t kWorkName = 80;
constexpr std::size_t kCopy = 256;
constexpr std::size_t kPathLen = 4096;

// One read of a name into the value field; with dollar_to_underscore every
// "$" of the name is read as "_". The value is blank when nothing was found,
// and is cut to the value field. A blank name leaves the value as it is.
void single_read(std::string_view name, std::span<char> value, bool dollar_to_underscore) {
    std::string_view used = significant(name);
    if (used.empty()) return;
    used = used.substr(0, kCopy - 1);  // the copy keeps its terminating NUL
    char name_copy[kCopy] = {};
    for (std::size_t k = 0; k < used.size(); ++k) {
        name_copy[k] = dollar_to_underscore && used[k] == '$' ? '_' : used[k];
    }
    char env_copy[kCopy];
    const int32_t status = read_environment(name_copy, env_copy);
    blank_fill(value);
    if (status == 0) set_text(value, env_copy);
}

}  // namespace

int32_t read_environment(const char *name, std::span<char> result) {
    const char *v = name != nullptr ? std::getenv(name) : nullptr;
    if (v == nullptr || result.empty()) return -1;
    std::fill(result.begin(), result.end(), '\0');
    const std::size_t n = std::min(std::strlen(v), result.size() - 1);
    std::memcpy(result.data(), v, n);
    return 0;
}

void lookup_setting(std::string_view name, std::span<char> value) {
    single_read(name, value, false);
    if (trimmed_length(as_text(value)) == 0 && significant(name).find('$') != npos) {
        single_read(name, value, true);
    }
}

int32_t translate_setting(std::string_view name, std::span<char> value) {
    char work_name[kWorkName];
    set_text(work_name, name);
    int32_t status = -1;
    blank_fill(value);
    // A value that names another variable is followed, at most 16 times,
    // so that a variable naming itself cannot loop forever.
    for (int32_t step = 0; step < 16; ++step) {
        lookup_setting(as_text(work_name), value);
        if (trimmed_length(as_text(value)) == 0) break;
        set_text(work_name, as_text(value));
        status = 0;
    }
    set_text(value, as_text(work_name));
    return status;
}

std::size_t read_radix(std::string_view text, int32_t radix, int32_t &value) {
    char work[32];
    set_text(work, text);
    left_justify(work);
    upper_case(work);
    // 32-bit arithmetic that wraps rather than overflows.
    uint32_t sum = 0, weight = 1;
    std::size_t bad = npos;
    for (std::size_t i = trimmed_length(as_text(work)); i-- > 0;) {
        const char c = work[i];
        int32_t d;
        if (c >= '0' && c <= '9' && c - '0' < radix) {
            d = c - '0';
        } else if (c >= 'A' && c <= 'Z' && c - 55 < radix) {
            d = c - 55;
        } else {
            bad = i;
            break;
        }
        sum += static_cast<uint32_t>(d) * weight;
        weight *= static_cast<uint32_t>(radix);
    }
    value = static_cast<int32_t>(sum);
    return bad;
}

void upper_case(std::span<char> text) {
    const std::size_t n = trimmed_length(as_text(text));
    for (std::size_t k = 0; k < n; ++k) {
        text[k] = static_cast<char>(to_upper(static_cast<unsigned char>(text[k])));
    }
}

int32_t config_path(int32_t which, std::span<char> path) {
    constexpr std::string_view kSystemFile = "/etc/gonioctl/instrument.toml";
    constexpr std::string_view kUserFile = "gonioctl/instrument.toml";
    if (which == GCX_CONFIG_SYSTEM) return put_c_text(kSystemFile, path);
    if (which != GCX_CONFIG_USER) return -1;
    // A variable that is set but blank counts as not set.
    auto variable = [](const char *name) -> std::string_view {
        const char *v = std::getenv(name);
        std::string_view t = v != nullptr ? v : "";
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
        return t;
    };
    if (const std::string_view named = variable("GONIOCTL_CONFIG"); !named.empty())
        return put_c_text(named, path);
    // The XDG base directory: $XDG_CONFIG_HOME (an absolute path), else
    // $HOME/.config.
    char work[kPathLen];
    std::string_view base = variable("XDG_CONFIG_HOME");
    std::string_view middle = "/";
    if (base.empty() || base.front() != '/') {
        base = variable("HOME");
        middle = "/.config/";
        if (base.empty()) return put_c_text("", path);
    }
    if (base.size() + middle.size() + kUserFile.size() >= sizeof work) return put_c_text("", path);
    std::size_t n = 0;
    for (const std::string_view part : {base, middle, kUserFile}) {
        std::copy(part.begin(), part.end(), work + n);
        n += part.size();
    }
    return put_c_text({work, n}, path);
}

}  // namespace gonioctl
