// SPDX-License-Identifier: LGPL-2.1-or-later
// Replies the controller still owes for requests already sent, oldest first.
//
// The controller answers in the order it was asked, and nothing in a reply
// says which request it answers. A reply that has not come when its reader
// gives up (a time-out, the host's interruption) is either late or lost,
// and no clock can tell which: a slow controller or a pausing network makes
// any estimate wrong. So a record is only ever given to an entry by its
// order and its form, never by when it came.
//
// Each entry knows what its records look like (an angle record, another
// value, or a marker: the controller's echo of "W0"), when the controller
// should be free to send them (after the work sent before them) and how
// long its reader allows after that. An entry whose time has passed is
// given up: it becomes doubtful (its records may come late, or never). A
// record goes to the oldest entry that can send it; the entries before that
// one have then come or are lost (the controller answers in order).
//
// While a doubtful entry could send something other than a marker, the
// line is out of step: no new request may go out, for its answer could not
// be told from a late one. A marker settles it: "W0" twice turns the echo on
// and off again, and the controller echoes the second one; no reply of any
// request looks like that echo. When a marker's record comes, everything
// sent before that marker has come or is lost, and the line is in step.
//
// A drive entry stands for the records that end a drive: the readings of
// its counting command and, when its line asked for the angles, the angle
// reply that closes it. A note stands for no record at all: something the
// host is told (the shutter and attenuator as a line sent behind owed work
// leaves them) once the controller has carried out everything before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace gonioctl {

// What a record looks like: an angle record (four decimal fields or more),
// the echo of "W0" (a marker), or any other value. Any is a request whose
// reply is not examined.
enum class ReplyForm : uint8_t { Angles, Value, Marker, Any };

// The form of a received record (its CR may be included), and of a record
// that held this many decimal points and was not a marker.
ReplyForm form_of(std::string_view record);
ReplyForm form_of_points(std::size_t points);

class OwedReplies {
  public:
    enum class Kind : uint8_t { None, Reply, Drive, Marker, Note };

    struct Entry {
        Kind kind = Kind::None;
        ReplyForm form = ReplyForm::Any;  // Reply: what its records look like
        bool angles = false;              // Drive: an angle reply closes it
        bool drive = false;               // a given-up drive was merged into it
        bool doubtful = false;            // given up: it may come late, or never
        bool waited = false;              // an exchange already waited its whole time for it
        int32_t count = 0;                // reply records, or readings still to come
        double ready_at = 0.0;            // when the controller should be free to send it
        double patience = 0.0;            // seconds its reader allows after ready_at
        int32_t shutter = -1;             // Note: the shutter state to report (-1: none)
        int32_t attenuator = -1;          // Note: the attenuator state to report (-1: none)
        uint32_t id = 0;                  // tells one entry from another
        double deadline() const { return ready_at + patience; }
    };

    // Who a received record belonged to.
    enum class Owner : uint8_t {
        Marker,    // a marker: everything sent before it is settled
        Reply,     // the answer of a request (or one of its answers)
        Drive,     // a reading of a drive
        DriveEnd,  // the angle reply that ends a drive
        Unowed,    // nobody's: the line is out of step
    };

    bool empty() const { return size_ == 0; }
    int32_t size() const { return size_; }
    const Entry &at(int32_t i) const { return entries_[i]; }
    Entry &at(int32_t i) { return entries_[i]; }
    // The oldest entry still expected that sends records, -1.
    int32_t first_expected() const;
    // True when a new request may go out: nothing given up could still
    // send a record other than a marker, and no unowed record was met.
    bool in_step() const;
    // The controller sent something nobody asked for (or may have: a new
    // link, a reset that was not answered): what else comes is unknown
    // until a marker settles it.
    void mark_out_of_step();
    // True while a marker still expected comes after every doubtful entry.
    bool marker_pending() const;
    // True while a drive entry, expected or given up, is open.
    bool drive_owed() const;
    // True while something sent earlier is still to be carried out: a note
    // must wait for it.
    bool busy_ahead() const;
    // True when entry i can send a record of form f.
    bool can_produce(int32_t i, ReplyForm f) const;

    // n reply records of form f will come for what was just sent, once the
    // controller is free (ready_at); their reader allows patience seconds.
    void owe_replies(int32_t n, ReplyForm f, double ready_at, double patience);
    // A drive's records will come: readings first, then (when angles is
    // true) the angle reply, by ready_at (its expected end). Joins an open
    // drive entry that expects no angle reply yet (the counting command of
    // the same request went out first).
    void owe_drive(int32_t readings, bool angles, double ready_at, double patience);
    // A marker was sent: its record will come once the controller is free.
    void owe_marker(double ready_at, double patience);
    // Tells the host, once everything sent before now is carried out, the
    // shutter and attenuator states (-1: not that one).
    void add_note(int32_t shutter, int32_t attenuator);
    // Work without a reply was sent (a wait, a move): the controller answers
    // nothing until it is done. seconds may be infinite (manual mode).
    void add_work(double now, double seconds);
    // When the controller should be free to answer a request sent now.
    double ready_time(double now) const;

    // A record of form f came: it goes to the oldest entry that can send it,
    // and the entries before that one are settled (come, or lost). A marker
    // settles everything before the oldest marker, and the later markers
    // are then only expected to come, not waited for.
    // A record nobody could have sent marks the line out of step, unless
    // it was only discarded (mark_unowed false: the input flush).
    Owner attribute(ReplyForm f, double now, bool mark_unowed = true);
    // The id of the entry the last record went to (0: none).
    uint32_t credited() const { return credited_; }
    // The id of the newest entry (0: none).
    uint32_t newest() const { return size_ > 0 ? entries_[size_ - 1].id : 0; }
    // The index of the entry with this id, -1.
    int32_t find(uint32_t id) const;
    // A record of form f came while entry id is the oldest that may answer:
    // it is that entry's, whatever its form (a reply that cannot be read
    // is still the answer it stands for); the entries before it are settled.
    Owner take_for(uint32_t id, ReplyForm f, double now);
    // Entries 0..i are given up.
    void give_up_through(int32_t i);
    // The angle reply that ends a drive was discarded unread: the drive is
    // settled as if it had been lost.
    void drive_end_discarded() { settled_drive_ = true; }
    // True once (then false) after a drive was settled without its angle
    // reply: a later record shows its line was carried out, so the circles
    // are at rest.
    bool take_settled_drive();
    // A note whose turn has come (everything before it carried out): its
    // states, removed. False when there is none.
    bool take_due_note(int32_t &shutter, int32_t &attenuator);
    // Notes dropped since the last call (a reset, a new link): their lines
    // may or may not have been carried out.
    bool take_dropped_notes();

    // The controller has dropped everything it owed (a reset).
    void forget();

  private:
    static constexpr int32_t kCapacity = 32;

    void push(const Entry &e);
    // The records of e are owed as part of entry into (as late as the later).
    static void join(Entry &into, const Entry &e);
    void remove(int32_t i);
    // Every entry before i that sends records is settled.
    int32_t settle_before(int32_t i);
    // Entry i is done: removed; the controller has caught up when nothing
    // is left and no work was sent after it.
    void done(int32_t i, double now);

    Entry entries_[kCapacity] = {};
    int32_t size_ = 0;
    double busy_until_ = 0.0;
    bool settled_drive_ = false;
    bool dropped_notes_ = false;
    uint32_t next_id_ = 1;
    uint32_t credited_ = 0;
};

}  // namespace gonioctl
