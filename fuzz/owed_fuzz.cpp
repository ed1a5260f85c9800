// SPDX-License-Identifier: LGPL-2.1-or-later
// The record of owed replies under any sequence of what can happen to it:
// requests and drives owed, work sent, records of any form attributed to any
// entry, entries given up and settled, the link reset and opened. It must
// never grow past its room, lose its order (given-up entries stay ahead of
// expected ones) or hand out an entry it does not have.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>

#include "base/owed.h"

namespace {

using gonioctl::OwedReplies;
using gonioctl::ReplyForm;

ReplyForm any_form(FuzzedDataProvider &in) {
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            return ReplyForm::Angles;
        case 1:
            return ReplyForm::Value;
        default:
            return ReplyForm::Any;
    }
}

void check(const OwedReplies &owed) {
    if (owed.size() < 0 || owed.size() > 16) std::abort();
    const int32_t first = owed.first_expected();
    if (first >= owed.size()) std::abort();
    bool expected_seen = false;
    for (int32_t i = 0; i < owed.size(); ++i) {
        const OwedReplies::Entry &e = owed.at(i);
        if (e.kind == OwedReplies::Kind::None) std::abort();
        if (!e.doubtful) expected_seen = true;
        // Nothing given up after an entry still expected: given up from the front.
        if (e.doubtful && expected_seen && e.kind != OwedReplies::Kind::Unknown) std::abort();
        if (e.kind == OwedReplies::Kind::Reply && e.count <= 0) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    OwedReplies owed;
    double now = 0.0;
    while (in.remaining_bytes() > 0) {
        now += in.ConsumeIntegralInRange<int>(0, 1000) / 100.0;
        switch (in.ConsumeIntegralInRange<int>(0, 9)) {
            case 0:
                owed.owe_replies(in.ConsumeIntegralInRange<int32_t>(-2, 3), any_form(in),
                                 owed.ready_time(now), 15.0);
                break;
            case 1:
                owed.owe_drive(in.ConsumeIntegralInRange<int32_t>(-2, 5), in.ConsumeBool(),
                               owed.ready_time(now) + in.ConsumeIntegralInRange<int>(0, 100),
                               15.0);
                break;
            case 2:
                owed.add_work(now, in.ConsumeBool() ? 1.0 / 0.0 : in.ConsumeFloatingPoint<double>());
                break;
            case 3: {
                const ReplyForm f = any_form(in);
                const int32_t i = in.ConsumeIntegralInRange<int32_t>(-1, 17);
                owed.attribute(i, f, now);
                break;
            }
            case 4: {
                const ReplyForm f = any_form(in);
                const int32_t late = owed.doubtful_for(f, owed.first_expected());
                if (late >= 0 && !owed.at(late).doubtful) std::abort();
                owed.attribute(late >= 0 ? late : owed.first_expected(), f, now);
                break;
            }
            case 5:
                // Given up from the front, as the settling does.
                owed.give_up_through(owed.first_expected());
                break;
            case 6:
                owed.settle_doubtful();
                if (owed.has_doubtful()) std::abort();
                break;
            case 7:
                owed.forget();
                if (!owed.empty()) std::abort();
                break;
            case 8:
                owed.begin_unknown();
                if (owed.first_expected() != -1 || !owed.has_doubtful()) std::abort();
                break;
            default:
                owed.take_settled_drive();
                break;
        }
        check(owed);
        if (owed.ready_time(now) < now) std::abort();
    }
    return 0;
}
