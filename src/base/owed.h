// SPDX-License-Identifier: LGPL-2.1-or-later
// Replies the controller still owes for requests already sent, oldest first.
//
// The controller answers in the order it was asked, and nothing in a reply
// says which request it answers. A reply that has not come when its reader
// gives up (a time-out, the host's interruption, a record too long for the
// buffer) is still on its way; the next exchange must take it before it
// sends anything of its own, or it would read that late reply as its answer.
// This record counts what is still to come so that it can be taken in order.
//
// A plain entry counts reply records. A drive entry stands for the records
// that end a drive: the readings of its counting command and, when its line
// asked for the angles, the angle reply that closes it (a record holding a
// decimal point). An angle reply ends such an entry however many readings
// came before it, so a missing or extra reading cannot shift the count.
#pragma once

#include <cstdint>

namespace gonioctl {

class OwedReplies {
  public:
    enum class Kind : uint8_t { None, Reply, Drive };

    bool empty() const { return size_ == 0; }
    // The kind of the oldest entry: whose records come next.
    Kind front() const { return size_ == 0 ? Kind::None : entries_[0].kind; }
    // True while any drive entry is still open.
    bool drive_owed() const;

    // n more reply records will come for what was just sent.
    void owe_replies(int32_t n);
    // A drive's records will come: readings first, then (when angles is
    // true) the angle reply. Joins an open drive entry that expects no angle
    // reply yet (the counting command of the same request went out first).
    void owe_drive(int32_t readings, bool angles);
    // The oldest entry, a plain one, got one of its records.
    void reply_taken();
    // The oldest entry, a drive, got one of its records.
    void drive_record_taken(bool angle_reply);
    // A record went, whoever took it (a flush discards records too): it
    // counts against the oldest entry of either kind.
    void record_gone(bool angle_reply);
    // The controller has dropped everything it owed (a reset, a new link).
    void forget() { size_ = 0; }
    // The plain replies at the front are given up: the controller stayed
    // silent for a whole time-out while it owed them.
    void give_up_replies();

  private:
    struct Entry {
        Kind kind = Kind::None;
        bool angles = false;  // drive: an angle reply closes the entry
        int32_t count = 0;    // reply records, or readings still to come
    };
    // More entries than this can only pile up when kept drive lines are sent
    // again and again without waiting; the newest then joins the last entry.
    static constexpr int32_t kCapacity = 8;

    void push(const Entry &e);
    void pop();

    Entry entries_[kCapacity] = {};
    int32_t size_ = 0;
};

}  // namespace gonioctl
