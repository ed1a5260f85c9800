// SPDX-License-Identifier: LGPL-2.1-or-later
// The rfc2217 receive filter over any bytes from a server, cut into pieces
// anywhere: what it keeps, what it answers and what it learns must not
// depend on where the pieces end, nothing is written outside the buffers,
// and data escaped on the way out comes back through the filter unchanged.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "transport/rfc2217.h"

namespace {

using gonioctl::Rfc2217Session;

bool same_line(const gonioctl::ServerLine &a, const gonioctl::ServerLine &b) {
    return a.baud == b.baud && a.data_size == b.data_size && a.parity == b.parity &&
           a.stop_size == b.stop_size && a.flow_out == b.flow_out && a.flow_in == b.flow_in &&
           a.line_state == b.line_state && a.modem_state == b.modem_state &&
           a.suspended == b.suspended;
}

// Filters bytes in a buffer of exactly their size (so that a store past it
// is caught) and returns the data kept.
std::string filtered(Rfc2217Session &s, const std::string &bytes) {
    const size_t n = bytes.size();
    auto buf = std::make_unique<char[]>(n == 0 ? 1 : n);
    std::memcpy(buf.get(), bytes.data(), n);
    const size_t kept = s.filter(buf.get(), n);
    if (kept > n) std::abort();
    return std::string(buf.get(), kept);
}

std::string take_outbox(Rfc2217Session &s) {
    const auto box = s.outbox();
    std::string out(reinterpret_cast<const char *>(box.data()), box.size());
    s.consume_outbox(box.size());
    return out;
}

Rfc2217Session started(bool settings) {
    Rfc2217Session s;
    s.start();
    if (settings) s.request_settings({});
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return 0;
    FuzzedDataProvider in(data, size);
    const bool settings = in.ConsumeBool();
    const size_t escape_cap = in.ConsumeIntegralInRange<size_t>(0, 64);
    const std::vector<uint8_t> cuts =
        in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 16));
    const std::string stream = in.ConsumeRemainingBytesAsString();

    // All at once, the outbox taken at the end as the opening does ...
    Rfc2217Session whole = started(settings);
    const std::string whole_data = filtered(whole, stream);
    const std::string whole_out = take_outbox(whole);

    // ... and in pieces, the outbox taken after each as the port does.
    Rfc2217Session cut = started(settings);
    std::string cut_data, cut_out = take_outbox(cut);
    size_t pos = 0;
    for (const uint8_t c : cuts) {
        const size_t n = std::min<size_t>(c, stream.size() - pos);
        cut_data += filtered(cut, stream.substr(pos, n));
        cut_out += take_outbox(cut);
        pos += n;
    }
    cut_data += filtered(cut, stream.substr(pos));
    cut_out += take_outbox(cut);

    if (cut_data != whole_data) std::abort();
    if (!same_line(cut.server(), whole.server())) std::abort();
    // What was queued for the server is the same too, unless the whole run
    // overflowed its outbox, which holds at most its capacity at a time.
    if (whole.status() != ENOBUFS && (whole_out != cut_out || whole.status() != cut.status()))
        std::abort();

    // Escaped data passes the filter of a fresh session unchanged and asks
    // for no answer; an escape into a small buffer never splits a pair.
    auto escaped = std::make_unique<char[]>(2 * stream.size() + 1);
    size_t consumed = 0;
    const size_t n =
        gonioctl::rfc2217_escape(stream.data(), stream.size(), escaped.get(), 2 * stream.size(),
                                 consumed);
    if (consumed != stream.size()) std::abort();
    Rfc2217Session plain;
    if (filtered(plain, std::string(escaped.get(), n)) != stream) std::abort();
    if (!plain.outbox().empty()) std::abort();

    auto small = std::make_unique<char[]>(escape_cap == 0 ? 1 : escape_cap);
    const size_t m = gonioctl::rfc2217_escape(stream.data(), stream.size(), small.get(),
                                              escape_cap, consumed);
    if (m > escape_cap || consumed > stream.size()) std::abort();
    if (std::string(small.get(), m) != std::string(escaped.get(), m)) std::abort();
    Rfc2217Session part;
    if (filtered(part, std::string(small.get(), m)) != stream.substr(0, consumed)) std::abort();
    return 0;
}
