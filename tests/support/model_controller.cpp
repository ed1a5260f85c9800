// SPDX-License-Identifier: LGPL-2.1-or-later
#include "support/model_controller.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "support/raw_pty.h"

namespace testsupport {

namespace {

// Stands for "nothing scheduled" in next_event; run only shortens its poll wait when the next
// event is finite.
constexpr double kNever = std::numeric_limits<double>::infinity();

// Letters that start a command; one right after another letter does not
// ("WA", "HM", "GS" stay whole).
bool starts_command(const std::string &line, std::size_t i) {
    // A letter from this set starts a new command only when the character before it is not a
    // letter, so "A1 10 S1 5" splits into "A1 10" and "S1 5", while the 'A' of "WA" and the 'M' of
    // "HM" stay inside their commands.
    static const std::string kLetters = "ASDCMIWUBLPH";
    if (kLetters.find(line[i]) == std::string::npos) return false;
    return i == 0 || !std::isalpha(static_cast<unsigned char>(line[i - 1]));
}

// The commands of one line, trimmed of blanks and commas.
std::vector<std::string> commands_of(const std::string &line) {
    std::vector<std::string> out;
    // Drops trailing blanks and commas, skips leading ones, and leaves out a piece that is blank
    // or commas only. For example, "A1,10,S1,5" gives "A1,10" and "S1,5".
    auto push = [&](std::string c) {
        while (!c.empty() && (c.back() == ' ' || c.back() == ',')) c.pop_back();
        std::size_t b = c.find_first_not_of(" ,");
        if (b != std::string::npos) out.push_back(c.substr(b));
    };
    // A generator command is one command whatever its letters.
    if (line.rfind("RC", 0) == 0) {
        push(line);
        return out;
    }
    std::size_t start = 0;
    // Starts at 1 because index 0 always begins the first command. Each later command start closes
    // the piece before it.
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (!starts_command(line, i)) continue;
        push(line.substr(start, i - start));
        start = i;
    }
    push(line.substr(start));
    return out;
}

// The numbers in a text, in order (blanks, commas and letters between them).
std::vector<double> numbers_in(const std::string &s) {
    std::vector<double> out;
    const char *p = s.c_str();
    while (*p) {
        // Only a digit, sign or dot starts a number. Where strtod reads nothing (a lone '-'), the
        // character is skipped. For "1 10" this gives {1, 10}, so in carry_out v[0] is the axis
        // digit and v[1] the value.
        if (std::isdigit(static_cast<unsigned char>(*p)) || *p == '-' || *p == '+' || *p == '.') {
            char *end = nullptr;
            const double v = std::strtod(p, &end);
            if (end != p) {
                out.push_back(v);
                p = end;
                continue;
            }
        }
        ++p;
    }
    return out;
}

std::string format(const char *fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

}  // namespace

double ModelController::Axis::at(double t) const {
    // Linear between start and end, and the target once end is reached or the span is empty. For
    // example, from 0 to 10 over start 0 and end 2, at t = 1 the position is 5.
    if (t >= end || end <= start) return to;
    if (t <= start) return from;
    return from + (to - from) * (t - start) / (end - start);
}

ModelController::ModelController() {
    char name[256] = {};
    if (!open_raw_pty(master_, slave_, name)) throw std::runtime_error("openpty failed");
    path_ = name;
    // Gives every axis an empty span at construction time, so at() returns its target until a
    // command moves it.
    for (Axis &a : axes_) a.end = a.start = now();
    // Started last: run reads master_, path_ and the axes, which must be set before it.
    thread_ = std::thread([this] { run(); });
}

ModelController::~ModelController() {
    // The thread is joined before the descriptors close, because run polls and writes master_
    // until it sees stop_.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(master_);
    ::close(slave_);
}

void ModelController::select_port(int n) const {
    // Points the numbered port variable at this terminal, for example GONIOCTL_COM2 when n is 2.
    const std::string var = "GONIOCTL_COM" + std::to_string(n);
    ::setenv(var.c_str(), path_.c_str(), 1);
}

void ModelController::set_fate(FateFn fn) {
    std::lock_guard<std::mutex> lock(mu_);
    fate_ = std::move(fn);
}

void ModelController::set_slowness(double factor) {
    std::lock_guard<std::mutex> lock(mu_);
    slowness_ = factor;
}

void ModelController::set_manual_seconds(double seconds) {
    std::lock_guard<std::mutex> lock(mu_);
    manual_seconds_ = seconds;
}

double ModelController::now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::vector<LineLog> ModelController::lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return log_;
}

