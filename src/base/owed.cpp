// SPDX-License-Identifier: LGPL-2.1-or-later
#include "base/owed.h"

namespace gonioctl {

bool OwedReplies::drive_owed() const {
    for (int32_t i = 0; i < size_; ++i)
        if (entries_[i].kind == Kind::Drive) return true;
    return false;
}

void OwedReplies::push(const Entry &e) {
    if (size_ < kCapacity) {
        entries_[size_++] = e;
        return;
    }
    Entry &last = entries_[kCapacity - 1];
    last.count += e.count;
    last.angles = last.angles || e.angles;
}

void OwedReplies::pop() {
    for (int32_t i = 1; i < size_; ++i) entries_[i - 1] = entries_[i];
    if (size_ > 0) entries_[--size_] = Entry{};
}

void OwedReplies::owe_replies(int32_t n) {
    if (n <= 0) return;
    if (size_ > 0 && entries_[size_ - 1].kind == Kind::Reply) {
        entries_[size_ - 1].count += n;
        return;
    }
    push(Entry{Kind::Reply, false, n});
}

void OwedReplies::owe_drive(int32_t readings, bool angles) {
    if (readings < 0) readings = 0;
    if (readings == 0 && !angles) return;
    if (size_ > 0) {
        Entry &last = entries_[size_ - 1];
        if (last.kind == Kind::Drive && !last.angles) {
            last.count += readings;
            last.angles = angles;
            return;
        }
    }
    push(Entry{Kind::Drive, angles, readings});
}

void OwedReplies::give_up_replies() {
    while (front() == Kind::Reply) pop();
}

void OwedReplies::reply_taken() {
    if (size_ == 0 || entries_[0].kind != Kind::Reply) return;
    if (--entries_[0].count <= 0) pop();
}

void OwedReplies::record_gone(bool angle_reply) {
    if (front() == Kind::Reply) {
        reply_taken();
    } else {
        drive_record_taken(angle_reply);
    }
}

void OwedReplies::drive_record_taken(bool angle_reply) {
    if (size_ == 0 || entries_[0].kind != Kind::Drive) return;
    Entry &e = entries_[0];
    if (e.angles) {
        if (angle_reply) {
            pop();
        } else if (e.count > 0) {
            --e.count;
        }
        return;
    }
    if (--e.count <= 0) pop();
}

}  // namespace gonioctl
