// SPDX-License-Identifier: LGPL-2.1-or-later
#include "transport/url.h"

#include <cerrno>
#include <cstring>

#include "base/text.h"

namespace gonioctl {

namespace {

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool equal_nocase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && compare_nocase(a, b, a.size()) == 0;
}

// The scheme name at the start of text: a letter, then letters, digits,
// "+", "-" or "."; empty when text does not start that way or no ":"
// follows.
std::string_view scheme_of(std::string_view text) {
    if (text.empty() || !is_alpha(text[0])) return {};
    size_t i = 1;
    while (i < text.size() &&
           (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '+' || text[i] == '-' ||
            text[i] == '.'))
        ++i;
    if (i >= text.size() || text[i] != ':') return {};
    return text.substr(0, i);
}

// A host name or IPv4 address: letters, digits, "-", "_" and ".".
bool valid_name(std::string_view host) {
    for (char c : host)
        if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '_' && c != '.') return false;
    return true;
}

// An IPv6 address as written between brackets: hexadecimal digits, ":" and
// "." (an embedded IPv4 address), at least one ":", and an optional zone
// after "%" (an interface name).
bool valid_ipv6(std::string_view host) {
    const size_t zone = host.find('%');
    const std::string_view addr = host.substr(0, zone);
    if (addr.find(':') == std::string_view::npos) return false;
    for (char c : addr)
        if (!is_hex(c) && c != ':' && c != '.') return false;
    if (zone == std::string_view::npos) return true;
    const std::string_view name = host.substr(zone + 1);
    return !name.empty() && valid_name(name);
}

// "1" to "65535", digits only.
bool parse_port(std::string_view text, uint16_t &port) {
    if (text.empty() || text.size() > 5) return false;
    uint32_t value = 0;
    for (char c : text) {
        if (!is_digit(c)) return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value < 1 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

void copy_field(char *field, std::string_view text) {
    std::memcpy(field, text.data(), text.size());
    field[text.size()] = '\0';
}

}  // namespace

int parse_port_address(std::string_view text, PortAddress &out) {
    if (text.empty() || text.find('\0') != std::string_view::npos) return EINVAL;

    const std::string_view scheme = scheme_of(text);
    PortScheme kind = PortScheme::Device;
    if (equal_nocase(scheme, "socket"))
        kind = PortScheme::Socket;
    else if (equal_nocase(scheme, "rfc2217"))
        kind = PortScheme::Rfc2217;

    if (kind == PortScheme::Device) {
        // Another scheme is refused rather than taken for a relative path:
        // a mistyped or unsupported URL should not turn into "no such file".
        if (!scheme.empty() && text.substr(scheme.size()).starts_with("://"))
            return EPROTONOSUPPORT;
        if (text.size() >= PortAddress::kPathCapacity) return ENAMETOOLONG;
        out.scheme = kind;
        copy_field(out.path, text);
        out.host[0] = '\0';
        out.port = 0;
        return 0;
    }

    std::string_view rest = text.substr(scheme.size() + 1);
    if (!rest.starts_with("//")) return EINVAL;
    rest.remove_prefix(2);

    std::string_view host, port_text;
    bool bracketed = false;
    if (rest.starts_with('[')) {
        const size_t close = rest.find(']');
        if (close == std::string_view::npos) return EINVAL;
        host = rest.substr(1, close - 1);
        rest.remove_prefix(close + 1);
        if (!rest.starts_with(':')) return EINVAL;
        port_text = rest.substr(1);
        bracketed = true;
    } else {
        const size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos) return EINVAL;
        host = rest.substr(0, colon);
        port_text = rest.substr(colon + 1);
    }
    if (host.empty()) return EINVAL;
    if (host.size() >= PortAddress::kHostCapacity) return ENAMETOOLONG;
    if (!(bracketed ? valid_ipv6(host) : valid_name(host))) return EINVAL;
    uint16_t port = 0;
    if (!parse_port(port_text, port)) return EINVAL;

    out.scheme = kind;
    out.path[0] = '\0';
    copy_field(out.host, host);
    out.port = port;
    return 0;
}

}  // namespace gonioctl
