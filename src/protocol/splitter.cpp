// SPDX-License-Identifier: LGPL-2.1-or-later
// Splits a text holding several controller commands into one command line
// per command. Each upper-case command letter starts a new command, except
// the second letter of a two-letter mnemonic (GC, GS, RC, WA, any case). A
// command line holds at most 32 characters.
//
// An oscillation command ("O" and its fields) has no command letter of its
// own: it rides on the line of the command before it. Where that line would
// not fit a command line, the oscillation command starts a line of its own,
// so that it always goes out whole.
#include "protocol/splitter.h"

#include "base/session.h"
#include "base/text.h"
#include "protocol/line.h"

namespace gonioctl {

namespace {

constexpr std::string_view kCommandLetters = "ASDCMIWU";
constexpr std::string_view kMnemonics[] = {"GC", "GS", "RC", "WA"};
// Longest command line sent, without its CR.
constexpr std::size_t kPieceLen = 32;
// The letter that starts an oscillation command.
constexpr char kOscillationLetter = 'O';

bool starts_with_mnemonic(std::string_view text) {
    if (text.size() < 2) return false;
    for (std::string_view m : kMnemonics) {
        if (compare_nocase(text, m, 2) == 0) return true;
    }
    return false;
}

}  // namespace

int32_t send_commands(std::string_view text) {
    if (!link_open()) return 0;

    // A text of nothing but blanks and tabs sends nothing.
    std::size_t start = skip_set(text, " \t");
    while (start != npos) {
        const std::string_view rest = text.substr(start);
        const std::size_t skip = starts_with_mnemonic(rest) ? 2 : 1;

        std::size_t next = npos;
        if (skip < rest.size()) {
            const std::size_t found = find_in_set(rest.substr(skip), kCommandLetters);
            if (found != npos) next = start + skip + found;
        }
        std::string_view piece = text.substr(start, next == npos ? npos : next - start);
        if (trimmed_length(piece) > kPieceLen) {
            if (const std::size_t o = piece.find(kOscillationLetter, 1); o != npos) {
                next = start + o;
                piece = piece.substr(0, o);
            }
        }

        // One command line, cut at 32 characters, with room for its CR.
        char line[kPieceLen + 1];
        set_text({line, kPieceLen}, piece);
        std::size_t n = trimmed_length({line, kPieceLen});
        if (n > 0) {
            if (line[n - 1] != '\r') line[n++] = '\r';
            if (const int32_t status = send_line({line, n}); status != 0) return status;
        }
        start = next;
    }
    return 0;
}

}  // namespace gonioctl
