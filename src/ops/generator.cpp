// SPDX-License-Identifier: LGPL-2.1-or-later
// X-ray generator: voltage and current set-points and read-backs.
//
// Each exchange is one command line and one reply record. The set commands
// carry the value as a whole number in five characters between "RC1GV" (or
// "RC1GC") and "RC0"; a refusal comes back as '?' and a two-digit code.
#include "ops/generator.h"

#include <cmath>
#include <string_view>

#include "base/errors.h"
#include "base/format.h"
#include "base/session.h"
#include "base/text.h"
#include "ops/settle.h"
#include "ops/values.h"
#include "protocol/exchange.h"
#include "protocol/line.h"

namespace gonioctl {

namespace {

constexpr std::size_t kSetLen = 14;    // "RC1GV", I5, "RC0", CR
constexpr std::size_t kReplyLen = 16;  // reply record, CR included
constexpr std::size_t kReadWidth = 9;  // read-back field

using Reply = char[kReplyLen];

// Nearest whole number, halves away from zero; a value that no integer
// holds is passed on out of range so that the field is written as '*'.
int64_t whole_number(float v) {
    int32_t n = 0;
    return nearest_int(v, n) ? n : 10000000;
}

// Receives the reply to one generator command. A reply that does not come
// in time, or that is too long for the record (its tail is still on the
// line), stays owed: the next exchange takes it first.
void receive(Reply &reply, int32_t &ier) {
    int32_t count = 0;
    ier = receive_reply(reply, count);
}

// Sends a generator command, whose answer is one record.
int32_t send_generator_command(std::string_view command) {
    return send_request(command, 1, ReplyForm::Value, reply_timeout(kGeneratorTimeout));
}

// Sends one set command and receives its reply.
void exchange_set(std::string_view mnemonic, float value, Reply &reply, int32_t &ier) {
    char command[kSetLen];
    FieldWriter(command)
        .lit(mnemonic)
        .i(whole_number(value), kGeneratorField.w)
        .lit("RC0")
        .chr('\r');
    ier = send_generator_command(as_text(command));
    if (ier != 0) return;
    receive(reply, ier);
}

// Error value of a refusal reply by the generator's code. A code that cannot
// be read gives -1 rather than whatever code an earlier refusal left behind.
int32_t refusal_status(const Reply &reply) {
    int32_t code = 0;
    if (read_i(as_text(reply).substr(1, 2), code) != 0) return -1;
    g_session.generator_refusal = code;
    switch (code) {
        case 1:
        case 2:
        case 3:
            return raise_error(GC_ERR_GEN_ILLEGAL);
        case 4:
            return raise_error(GC_ERR_GEN_LOCAL_MODE);
        case 13:
            return raise_error(GC_ERR_GEN_OFF);
        case 14:
            return raise_error(GC_ERR_GEN_POWER_LIMIT);
        default:
            return -1;
    }
}

// Sends a read command and reads the number that follows the first two
// characters of the reply, up to its CR (at most nine characters). The value
// is only written when the read succeeded.
void exchange_read(std::string_view command, float &value, int32_t &ier) {
    ier = send_generator_command(command);
    if (ier != 0) return;
    Reply reply;
    receive(reply, ier);
    if (ier != 0) return;
    // A record cut short by the host's interrupt has no CR: read what came.
    const std::string_view record = as_text(reply).substr(0, as_text(reply).find('\r'));
    int32_t number = 0;
    if (record.size() > 2) {
        ier = read_i(record.substr(2, kReadWidth), number);
        if (ier != 0) return;
    }
    value = static_cast<float>(number);
}

}  // namespace

void set_generator(float voltage, float current, int32_t &ier) {
    ier = 0;
    if (!link_open()) return;
    // A set-point that is not a number would go out as a field of '*' and
    // leave its acceptance to the generator: refuse it before anything is
    // sent, so that neither value is set.
    if (!std::isfinite(voltage) || !std::isfinite(current)) {
        ier = GC_OS_INVALID_PARAMETER;
        return;
    }
    settle_replies(ier);
    if (ier != 0) return;
    flush_input();

    Reply reply;
    exchange_set("RC1GV", voltage, reply, ier);
    if (ier != 0) return;
    // A refused voltage ends the call: the current is not sent.
    if (reply[0] == '?') {
        ier = refusal_status(reply);
        return;
    }

    exchange_set("RC1GC", current, reply, ier);
    if (ier != 0) return;
    if (reply[0] == '?') ier = refusal_status(reply);
}

void read_generator(float &voltage, float &current, int32_t &ier) {
    voltage = 0.0f;
    current = 0.0f;
    ier = 0;
    if (!link_open()) return;

    settle_replies(ier);
    if (ier != 0) return;
    // A voltage reply without a number ends the call with the read status,
    // so that the failure is not hidden by the current exchange.
    exchange_read("RC1GS2RC0\r", voltage, ier);
    if (ier != 0) return;
    exchange_read("RC1GS3RC0\r", current, ier);
}

}  // namespace gonioctl
