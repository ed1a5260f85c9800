// SPDX-License-Identifier: LGPL-2.1-or-later
// Fixed-width template writes and reads, and the free-format list read.
#include "base/format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/text.h"

namespace gonioctl {

namespace {

// Widest field written in one piece; a wider field gets leading blanks.
constexpr int32_t kMaxField = 256;

void stars(std::span<char> field) {
    std::fill(field.begin(), field.end(), '*');
}

// Right-justifies s in the field, or fills it with '*' when s is too wide.
void right_justify(std::span<char> field, std::string_view s) {
    if (s.size() > field.size()) {
        stars(field);
        return;
    }
    const std::size_t pad = field.size() - s.size();
    std::fill_n(field.begin(), pad, ' ');
    std::copy(s.begin(), s.end(), field.begin() + static_cast<std::ptrdiff_t>(pad));
}

bool is_blank(char c) {
    return c == ' ';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Moves i past the blanks at s[i..].
void skip_blanks(std::string_view s, std::size_t &i) {
    while (i < s.size() && is_blank(s[i])) ++i;
}

// Start of a number field with blanks ignored: moves i past the leading
// blanks and an optional sign. False when the field is all blank.
bool field_start(std::string_view s, std::size_t &i, bool &neg) {
    skip_blanks(s, i);
    if (i >= s.size()) return false;
    neg = s[i] == '-';
    if (s[i] == '+' || s[i] == '-') ++i;
    return true;
}

// A field up to its first NUL: a text ends at a NUL.
std::string_view up_to_nul(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

// Reads a real number from s with blanks ignored everywhere: an
// optional sign, digits with at most one point, an optional exponent (a
// letter E/D in either case with an optional signed integer, or a sign and
// digits alone). Without a point the last d digits are decimals. An
// all-blank field is 0.
int32_t parse_real(std::string_view s, int32_t d, double &out) {
    const std::size_t n = s.size();
    std::size_t i = 0;
    bool neg = false;
    if (!field_start(s, i, neg)) {
        out = 0.0;
        return 0;
    }
    // Significant digits kept for the conversion; digits beyond them only
    // move the decimal exponent.
    char digits[40];
    int32_t ndig = 0;
    int64_t scale = 0;  // decimal exponent applied to the kept digits
    bool any_digit = false, point = false;
    int32_t frac = 0;
    for (;;) {
        skip_blanks(s, i);
        if (i >= n) break;
        const char c = s[i];
        if (is_digit(c)) {
            any_digit = true;
            if (point) ++frac;
            if (ndig == 0 && c == '0') {
                // leading zero: nothing kept
            } else if (ndig < static_cast<int32_t>(sizeof digits)) {
                digits[ndig++] = c;
            } else {
                ++scale;  // dropped digit left of the end
            }
            ++i;
        } else if (c == '.' && !point) {
            point = true;
            ++i;
        } else {
            break;
        }
    }
    if (!any_digit) return kReadBad;
    scale -= point ? frac : d;

    if (i < n) {
        const char c = s[i];
        bool letter = c == 'E' || c == 'e' || c == 'D' || c == 'd';
        if (!letter && c != '+' && c != '-') return kReadBad;
        if (letter) {
            ++i;
            skip_blanks(s, i);
        }
        bool eneg = false;
        if (i < n && (s[i] == '+' || s[i] == '-')) {
            eneg = s[i] == '-';
            ++i;
        }
        int64_t ev = 0;
        bool edig = false;
        for (;;) {
            skip_blanks(s, i);
            if (i >= n || !is_digit(s[i])) break;
            if (ev < 100000) ev = ev * 10 + (s[i] - '0');
            edig = true;
            ++i;
        }
        if (!edig || i < n) return kReadBad;
        scale += eneg ? -ev : ev;
    }

    if (ndig == 0) {
        out = neg ? -0.0 : 0.0;
        return 0;
    }
    if (scale > 100000) scale = 100000;
    if (scale < -100000) scale = -100000;
    // Digits and a decimal exponent, no point: independent of the locale.
    char buf[64];
    std::memcpy(buf, digits, static_cast<std::size_t>(ndig));
    std::snprintf(buf + ndig, sizeof buf - static_cast<std::size_t>(ndig), "e%lld",
                  static_cast<long long>(scale));
    const double v = std::strtod(buf, nullptr);
    out = neg ? -v : v;
    return 0;
}

// Reads an integer from s with blanks ignored: an optional sign and digits
// only. An all-blank field is 0.
int32_t parse_int(std::string_view s, int32_t &value) {
    std::size_t i = 0;
    bool neg = false;
    if (!field_start(s, i, neg)) {
        value = 0;
        return 0;
    }
    int64_t v = 0;
    bool any = false;
    for (;;) {
        skip_blanks(s, i);
        if (i >= s.size()) break;
        if (!is_digit(s[i])) return kReadBad;
        v = v * 10 + (s[i] - '0');
        if (v > int64_t{std::numeric_limits<int32_t>::max()} + 1) return kReadBad;
        any = true;
        ++i;
    }
    if (!any) return kReadBad;
    if (neg) v = -v;
    if (v > std::numeric_limits<int32_t>::max()) return kReadBad;
    value = static_cast<int32_t>(v);
    return 0;
}

// A real value as single precision, refusing values beyond its range.
int32_t to_float(double v, float &value) {
    if (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<float>::max()) return kReadBad;
    value = static_cast<float>(v);
    return 0;
}

// A real number read as by parse_real, as single precision; value is set
// only on success.
int32_t parse_float(std::string_view s, int32_t d, float &value) {
    double v = 0.0;
    const int32_t st = parse_real(s, d, v);
    return st != 0 ? st : to_float(v, value);
}

}  // namespace

// ---- single-field writes -------------------------------------------------

void write_i(std::span<char> field, int64_t v) {
    if (field.empty()) return;
    char tmp[24];
    int32_t n = 0;
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    char rev[24];
    int32_t k = 0;
    do {
        rev[k++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (v < 0) tmp[n++] = '-';
    while (k > 0) tmp[n++] = rev[--k];
    right_justify(field, {tmp, static_cast<std::size_t>(n)});
}

void write_z(std::span<char> field, int64_t v) {
    if (field.empty()) return;
    // A negative 32-bit value shows its 32-bit two's-complement form.
    uint64_t u = (v < 0 && v >= std::numeric_limits<int32_t>::min())
                     ? static_cast<uint64_t>(static_cast<uint32_t>(v))
                     : static_cast<uint64_t>(v);
    static constexpr char kHex[] = "0123456789ABCDEF";
    char rev[16];
    int32_t k = 0;
    do {
        rev[k++] = kHex[u & 0xF];
        u >>= 4;
    } while (u != 0);
    char tmp[16];
    int32_t n = 0;
    while (k > 0) tmp[n++] = rev[--k];
    right_justify(field, {tmp, static_cast<std::size_t>(n)});
}

void write_f(std::span<char> field, int32_t d, double v) {
    if (field.empty()) return;
    const auto w = static_cast<int32_t>(field.size());
    if (d < 0) d = 0;
    if (!std::isfinite(v) || std::fabs(v) >= 1e30 || d > 40) {
        stars(field);
        return;
    }
    // The exact decimal expansion, far enough past the d-th decimal that the
    // digit after it decides the rounding: halves go away from zero.
    char exact[160];
    std::snprintf(exact, sizeof exact, "%.*f", d + 40, std::fabs(v));
    const char *pt = std::strchr(exact, '.');
    if (pt == nullptr) {  // not expected with a precision above 0
        stars(field);
        return;
    }
    const int32_t intlen = static_cast<int32_t>(pt - exact);
    // digits = integer digits then d decimals, with one spare place in front
    // for a carry.
    char digits[80];
    int32_t nd = 0;
    digits[nd++] = '0';
    for (int32_t k = 0; k < intlen; ++k) digits[nd++] = exact[k];
    for (int32_t k = 0; k < d; ++k) digits[nd++] = pt[1 + k];
    if (pt[1 + d] >= '5') {
        int32_t k = nd - 1;
        while (k >= 0 && digits[k] == '9') digits[k--] = '0';
        if (k >= 0) ++digits[k];
    }
    const int32_t ni = nd - d;  // integer digits incl. the spare place
    int32_t first = 0;          // first significant integer digit
    while (first < ni && digits[first] == '0') ++first;
    bool zero = true;
    for (int32_t k = 0; k < nd; ++k) zero = zero && digits[k] == '0';
    // A value that rounds to zero is written without a minus sign.
    const bool neg = v < 0 && !zero;
    const int32_t int_digits = ni - first;

    char tmp[100];
    int32_t n = 0;
    if (neg) tmp[n++] = '-';
    const int32_t needed = (neg ? 1 : 0) + int_digits + 1 + d;
    if (int_digits == 0 && needed + 1 <= w) tmp[n++] = '0';
    for (int32_t k = first; k < ni; ++k) tmp[n++] = digits[k];
    tmp[n++] = '.';
    for (int32_t k = ni; k < nd; ++k) tmp[n++] = digits[k];
    right_justify(field, {tmp, static_cast<std::size_t>(n)});
}

bool fits_f(double v, int32_t w, int32_t d) {
    char field[kMaxField];
    if (w <= 0 || w > kMaxField) return false;
    write_f({field, static_cast<std::size_t>(w)}, d, v);
    return field[0] != '*';
}

bool fits_i(int64_t v, int32_t w) {
    char field[kMaxField];
    if (w <= 0 || w > kMaxField) return false;
    write_i({field, static_cast<std::size_t>(w)}, v);
    return field[0] != '*';
}

// ---- FieldWriter ----------------------------------------------------------

FieldWriter::FieldWriter(std::span<char> buf) : buf_(buf) {
    std::fill(buf_.begin(), buf_.end(), ' ');
}

void FieldWriter::put(std::string_view s) {
    for (char c : s) {
        if (pos_ >= static_cast<int32_t>(buf_.size())) {
            overflow_ = true;
            return;
        }
        buf_[static_cast<std::size_t>(pos_++)] = c;
    }
}

FieldWriter &FieldWriter::lit(std::string_view s) {
    put(s);
    return *this;
}

FieldWriter &FieldWriter::chr(char c) {
    put({&c, 1});
    return *this;
}

FieldWriter &FieldWriter::a(std::string_view s, int32_t w) {
    // w characters of the item; an item that ends early (at a NUL, or
    // shorter than w) is blank-filled to w.
    const std::string_view item = up_to_nul(s.substr(0, w > 0 ? static_cast<std::size_t>(w) : 0));
    put(item);
    return tr(w - static_cast<int32_t>(item.size()));
}

FieldWriter &FieldWriter::tr(int32_t n) {
    for (int32_t k = 0; k < n; ++k) put(" ");
    return *this;
}

// One fixed-width field, written by write(tmp, w) into a scratch area; a
// field wider than the widest written in one piece gets leading blanks.
template <class Write>
FieldWriter &FieldWriter::field(int32_t w, Write write) {
    if (w > kMaxField) {
        tr(w - kMaxField);
        w = kMaxField;
    }
    if (w > 0) {
        char tmp[kMaxField];
        const std::span<char> piece(tmp, static_cast<std::size_t>(w));
        write(piece);
        put({tmp, piece.size()});
    }
    return *this;
}

FieldWriter &FieldWriter::i(int64_t v, int32_t w) {
    return field(w, [v](std::span<char> piece) { write_i(piece, v); });
}

FieldWriter &FieldWriter::f(double v, int32_t w, int32_t d) {
    return field(w, [v, d](std::span<char> piece) { write_f(piece, d, v); });
}

FieldWriter &FieldWriter::z(int64_t v, int32_t w) {
    return field(w, [v](std::span<char> piece) { write_z(piece, v); });
}

// ---- single-field reads ---------------------------------------------------

int32_t read_i(std::string_view field, int32_t &value) {
    return parse_int(up_to_nul(field), value);
}

int32_t read_f(std::string_view field, int32_t d, float &value) {
    return parse_float(up_to_nul(field), d < 0 ? 0 : d, value);
}

int32_t read_g16(std::string_view field, float &value) {
    return read_f(field.substr(0, 16), 7, value);
}

// ---- whole numbers and fields of a record ----------------------------------

bool nearest_int(double v, int32_t &out) {
    if (!std::isfinite(v)) return false;
    const double r = std::round(v);
    if (r < -2147483648.0 || r > 2147483647.0) return false;
    out = static_cast<int32_t>(r);
    return true;
}

bool FieldCursor::next(std::string_view &field) {
    if (pos_ >= text_.size()) return false;
    const std::size_t skip = skip_set(text_.substr(pos_), " ,\t");
    if (skip == npos) return false;
    const std::size_t start = pos_ + skip;
    const std::string_view rest = text_.substr(start);
    const std::size_t end = find_in_set(rest, " ,\t\r");
    ended_ = end != npos;
    field = rest.substr(0, ended_ ? end : trimmed_length(rest));
    pos_ = start + (field.empty() ? 1 : field.size());
    return true;
}

// ---- free-format list read ------------------------------------------------

namespace {
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
}  // namespace

ListReader::ListReader(std::string_view text) : text_(up_to_nul(text)) {}

// Finds the next item: 1 with item set for a value, 0 for an empty item,
// kReadEnd when the text has ended.
int32_t ListReader::next_item(std::string_view &item) {
    const std::size_t len = text_.size();
    while (pos_ < len && is_space(text_[pos_])) ++pos_;
    // The comma that ends the previous value belongs to that value.
    if (need_sep_) {
        need_sep_ = false;
        if (pos_ < len && text_[pos_] == ',') {
            ++pos_;
            while (pos_ < len && is_space(text_[pos_])) ++pos_;
        }
    }
    if (pos_ >= len) return kReadEnd;
    if (text_[pos_] == ',') {  // a leading comma or a second comma: empty item
        ++pos_;
        return 0;
    }
    const std::size_t b = pos_;
    while (pos_ < len && !is_space(text_[pos_]) && text_[pos_] != ',') ++pos_;
    item = text_.substr(b, pos_ - b);
    need_sep_ = true;
    return 1;
}

// Reads the next item with convert(item); an empty item leaves the
// variable unchanged, and the first failure stays for every later item.
template <class Convert>
int32_t ListReader::read_item(Convert convert) {
    if (status_ != 0) return status_;
    std::string_view item;
    const int32_t r = next_item(item);
    if (r == kReadEnd) return status_ = kReadEnd;
    if (r == 0) return 0;
    return status_ = convert(item);
}

int32_t ListReader::real(float &v) {
    return read_item([&v](std::string_view item) { return parse_float(item, 0, v); });
}

int32_t ListReader::integer(int32_t &v) {
    return read_item([&v](std::string_view item) { return parse_int(item, v); });
}

}  // namespace gonioctl
