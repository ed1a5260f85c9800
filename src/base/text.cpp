// SPDX-License-Identifier: LGPL-2.1-or-later
// Helpers for fixed-length, blank-padded texts that may end early at a NUL.
#include "base/text.h"

#include <algorithm>
#include <cstring>


namespace gonioctl {

// Helpers for fixed-length texts. significant() marks the meaningful part: up to the first NUL,
// else up to the last non-blank. The search, justify and append helpers measure against it.
// set_text() blank-pads a field, while put_c_text() writes a NUL-terminated copy.
std::string_view significant(std::string_view text) {
    const std::size_t nul = text.find('\0');
    // A NUL ends the text even when blanks follow it: "AB\0  " gives "AB".
    if (nul != npos) return text.substr(0, nul);
    const std::size_t last = text.find_last_not_of(' ');
    return text.substr(0, last == npos ? 0 : last + 1);
}

std::size_t find_in_set(std::string_view text, std::string_view set) {
    std::string_view part = significant(text);
    // An all-blank text has an empty significant part, so its first blank is searched alone: "   "
    // with set " " gives 0, not npos.
    if (part.empty() && !text.empty() && text[0] == ' ') part = text.substr(0, 1);
    return part.find_first_of(set);
}

std::size_t skip_set(std::string_view text, std::string_view set) {
    return significant(text).find_first_not_of(set);
}

int to_upper(int code) {
    return (code >= 'a' && code <= 'z') ? code - 32 : code;
}

int compare_nocase(std::string_view a, std::string_view b, std::size_t n) {
    const std::size_t m = std::min({a.size(), b.size(), n});
    for (std::size_t k = 0; k < m; ++k) {
        const int x = to_upper(static_cast<unsigned char>(a[k]));
        const int y = to_upper(static_cast<unsigned char>(b[k]));
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

void left_justify(std::span<char> text) {
    const std::size_t first = skip_set(as_text(text), " \t");
    // npos means the significant part is all blanks and tabs (or empty); 0 means it is already
    // justified.
    if (first == npos || first == 0) return;
    // For "  AB  ", first is 2 and the significant length is 4, so n is 2.
    const std::size_t n = trimmed_length(as_text(text)) - first;
    std::memmove(text.data(), text.data() + first, n);
    std::memset(text.data() + n, ' ', text.size() - n);
}

void append_command(std::string_view source, std::span<char> destination) {
    const std::size_t used = trimmed_length(as_text(destination));
    if (used >= destination.size()) return;
    set_text(destination.subspan(used), source);
}

void blank_fill(std::span<char> text) {
    std::fill(text.begin(), text.end(), ' ');
}

void set_text(std::span<char> field, std::string_view source) {
    const std::size_t n = std::min(source.size(), field.size());
    std::memmove(field.data(), source.data(), n);
    std::fill(field.begin() + static_cast<std::ptrdiff_t>(n), field.end(), ' ');
}

int32_t put_c_text(std::string_view source, std::span<char> text) {
    if (!text.empty()) {
        // One place is kept for the NUL. The caller compares the returned length with text.size()
        // to tell a cut copy.
        const std::size_t n = std::min(source.size(), text.size() - 1);
        std::copy_n(source.begin(), n, text.begin());
        text[n] = '\0';
    }
    return static_cast<int32_t>(source.size());
}

}  // namespace gonioctl
