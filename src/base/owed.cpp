// SPDX-License-Identifier: LGPL-2.1-or-later
#include "base/owed.h"

#include <algorithm>

namespace gonioctl {

namespace {

// Decimal fields of the shortest angle record: the four circles.
constexpr std::size_t kAngleFields = 4;

}  // namespace

ReplyForm form_of_points(std::size_t points) {
    return points >= kAngleFields ? ReplyForm::Angles : ReplyForm::Value;
}

ReplyForm form_of(std::string_view record) {
    return form_of_points(static_cast<std::size_t>(std::count(record.begin(), record.end(), '.')));
}

int32_t OwedReplies::first_expected() const {
    for (int32_t i = 0; i < size_; ++i)
        if (!entries_[i].doubtful) return i;
    return -1;
}

bool OwedReplies::has_doubtful() const {
    for (int32_t i = 0; i < size_; ++i)
        if (entries_[i].doubtful) return true;
    return false;
}

bool OwedReplies::drive_owed() const {
    for (int32_t i = 0; i < size_; ++i)
        if (entries_[i].kind == Kind::Drive) return true;
    return false;
}

bool OwedReplies::can_produce(int32_t i, ReplyForm f) const {
    if (i < 0 || i >= size_) return false;
    const Entry &e = entries_[i];
    switch (e.kind) {
        case Kind::Reply:
            return e.form == ReplyForm::Any || f == ReplyForm::Any || e.form == f;
        case Kind::Drive:
            return f == ReplyForm::Angles ? e.angles : e.count > 0;
        case Kind::Unknown:
            return true;
        case Kind::None:
            break;
    }
    return false;
}

int32_t OwedReplies::doubtful_for(ReplyForm f, int32_t upto) const {
    const int32_t end = upto < 0 ? size_ : std::min(upto, size_);
    for (int32_t i = 0; i < end; ++i)
        if (entries_[i].doubtful && can_produce(i, f)) return i;
    return -1;
}

void OwedReplies::push(const Entry &e) {
    if (size_ == kCapacity) {
        // More entries than this only pile up while requests keep going out
        // to a controller that answers none of them. The two oldest, when
        // both are given up, become one entry that may send anything; else
        // the newest joins the last, which is then expected as well.
        if (entries_[0].doubtful && entries_[1].doubtful) {
            remove(1);
            entries_[0] = Entry{};
            entries_[0].kind = Kind::Unknown;
            entries_[0].doubtful = true;
        } else {
            return join(entries_[kCapacity - 1], e);
        }
    }
    entries_[size_++] = e;
}

void OwedReplies::join(Entry &into, const Entry &e) {
    into.count += e.count;
    into.angles = into.angles || e.angles;
    into.ready_at = std::max(into.ready_at, e.ready_at);
    into.patience = std::max(into.patience, e.patience);
}

void OwedReplies::remove(int32_t i) {
    for (int32_t k = i + 1; k < size_; ++k) entries_[k - 1] = entries_[k];
    if (size_ > 0) entries_[--size_] = Entry{};
}

void OwedReplies::done(int32_t i, double now) {
    // The controller has sent this entry's last record, so the work sent
    // before it is over; unless more work went out after it, it is free.
    const bool caught_up = entries_[i].ready_at >= busy_until_;
    remove(i);
    if (caught_up) busy_until_ = std::min(busy_until_, now);
}

void OwedReplies::owe_replies(int32_t n, ReplyForm f, double ready_at, double patience) {
    if (n <= 0) return;
    push(Entry{.kind = Kind::Reply, .form = f, .count = n, .ready_at = ready_at,
               .patience = patience});
}

void OwedReplies::owe_drive(int32_t readings, bool angles, double ready_at, double patience) {
    if (readings < 0) readings = 0;
    if (readings == 0 && !angles) return;
    busy_until_ = std::max(busy_until_, ready_at);
    const Entry e{.kind = Kind::Drive, .angles = angles, .count = readings, .ready_at = ready_at,
                  .patience = patience};
    if (size_ > 0) {
        Entry &last = entries_[size_ - 1];
        if (last.kind == Kind::Drive && !last.angles && !last.doubtful) return join(last, e);
    }
    push(e);
}

void OwedReplies::add_work(double now, double seconds) {
    if (!(seconds > 0.0)) return;
    busy_until_ = std::max(busy_until_, now) + seconds;
}

double OwedReplies::ready_time(double now) const {
    return std::max(now, busy_until_);
}

bool OwedReplies::attribute(int32_t i, ReplyForm f, double now) {
    if (i < 0 || i >= size_) return false;
    // The given-up entries before it never sent their records: lost.
    for (int32_t k = i - 1; k >= 0; --k) {
        if (!entries_[k].doubtful) continue;
        if (entries_[k].kind == Kind::Drive) settled_drive_ = true;
        remove(k);
        --i;
    }
    Entry &e = entries_[i];
    switch (e.kind) {
        case Kind::Reply:
            if (--e.count <= 0) done(i, now);
            return false;
        case Kind::Drive:
            if (e.angles && f == ReplyForm::Angles) {
                done(i, now);
                return true;
            }
            if (e.count > 0) --e.count;
            if (!e.angles && e.count <= 0) done(i, now);
            return false;
        case Kind::Unknown:
        case Kind::None:
            return false;
    }
    return false;
}

void OwedReplies::give_up_through(int32_t i) {
    for (int32_t k = 0; k <= i && k < size_; ++k) entries_[k].doubtful = true;
}

void OwedReplies::settle_doubtful() {
    for (int32_t k = size_ - 1; k >= 0; --k) {
        if (!entries_[k].doubtful) continue;
        if (entries_[k].kind == Kind::Drive) settled_drive_ = true;
        remove(k);
    }
}

bool OwedReplies::take_settled_drive() {
    const bool settled = settled_drive_;
    settled_drive_ = false;
    return settled;
}

void OwedReplies::forget() {
    for (int32_t k = 0; k < size_; ++k) entries_[k] = Entry{};
    size_ = 0;
    busy_until_ = 0.0;
    settled_drive_ = false;
}

void OwedReplies::begin_unknown() {
    forget();
    Entry e;
    e.kind = Kind::Unknown;
    e.doubtful = true;
    push(e);
}

}  // namespace gonioctl