bool ModelController::output(int n) const {
    std::lock_guard<std::mutex> lock(mu_);
    return n >= 0 && n < 17 && outputs_[n];
}

double ModelController::position(int axis) const {
    std::lock_guard<std::mutex> lock(mu_);
    return axes_[axis].at(now());
}

bool ModelController::idle() const {
    std::lock_guard<std::mutex> lock(mu_);
    const double t = now();
    // Idle means every received line has been carried out, no WA, D or M wait is pending, no
    // record is queued or half written, and every axis (and the count clock on axis 0) has reached
    // its end.
    return next_line_ == log_.size() && t >= busy_until_ && out_.empty() && motion_end() <= t;
}

bool ModelController::wait_idle(double seconds) const {
    const double until = now() + seconds;
    while (now() < until) {
        if (idle()) return true;
        std::unique_lock<std::mutex> lock(mu_);
        // run notifies on each pass, at most about 5 ms apart, so this wait only paces the checks.
        // idle() is checked once more at the deadline.
        idle_cv_.wait_for(lock, std::chrono::milliseconds(5));
    }
    return idle();
}

double ModelController::motion_end() const {
    double end = 0.0;
    // Includes axis 0, which carries the end of the last count reading, so "D" also waits for
    // readings.
    for (const Axis &a : axes_) end = std::max(end, a.end);
    return end;
}

std::string ModelController::angle_record(double t, int64_t index) const {
    // Chi is never driven here: it carries which request the record answers.
    const double chi = static_cast<double>(index % 36000) * 0.01;
    std::string r;
    for (int k = 1; k <= 3; ++k) r += format("%9.3f", axes_[k].at(t));
    r += format("%9.3f", chi);
    // Output 3 adds 4 and output 4 adds 32768, so both on give 32772.
    const int word1 = (outputs_[3] ? 4 : 0) + (outputs_[4] ? 0x8000 : 0);
    r += format("%6.0f", word1);
    r += format("%6.0f", 0);
    return r;
}

void ModelController::answer(LineLog &log, int64_t index, const std::string &record, double t) {
    // n counts this line's earlier answers, starting at 0. The fate function sees the line, its
    // index and n.
    const int n = static_cast<int>(log.answers.size());
    // Recorded even when its fate loses it, so answers lists what the controller meant to send.
    log.answers.push_back(record);
    const RecordFate f = fate_ ? fate_(log.text, index, n) : RecordFate{};
    if (f.lost) return;
    out_.push_back(pending(record, f, t));
}

ModelController::Pending ModelController::pending(const std::string &record, const RecordFate &f,
                                                 double t) {
    // A record sent twice comes with its copy, in one burst.
    if (f.twice) return {t + f.delay, record + '\r' + record + '\r', 0.0};
    return {t + f.delay, record + '\r', f.byte_gap};
}

