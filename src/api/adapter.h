// SPDX-License-Identifier: LGPL-2.1-or-later
// What every exported entry point does with the host's pointers.
//
// Outputs: a host may pass a null pointer for an output it does not want;
// the work function then writes to a scratch value (or array) that is
// dropped when the call ends.
//
// Inputs: an input the call cannot do without (an angle set, a speed set)
// refuses the call with GC_OS_INVALID_PARAMETER, nothing sent; a setting the call
// can keep as it is stays unchanged when its pointer is null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/session.h"

namespace gonioctl {

template <typename T, std::size_t N = 1>
class Out {
  public:
    explicit Out(T *p) : p_(p != nullptr ? p : scratch_) {}
    Out(const Out &) = delete;
    Out &operator=(const Out &) = delete;

    // The host's variable, or the scratch value when the host passed null.
    operator T &() requires(N == 1) { return *p_; }
    Out &operator=(const T &value) requires(N == 1) {
        *p_ = value;
        return *this;
    }
    // The host's array, or the scratch array when the host passed null.
    operator T *() requires(N > 1) { return p_; }

  private:
    T scratch_[N] = {};
    T *p_;
};

// True when every input is there.
template <typename... Inputs>
bool present(const Inputs *...inputs) {
    return ((inputs != nullptr) && ...);
}

// True when any of the inputs is missing; the status then says so.
template <typename... Inputs>
bool missing(int32_t &ier, const Inputs *...inputs) {
    if (present(inputs...)) return false;
    ier = GC_OS_INVALID_PARAMETER;
    return true;
}

// The host's text buffer of len characters, or none when it gave no room.
inline std::span<char> text_buffer(char *text, int32_t len) {
    if (text == nullptr || len <= 0) return {};
    return {text, static_cast<std::size_t>(len)};
}

// The answer of an entry point that only reports success: ier 0.
inline int32_t succeed(int32_t *ier) {
    Out<int32_t> status(ier);
    status = 0;
    return 0;
}

// The host's value, or the one kept when the host passed null.
template <typename T>
T value_or(const T *input, T kept) {
    return input != nullptr ? *input : kept;
}

}  // namespace gonioctl
