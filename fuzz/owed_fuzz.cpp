// SPDX-License-Identifier: LGPL-2.1-or-later
// The record of owed replies under any sequence of what can happen to it:
// requests, drives and markers owed, notes added, work sent, records of any
// form attributed, entries given up, the line put out of step, the link
// reset. It must never grow past its room, hold an entry of no kind, give a
// record to an entry it does not have, or report the line in step while
// something given up could still send a record other than a marker.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <set>

#include "base/owed.h"

namespace {

using gonioctl::OwedReplies;
using gonioctl::ReplyForm;

ReplyForm any_form(FuzzedDataProvider &in) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            return ReplyForm::Angles;
        case 1:
            return ReplyForm::Value;
        case 2:
            return ReplyForm::Marker;
        default:
            return ReplyForm::Any;
    }
}

void check(const OwedReplies &owed) {
    if (owed.size() < 0 || owed.size() > 32) std::abort();
    const int32_t first = owed.first_expected();
    if (first >= owed.size()) std::abort();
    if (first >= 0 && owed.at(first).doubtful) std::abort();
    bool doubtful_sender = false;
    std::set<uint32_t> ids;
    for (int32_t i = 0; i < owed.size(); ++i) {
        const OwedReplies::Entry &e = owed.at(i);
        if (e.kind == OwedReplies::Kind::None) std::abort();
        if (!ids.insert(e.id).second) std::abort();
        if (e.kind == OwedReplies::Kind::Reply && e.count <= 0) std::abort();
        if (e.doubtful && (e.kind == OwedReplies::Kind::Reply || e.kind == OwedReplies::Kind::Drive))
            doubtful_sender = true;
    }
    if (owed.in_step() == doubtful_sender) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    OwedReplies owed;
    double now = 0.0;
    while (in.remaining_bytes() > 0) {
        now += in.ConsumeIntegralInRange<int>(0, 1000) / 100.0;
        switch (in.ConsumeIntegralInRange<int>(0, 10)) {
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
                const int32_t before = owed.size();
                const OwedReplies::Owner o = owed.attribute(any_form(in), now);
                // A record nobody could have sent puts the line out of step.
                if (o == OwedReplies::Owner::Unowed && owed.in_step()) std::abort();
                if (owed.size() > before + 1) std::abort();
                break;
            }
            case 4:
                owed.take_for(owed.newest(), any_form(in), now);
                break;
            case 5:
                // Given up from the front, as the settling does.
                owed.give_up_through(owed.first_expected());
                break;
            case 6:
                owed.owe_marker(owed.ready_time(now), 0.5);
                break;
            case 7:
                owed.forget();
                if (!owed.empty()) std::abort();
                break;
            case 8:
                owed.mark_out_of_step();
                if (owed.in_step()) std::abort();
                break;
            case 9: {
                owed.add_note(in.ConsumeIntegralInRange<int32_t>(-1, 1),
                              in.ConsumeIntegralInRange<int32_t>(-1, 1));
                int32_t s = 0, a = 0;
                if (!owed.busy_ahead() && !owed.take_due_note(s, a)) std::abort();
                break;
            }
            default: {
                owed.take_settled_drive();
                owed.take_dropped_notes();
                int32_t s = 0, a = 0;
                owed.take_due_note(s, a);
                break;
            }
        }
        check(owed);
        if (owed.ready_time(now) < now) std::abort();
    }
    return 0;
}
