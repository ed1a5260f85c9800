// SPDX-License-Identifier: LGPL-2.1-or-later
// Replies the controller still owes for requests already sent, oldest first.
//
// The controller answers in the order it was asked, and nothing in a reply
// says which request it answers. A reply that has not come when its reader
// gives up (a time-out, the host's interruption, a record too long for the
// buffer) is either late or lost. This record keeps what is still to come so
// that the next exchange neither takes a late reply for its own answer nor
// waits long for one that will never come.
//
// Each entry knows what its records look like (an angle record, or another
// value), when the controller should be free to send them (after the work
// sent before them: a move, a homing, a wait) and how long its reader allows
// after that. An entry whose time has passed and whose records still stay
// away is given up: it becomes doubtful (it may come late, or never). The
// records of doubtful entries are told from the answer to a new request by
// their form, and where the forms are alike by a quiet window (the records
// owed to a controller that is free come back to back). An answer to a later
// request settles every doubtful entry before it: the controller answers in
// order, so nothing older can still come.
//
// A plain entry counts reply records. A drive entry stands for the records
// that end a drive: the readings of its counting command and, when its line
// asked for the angles, the angle reply that closes it. An angle reply ends
// such an entry however many readings came before it, so a missing or extra
// reading cannot shift the count. An unknown entry stands for whatever
// another user of the controller left owed when the link was opened: any
// number of records of any form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace gonioctl {

// What a record looks like: an angle record (four decimal fields or more),
// or any other value. Any is a request whose reply is not examined.
enum class ReplyForm : uint8_t { Angles, Value, Any };

// The form of a received record (its CR may be included), and of a record
// that held this many decimal points.
ReplyForm form_of(std::string_view record);
ReplyForm form_of_points(std::size_t points);

class OwedReplies {
  public:
    enum class Kind : uint8_t { None, Reply, Drive, Unknown };

    struct Entry {
        Kind kind = Kind::None;
        ReplyForm form = ReplyForm::Any;  // Reply: what its records look like
        bool angles = false;              // Drive: an angle reply closes it
        bool doubtful = false;            // given up: it may come late, or never
        bool waited = false;              // an exchange already waited its whole time for it
        int32_t count = 0;                // reply records, or readings still to come
        double ready_at = 0.0;            // when the controller should be free to send it
        double patience = 0.0;            // seconds its reader allows after ready_at
        double deadline() const { return ready_at + patience; }
    };

    bool empty() const { return size_ == 0; }
    int32_t size() const { return size_; }
    const Entry &at(int32_t i) const { return entries_[i]; }
    Entry &at(int32_t i) { return entries_[i]; }
    // Index of the oldest entry that is still expected (not given up), -1.
    int32_t first_expected() const;
    // True while a given-up entry may still send records.
    bool has_doubtful() const;
    // True while a drive entry, expected or given up, is open.
    bool drive_owed() const;
    // True when entry i can send a record of form f.
    bool can_produce(int32_t i, ReplyForm f) const;
    // The oldest given-up entry before entry upto (-1: any) that can send a
    // record of form f, or -1.
    int32_t doubtful_for(ReplyForm f, int32_t upto) const;

    // n reply records of form f will come for what was just sent, once the
    // controller is free (ready_at); their reader allows patience seconds.
    void owe_replies(int32_t n, ReplyForm f, double ready_at, double patience);
    // A drive's records will come: readings first, then (when angles is
    // true) the angle reply, by ready_at (its expected end). Joins an open
    // drive entry that expects no angle reply yet (the counting command of
    // the same request went out first).
    void owe_drive(int32_t readings, bool angles, double ready_at, double patience);
    // Work without a reply was sent (a wait, a move): the controller answers
    // nothing until it is done. seconds may be infinite (manual mode).
    void add_work(double now, double seconds);
    // When the controller should be free to answer a request sent now.
    double ready_time(double now) const;

    // A record of form f belongs to entry i: the given-up entries before it
    // are settled (lost), and i counts the record. Returns true when entry i
    // was a drive and the record was its angle reply (the drive has ended).
    bool attribute(int32_t i, ReplyForm f, double now);
    // Entries 0..i are given up.
    void give_up_through(int32_t i);
    // Every given-up entry is settled: a later request was answered.
    void settle_doubtful();
    // True once (then false) after a given-up drive was settled: a later
    // answer shows its line was carried out, so the circles are at rest.
    bool take_settled_drive();

    // The controller has dropped everything it owed (a reset).
    void forget();
    // A new link: nothing is known of what the controller still owes.
    void begin_unknown();

  private:
    static constexpr int32_t kCapacity = 16;

    void push(const Entry &e);
    // The records of e are owed as part of entry into (as late as the later).
    static void join(Entry &into, const Entry &e);
    void remove(int32_t i);
    // Entry i is done: removed; the controller has caught up when nothing
    // is left and no work was sent after it.
    void done(int32_t i, double now);

    Entry entries_[kCapacity] = {};
    int32_t size_ = 0;
    double busy_until_ = 0.0;
    bool settled_drive_ = false;
};

}  // namespace gonioctl
