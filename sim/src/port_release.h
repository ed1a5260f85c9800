// SPDX-License-Identifier: LGPL-2.1-or-later
// Exclusive mode of the simulator's pseudo-terminal, as a real serial port
// has it.
//
// A host opens the port and asks for exclusive use (TIOCEXCL), so that a
// second opener is refused. On a real port the kernel forgets that request at
// the last close, also when the host died without releasing it. A
// pseudo-terminal keeps it for as long as its master stays open, so a host
// that was killed would leave the simulator unusable for every later host
// that does not run as root.
//
// PortRelease holds a read-only descriptor of the terminal (it needs one to
// clear the mode: the terminal itself refuses new opens while the mode is
// set) and watches the terminal for closes of writable descriptors, which
// every host uses. After such a close it looks whether any host still has
// the terminal open and, when none has, clears the exclusive mode. The
// kernel announces a close before it has finished closing, so while a host
// still seems to hold the port, it looks again a little later.
#pragma once

#include <string>

namespace goniosim {

class PortRelease {
  public:
    PortRelease() = default;
    ~PortRelease() { stop(); }
    PortRelease(const PortRelease &) = delete;
    PortRelease &operator=(const PortRelease &) = delete;

    // Starts watching the terminal at slave_path, whose master is master.
    // False when the watch cannot be set up; the simulator then serves as
    // before, without the release.
    bool start(const std::string &slave_path, int master);
    void stop();

    // Readable when a host has closed the terminal or a second look is due;
    // -1 when not watching.
    int watch_fd() const { return events_; }
    // Takes what made watch_fd() readable and releases the exclusive mode
    // when no host holds the terminal any more. True when a close left the
    // terminal without a host (the host has gone).
    bool on_event();

  private:
    bool reopen();
    // True when no host holds the terminal any more; the exclusive mode, if
    // set, is released then. False while a host still seems to hold it.
    bool release_if_free();
    void look_again(int after_ms);

    std::string path_;
    int master_ = -1;
    int held_ = -1;    // read-only: its own close is not a close event
    int closes_ = -1;  // inotify: closes of writable descriptors
    int timer_ = -1;   // the second looks
    int events_ = -1;  // epoll over the two
    int looks_ = 0;    // second looks taken since the last close
};

}  // namespace goniosim
