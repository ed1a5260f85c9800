// SPDX-License-Identifier: LGPL-2.1-or-later
#include "base/owed.h"

#include <algorithm>
#include <climits>

namespace gonioctl {

namespace {

// Decimal fields of the shortest angle record: the four circles.
constexpr std::size_t kAngleFields = 4;

// The records of an entry that stands for whatever may come: it is never
// used up, only settled by a later record or a marker.
constexpr int32_t kAnyNumber = INT32_MAX;

bool sends_records(const OwedReplies::Entry &e) {
    return e.kind == OwedReplies::Kind::Reply || e.kind == OwedReplies::Kind::Drive ||
           e.kind == OwedReplies::Kind::Marker;
}

}  // namespace

ReplyForm form_of_points(std::size_t points) {
    return points >= kAngleFields ? ReplyForm::Angles : ReplyForm::Value;
}

ReplyForm form_of(std::string_view record) {
    std::string_view text = record;
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (text == "W0") return ReplyForm::Marker;
    return form_of_points(static_cast<std::size_t>(std::count(record.begin(), record.end(), '.')));
}

int32_t OwedReplies::first_expected() const {
    for (int32_t i = 0; i < size_; ++i)
        if (sends_records(entries_[i]) && !entries_[i].doubtful) return i;
    return -1;
}

bool OwedReplies::in_step() const {
    for (int32_t i = 0; i < size_; ++i) {
        const Entry &e = entries_[i];
        if (e.doubtful && (e.kind == Kind::Reply || e.kind == Kind::Drive)) return false;
    }
    return true;
}

bool OwedReplies::marker_pending() const {
    int32_t last_doubtful = -1;
    for (int32_t i = 0; i < size_; ++i) {
        const Entry &e = entries_[i];
        if (e.doubtful && (e.kind == Kind::Reply || e.kind == Kind::Drive)) last_doubtful = i;
    }
    for (int32_t i = last_doubtful + 1; i < size_; ++i)
        if (entries_[i].kind == Kind::Marker && !entries_[i].doubtful) return true;
    return false;
}

bool OwedReplies::drive_owed() const {
    for (int32_t i = 0; i < size_; ++i)
        if (entries_[i].kind == Kind::Drive || entries_[i].drive) return true;
    return false;
}

bool OwedReplies::busy_ahead() const {
    for (int32_t i = 0; i < size_; ++i) {
        const Entry &e = entries_[i];
        if (e.kind == Kind::Reply || e.kind == Kind::Drive) return true;
        if (e.kind == Kind::Marker && !e.doubtful) return true;
    }
    return false;
}

bool OwedReplies::can_produce(int32_t i, ReplyForm f) const {
    if (i < 0 || i >= size_) return false;
    const Entry &e = entries_[i];
    switch (e.kind) {
        case Kind::Reply:
            if (f == ReplyForm::Marker) return false;
            return e.form == ReplyForm::Any || f == ReplyForm::Any || e.form == f;
        case Kind::Drive:
            if (f == ReplyForm::Angles) return e.angles;
            return f != ReplyForm::Marker && e.count > 0;
        case Kind::Marker:
            return f == ReplyForm::Marker;
        case Kind::Note:
        case Kind::None:
            break;
    }
    return false;
}

void OwedReplies::push(const Entry &e) {
    if (e.kind == Kind::Note && size_ > 0 && entries_[size_ - 1].kind == Kind::Note) {
        // Two reports in a row: the later state is what the host is told.
        Entry &last = entries_[size_ - 1];
        if (e.shutter >= 0) last.shutter = e.shutter;
        if (e.attenuator >= 0) last.attenuator = e.attenuator;
        return;
    }
    Entry added = e;
    added.id = next_id_++;
    if (next_id_ == 0) next_id_ = 1;
    if (size_ == kCapacity) {
        // Entries pile up this far only while requests keep going out to a
        // controller that answers none of them. The two oldest become one
        // entry that may send anything; the line must then be settled by a
        // marker before anything new is trusted.
        Entry merged{};
        merged.kind = Kind::Reply;
        merged.form = ReplyForm::Any;
        merged.count = kAnyNumber;
        merged.doubtful = true;
        merged.drive = entries_[0].kind == Kind::Drive || entries_[0].drive ||
                       entries_[1].kind == Kind::Drive || entries_[1].drive;
        merged.id = entries_[0].id;
        remove(1);
        entries_[0] = merged;
    }
    entries_[size_++] = added;
}

int32_t OwedReplies::find(uint32_t id) const {
    for (int32_t i = 0; i < size_; ++i)
        if (entries_[i].id == id && id != 0) return i;
    return -1;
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

int32_t OwedReplies::settle_before(int32_t i) {
    for (int32_t k = i - 1; k >= 0; --k) {
        if (!sends_records(entries_[k])) continue;
        if (entries_[k].kind == Kind::Drive || entries_[k].drive) settled_drive_ = true;
        remove(k);
        --i;
    }
    return i;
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

void OwedReplies::owe_marker(double ready_at, double patience) {
    push(Entry{.kind = Kind::Marker, .form = ReplyForm::Marker, .count = 1, .ready_at = ready_at,
               .patience = patience});
}

void OwedReplies::add_note(int32_t shutter, int32_t attenuator) {
    push(Entry{.kind = Kind::Note, .shutter = shutter, .attenuator = attenuator});
}

void OwedReplies::add_work(double now, double seconds) {
    if (!(seconds > 0.0)) return;
    busy_until_ = std::max(busy_until_, now) + seconds;
}

double OwedReplies::ready_time(double now) const {
    return std::max(now, busy_until_);
}

OwedReplies::Owner OwedReplies::attribute(ReplyForm f, double now, bool mark_unowed) {
    credited_ = 0;
    if (f == ReplyForm::Marker) {
        int32_t m = -1;
        for (int32_t i = 0; i < size_ && m < 0; ++i)
            if (entries_[i].kind == Kind::Marker) m = i;
        // A marker's echo whose entry is gone (forgotten by a reset, or
        // settled by a later one): nothing to learn from it.
        if (m < 0) return Owner::Marker;
        m = settle_before(m);
        credited_ = entries_[m].id;
        done(m, now);
        // Later markers may still send their echo; nobody waits for it.
        for (int32_t i = m; i < size_; ++i)
            if (entries_[i].kind == Kind::Marker) entries_[i].doubtful = true;
        return Owner::Marker;
    }
    // The oldest entry that sends anything but markers: when it is still
    // expected, the record is its (the controller answers in order), whatever
    // its form; when it was given up, the record goes to the oldest entry
    // that can have sent it.
    int32_t first = -1;
    for (int32_t k = 0; k < size_ && first < 0; ++k)
        if (entries_[k].kind == Kind::Reply || entries_[k].kind == Kind::Drive) first = k;
    if (first >= 0 && !entries_[first].doubtful) return take_for(entries_[first].id, f, now);
    int32_t i = -1;
    for (int32_t k = 0; k < size_ && i < 0; ++k)
        if (entries_[k].kind != Kind::Marker && can_produce(k, f)) i = k;
    if (i < 0) {
        if (mark_unowed) mark_out_of_step();
        return Owner::Unowed;
    }
    return take_for(entries_[i].id, f, now);
}

OwedReplies::Owner OwedReplies::take_for(uint32_t id, ReplyForm f, double now) {
    credited_ = 0;
    int32_t i = find(id);
    if (i < 0) return attribute(f, now);
    i = settle_before(i);
    Entry &e = entries_[i];
    credited_ = e.id;
    if (e.kind == Kind::Drive) {
        if (e.angles && f == ReplyForm::Angles) {
            done(i, now);
            return Owner::DriveEnd;
        }
        if (e.count > 0) --e.count;
        if (!e.angles && e.count <= 0) done(i, now);
        return Owner::Drive;
    }
    if (e.count != kAnyNumber && --e.count <= 0) done(i, now);
    return e.kind == Kind::Marker ? Owner::Marker : Owner::Reply;
}

void OwedReplies::mark_out_of_step() {
    // What comes unasked comes before every echo still awaited (the
    // controller sends in order): the entry that stands for it goes before
    // the oldest marker that has not come, which then settles it.
    int32_t at = size_;
    for (int32_t i = 0; i < size_; ++i) {
        if (entries_[i].kind == Kind::Marker && !entries_[i].doubtful) {
            at = i;
            break;
        }
    }
    if (at > 0) {
        const Entry &before = entries_[at - 1];
        if (before.kind == Kind::Reply && before.doubtful && before.count == kAnyNumber) return;
    }
    push(Entry{.kind = Kind::Reply, .form = ReplyForm::Any, .doubtful = true,
               .count = kAnyNumber});
    // Moved into its place.
    const Entry added = entries_[size_ - 1];
    for (int32_t k = size_ - 1; k > at; --k) entries_[k] = entries_[k - 1];
    entries_[at < size_ ? at : size_ - 1] = added;
}

void OwedReplies::give_up_through(int32_t i) {
    for (int32_t k = 0; k <= i && k < size_; ++k)
        if (sends_records(entries_[k])) entries_[k].doubtful = true;
}

bool OwedReplies::take_settled_drive() {
    const bool settled = settled_drive_;
    settled_drive_ = false;
    return settled;
}

bool OwedReplies::take_due_note(int32_t &shutter, int32_t &attenuator) {
    for (int32_t i = 0; i < size_; ++i) {
        const Entry &e = entries_[i];
        if (e.kind == Kind::Note) {
            shutter = e.shutter;
            attenuator = e.attenuator;
            remove(i);
            return true;
        }
        // A marker given up holds nothing back: it is no work.
        if (!(e.kind == Kind::Marker && e.doubtful)) return false;
    }
    return false;
}

bool OwedReplies::take_dropped_notes() {
    const bool dropped = dropped_notes_;
    dropped_notes_ = false;
    return dropped;
}

void OwedReplies::forget() {
    for (int32_t k = 0; k < size_; ++k) {
        if (entries_[k].kind == Kind::Note) dropped_notes_ = true;
        entries_[k] = Entry{};
    }
    size_ = 0;
    busy_until_ = 0.0;
    settled_drive_ = false;
    credited_ = 0;
}

}  // namespace gonioctl
