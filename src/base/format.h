// SPDX-License-Identifier: LGPL-2.1-or-later
// The one place where command texts are written and reply fields are read.
//
// Writing follows the fixed-width templates of the command language:
//   Iw    integer right-justified in w characters, blank-filled on the left
//   Fw.d  fixed point rounded to d decimals (halves away from zero),
//         right-justified, '-' before a negative value, '0' before the point
//         when the magnitude is below 1 and the field has room
//   Zw    integer in upper-case hexadecimal, right-justified (a negative value
//         that fits in 32 bits shows its 32-bit two's complement)
//   TRn   n blanks;  Aw / 'text'  characters copied unchanged
// A value too wide for its field (or not finite) is written as w '*'. A
// value that rounds to zero is written without a minus sign.
//
// Reading follows the same templates (blanks ignored, an all-blank field is 0,
// a field without a point takes its last d digits as decimals) and the
// free-format list read of controller replies.
//
// Read statuses are those of a numeric read: 0 success, kReadEnd (-1) when
// the text ends before an item, kReadBad (64) when characters do not form a
// number. read_status turns them into the library's status numbers.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace gonioctl {

inline constexpr int32_t kReadEnd = -1;
inline constexpr int32_t kReadBad = 64;

// Writes fields one after another into a fixed buffer. The buffer is
// blank-filled when the writer is made; nothing is ever written past its
// end (a field that would run past it is cut and overflowed() is set).
class FieldWriter {
  public:
    explicit FieldWriter(std::span<char> buf);

    FieldWriter &lit(std::string_view s);            // 'text'
    FieldWriter &chr(char c);                        // A1 of one character
    FieldWriter &a(std::string_view s, int32_t w);   // Aw: w characters, blank-filled
    FieldWriter &i(int64_t v, int32_t w);            // Iw
    FieldWriter &f(double v, int32_t w, int32_t d);  // Fw.d
    FieldWriter &z(int64_t v, int32_t w);            // Zw
    FieldWriter &tr(int32_t n = 1);                  // TRn

    int32_t pos() const { return pos_; }  // characters written so far
    // The characters written so far.
    std::string_view text() const { return {buf_.data(), static_cast<std::size_t>(pos_)}; }
    bool overflowed() const { return overflow_; }

  private:
    void put(std::string_view s);
    template <class Write>
    FieldWriter &field(int32_t w, Write write);
    std::span<char> buf_;
    int32_t pos_ = 0;
    bool overflow_ = false;
};

// Single fields written over the whole of field (its size is the width w;
// no NUL added).
void write_i(std::span<char> field, int64_t v);
void write_f(std::span<char> field, int32_t d, double v);
void write_z(std::span<char> field, int64_t v);

// Whether a value can be written as Fw.d / Iw. A value too wide for its
// field (or not finite) goes out as a row of '*', which the controller
// cannot take for the value meant.
bool fits_f(double v, int32_t w, int32_t d);
bool fits_i(int64_t v, int32_t w);

// Single fields read from the whole of field (its size is the width w; a
// NUL ends the field). The value is set only when the status is 0.
int32_t read_i(std::string_view field, int32_t &value);           // Iw
int32_t read_f(std::string_view field, int32_t d, float &value);  // Fw.d
int32_t read_g16(std::string_view field, float &value);           // (BN,G16.7): 16 at most

// The nearest whole number, halves away from zero. False for a value that
// no 32-bit integer holds, or that is not a number.
bool nearest_int(double v, int32_t &out);

// Walks the fields of a reply record: separators (blank, comma, tab) are
// skipped, and a field runs to the next separator or CR, or to the end of
// the record's significant part when none comes.
class FieldCursor {
  public:
    explicit FieldCursor(std::string_view text) : text_(text) {}

    // The next field; false when none is left. Every field moves the cursor
    // on, so no record can hold the walk in place.
    bool next(std::string_view &field);
    // True when the last field was ended by a separator or CR.
    bool ended() const { return ended_; }
    // What is left after the fields walked so far.
    std::string_view rest() const {
        return text_.substr(pos_ < text_.size() ? pos_ : text_.size());
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
    bool ended_ = false;
};

// Free-format list read over a text. Items are separated by blanks or by a
// comma with optional blanks around it; an empty item (a leading comma, or
// two commas with only blanks between) leaves its variable unchanged. An
// integer item must not hold a decimal point. The read fails when an item
// cannot be converted or when the text ends before the item; characters
// after the last item read are never looked at.
class ListReader {
  public:
    explicit ListReader(std::string_view text);

    int32_t real(float &v);                      // one real item: 0 or a read status
    int32_t integer(int32_t &v);                 // one integer item: 0 or a read status
    int32_t status() const { return status_; }   // first failure, sticky; 0 while all good
    std::size_t offset() const { return pos_; }  // characters consumed so far

  private:
    int32_t next_item(std::string_view &item);
    template <class Convert>
    int32_t read_item(Convert convert);
    std::string_view text_;
    std::size_t pos_ = 0;
    int32_t status_ = 0;
    bool need_sep_ = false;  // a value was read; a comma after it is its separator
};

}  // namespace gonioctl