void ModelController::carry_out(const std::string &line, LineLog &log, double t) {
    // The line's index in log_. carry_out only runs under mu_, so log_ cannot grow while this
    // reference is held.
    const auto index = static_cast<int64_t>(&log - log_.data());
    for (const std::string &c : commands_of(line)) {
        const std::vector<double> v = numbers_in(c.size() > 1 ? c.substr(1) : std::string());
        const char k = c[0];
        // The digit right after the command letter, 1 to 5, and 0 when there is none.
        const int axis = c.size() > 1 && c[1] >= '1' && c[1] <= '5' ? c[1] - '0' : 0;
        if (c.rfind("U0", 0) == 0) {
            answer(log, index, angle_record(t, index), t);
        } else if (k == 'U' && axis >= 1 && v.size() >= 2) {
            // Axis 5 values come in tenths: "U5 125" sets it to 12.5 at once, with no motion.
            const double to = axis == 5 ? v[1] / 10.0 : v[1];
            axes_[axis] = Axis{to, to, axes_[axis].speed, t, t};
            answer(log, index, angle_record(t, index), t);
        } else if (c == "W0") {
            echo_ = !echo_;
        } else if (k == 'W' && c.size() > 2 && (c[1] == '+' || c[1] == '-')) {
            const int n = std::atoi(c.c_str() + 2);
            if (n >= 0 && n < 17) outputs_[n] = c[1] == '+';
        } else if (c.rfind("WA", 0) == 0) {
            const std::vector<double> ms = numbers_in(c.substr(2));
            // "WA 250" at time t holds later lines until t + 0.25 s. A shorter wait never shortens
            // a longer one already set.
            if (!ms.empty() && ms[0] > 0) busy_until_ = std::max(busy_until_, t + ms[0] / 1000.0);
        } else if (k == 'S' && c == "ST") {
            answer(log, index, "ST 12.5", t);
        } else if (k == 'S' && axis == 5 && c.find("F5") != std::string::npos) {
            // "S5 speed F5 position": the stage sets out.
            const std::vector<double> pos = numbers_in(c.substr(c.find("F5") + 2));
            if (v.size() < 2 || pos.empty()) continue;
            stage_speed_ = std::max(v[1], 1e-3);
            Axis &a = axes_[5];
            const double from = a.at(t), to = pos[0] / 10.0;
            // The duration is the distance over the speed, scaled by slowness. From 0, "S5 2 F5
            // 100" goes to 10 in 5 s.
            a = Axis{from, to, stage_speed_, t, t + std::fabs(to - from) / stage_speed_ * slowness_};
        } else if (k == 'S' && axis >= 1 && v.size() >= 2) {
            axes_[axis].speed = std::fabs(v[1]);
        } else if (k == 'A' && axis >= 1 && axis <= 4 && v.size() >= 2) {
            Axis &a = axes_[axis];
            // The new target adds to the previous target, not to the current position. A second
            // "A1 10" during a motion toward 10 therefore heads for 20.
            const double from = a.at(t), to = a.to + v[1];
            const double speed = std::max(a.speed, 1e-3) / slowness_;
            a = Axis{from, to, a.speed, t, t + std::fabs(to - from) / speed};
        } else if (c == "D") {
            // Holds later lines until every axis and the count clock are done.
            busy_until_ = std::max({busy_until_, motion_end(), t});
        } else if (k == 'I' && c.size() == 1) {
            answer(log, index, std::to_string(index) + ", 7", t);
        } else if (k == 'I' && !v.empty()) {
            // A negative or zero count becomes 0, so the next "C" sends nothing.
            count_readings_ = v[0] > 0 ? static_cast<int32_t>(v[0]) : 0;
        } else if (k == 'C' && v.size() >= 2) {
            // Each reading goes out as its time ends; "D" waits for the last.
            const int32_t n = count_readings_;
            count_readings_ = 0;
            for (int32_t i = 1; i <= n; ++i) {
                // With "C1 0.5" the numbers are {1, 0.5}, so reading i is due at t + 0.5·i. Here
                // the fate function gets i starting at 1.
                const double at = t + v[1] * i;
                const RecordFate f = fate_ ? fate_(log.text, index, i) : RecordFate{};
                // For line index 3, reading 2 is 100032.
                const std::string r = std::to_string(100000 + index * 10 + i);
                log.answers.push_back(r);
                if (!f.lost) out_.push_back(pending(r, f, at));
                Axis &clock = axes_[0];  // axis 0 keeps the count's end
                clock = Axis{0, 0, 0, t, std::max(clock.end, at)};
            }
        } else if (k == 'M' && c.rfind("M+3", 0) == 0) {
            Axis &a = axes_[3];
            const double from = a.at(t);
            const double speed = std::max(a.speed, 1e-3) / slowness_;
            // A full turn of axis 3 ends where it began. Its length is 360 degrees over the speed,
            // and it holds later lines until it ends.
            a = Axis{from, from, a.speed, t, t + 360.0 / speed};
            busy_until_ = std::max(busy_until_, a.end);
        } else if (k == 'M') {
            busy_until_ = std::max(busy_until_, t + manual_seconds_);
        } else if (c.rfind("HM", 0) == 0 && c.size() > 2) {
            const int n = c[2] - '0';
            const std::vector<double> s = numbers_in(c.substr(3));
            if (n >= 1 && n <= 4 && !s.empty() && s[0] > 0) {
                Axis &a = axes_[n];
                const double from = a.at(t);
                // Moves toward 0 at the given speed: from 10 with "HM1 5" this takes 2 s times
                // slowness.
                a = Axis{from, 0.0, a.speed, t, t + std::fabs(from) / s[0] * slowness_};
                busy_until_ = std::max(busy_until_, a.end);
            }
        } else if (c == "P5") {
            answer(log, index, format("%8.2f", axes_[5].at(t) * 10.0), t);
        } else if (c == "B5") {
            answer(log, index, format("%8.2f", -100.0), t);
            answer(log, index, format("%8.2f", 9000.0), t);
        } else if (c.rfind("RC1GS", 0) == 0) {
            answer(log, index, "G=" + std::to_string(index % 1000000), t);
        } else if (c.rfind("RC1G", 0) == 0) {
            answer(log, index, "OK", t);
        }
        // Anything else ("DL0", "DT1", "EZ", "B1,...", "L ...") needs no answer.
    }
}

