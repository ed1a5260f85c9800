// SPDX-License-Identifier: LGPL-2.1-or-later
// The run that holds the port answers the other runs of the same user
// through a local socket in the records folder (records.h): a status request
// gets what it is doing and the last angles it read; a stop request gets an
// acknowledgement at once, the holder stops the motion (its library resets
// the controller), and the result follows. Only the user reaches the socket
// (the folder is private) and each end checks that the other runs as the
// same user.
//
// The holder serves while the library waits (from its interrupt callback,
// every 10 ms) and while the tool waits on its own; the requests are lines
// of text, the answers "key value" lines (records.h) ended by a blank line.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "records.h"

namespace gonioctl::cli {

class PortHolder {
  public:
    PortHolder() = default;
    ~PortHolder();
    PortHolder(const PortHolder &) = delete;
    PortHolder &operator=(const PortHolder &) = delete;

    // Listens on path. False (with why) when it cannot, among others when
    // another run listens there already.
    bool listen(const std::string &path, std::string &why);
    bool listening() const { return listen_fd_ >= 0; }
    // Stops listening; requests not yet answered see the connection close.
    void close();

    // Takes what has come and answers status requests. Cheap when nothing
    // has; calls no library function (it runs in the library's callbacks).
    // True when a stop request came in this call.
    bool serve();
    // The descriptors a wait of the tool's own should wake on.
    void add_poll_fds(std::vector<pollfd> &fds) const;

    // What a status request is answered with.
    Fields &status() { return status_; }

    // Another run asked for the port (a holder that can yield it, such as a
    // watch, closes it and goes on without).
    bool port_wanted() const { return wanted_; }

    // Stop requests not yet answered, and who sent the first.
    bool stop_waiting() const;
    long stop_requester() const;
    // Answers every waiting stop request with result and closes them.
    void answer_stops(const Fields &result);

  private:
    struct Client {
        int fd = -1;
        std::string in;
        bool stop = false;
        long pid = 0;
        double since = 0;
    };
    void drop(size_t i);
    bool handle(Client &c);

    int listen_fd_ = -1;
    std::string path_;
    ino_t inode_ = 0;
    std::vector<Client> clients_;
    Fields status_;
    bool wanted_ = false;
};

// What asking the holder of a port got.
struct HolderReply {
    enum class State {
        None,      // nobody listens: no run of this user holds the port
        Silent,    // a run listens but did not answer in time
        Answered,  // fields holds the answer
    };
    State state = State::None;
    long run = 0;  // the holder's process (from the socket), when one listens
    Fields fields;
};

// A status request: the holder's answer within timeout seconds.
HolderReply ask_holder_status(const std::string &path, double timeout);
// Asks a holder that says it yields the port ("yields 1") to leave it.
void ask_holder_to_yield(const std::string &path);

// A stop request. acknowledged(run) is called once the holder has taken it;
// the wait for the result ends at done_timeout seconds or when keep_waiting
// answers false (asked a few times a second).
HolderReply ask_holder_stop(const std::string &path, double ack_timeout, double done_timeout,
                            const std::function<void(long run)> &acknowledged,
                            const std::function<bool()> &keep_waiting);

}  // namespace gonioctl::cli