void ModelController::carry_out_ready(double t) {
    // Takes lines in order while no wait holds them. A line that raises busy_until_ stops the loop
    // before the next line.
    while (next_line_ < log_.size() && t >= busy_until_) {
        LineLog &log = log_[next_line_++];
        log.carried = t;
        // When echo is on, the line's own text goes out before its answers and passes through the
        // fate function like them.
        if (echo_) answer(log, static_cast<int64_t>(&log - log_.data()), log.text, t);
        carry_out(log.text, log, t);
        // The time this line's own waits end, or t when it set none.
        log.done = std::max({busy_until_, t});
    }
}

void ModelController::take_input(const char *buf, long n, double t) {
    for (long i = 0; i < n; ++i) {
        // The high bit is cleared before the character is looked at.
        const char c = static_cast<char>(buf[i] & 127);
        if (c == 7 || c == 6) {
            // A reset: the lines not taken up yet and the records on their
            // way are dropped, every circle stops where it stands, and the
            // reset character is the answer.
            next_line_ = log_.size();
            busy_until_ = t;
            out_.clear();
            out_pos_ = 0;
            for (Axis &a : axes_) a = Axis{a.at(t), a.at(t), a.speed, t, t};
            count_readings_ = 0;
            ::write(master_, &c, 1);
            out_free_at_ = t;
        } else if (c == '\r') {
            // A carriage return ends a line, which is logged with time t. carry_out_ready takes it
            // up later, in order.
            log_.push_back(LineLog{partial_, t, -1.0, -1.0, {}});
            partial_.clear();
        } else if (c != '\n' && c != 17 && c != 19) {
            partial_ += c;
        }
    }
}

void ModelController::write_due(double t) {
    while (!out_.empty()) {
        Pending &p = out_.front();
        // A record starts no earlier than its due time and not before the one ahead of it
        // finished.
        const double start = std::max(p.not_before, out_free_at_);
        if (t < start) return;
        if (p.byte_gap <= 0.0) {
            const std::string rest = p.bytes.substr(out_pos_);
            ::write(master_, rest.data(), rest.size());
        } else {
            // Bytes go out one at a time, byte_gap apart. With a gap of 0.01 and a start at 1.0,
            // "OK\r" leaves at 1.00, 1.01 and 1.02. A record half written stays at the front with
            // out_pos_ kept.
            if (out_pos_ == 0) next_byte_at_ = start;
            while (out_pos_ < p.bytes.size() && t >= next_byte_at_) {
                ::write(master_, &p.bytes[out_pos_], 1);
                ++out_pos_;
                next_byte_at_ += p.byte_gap;
            }
            if (out_pos_ < p.bytes.size()) return;
        }
        out_free_at_ = t;
        out_pos_ = 0;
        out_.pop_front();
    }
}

double ModelController::next_event(double t) const {
    double next = kNever;
    // A waiting line is due when busy_until_ passes, or at once when it has passed.
    if (next_line_ < log_.size()) next = std::max(busy_until_, t);
    if (!out_.empty()) {
        const Pending &p = out_.front();
        const double start = std::max(p.not_before, out_free_at_);
        // Mid-record, the next event is the next byte. Otherwise it is the front record's start.
        next = std::min(next, out_pos_ > 0 ? next_byte_at_ : start);
    }
    return next;
}

void ModelController::run() {
    while (!stop_) {
        double wait = 0.005;
        {
            std::lock_guard<std::mutex> lock(mu_);
            const double t = now();
            carry_out_ready(t);
            write_due(t);
            const double next = next_event(now());
            // The poll below never waits more than 5 ms, nor past the next scheduled event.
            if (std::isfinite(next)) wait = std::min(wait, std::max(0.0, next - now()));
        }
        // Notified outside the lock on every pass, so wait_idle rechecks promptly.
        idle_cv_.notify_all();
        pollfd pfd{master_, POLLIN, 0};
        // Rounded up, so a wait of 0.2 ms polls for 1 ms instead of not waiting at all.
        const int ms = static_cast<int>(std::ceil(wait * 1000.0));
        if (::poll(&pfd, 1, ms) > 0 && (pfd.revents & POLLIN)) {
            char buf[512];
            const long n = ::read(master_, buf, sizeof buf);
            if (n > 0) {
                // Input is stamped with its read time under the lock, so lines and resets are
                // ordered with the scheduled work.
                std::lock_guard<std::mutex> lock(mu_);
                take_input(buf, n, now());
            }
        }
    }
}

}  // namespace testsupport
