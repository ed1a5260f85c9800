// X-ray generator: voltage and current set-points and read-backs.
//
// Each exchange is one command line and one reply record. The set commands
// carry the value as a whole number in five characters between "RC1GV" (or
// "RC1GC") and "RC0"; a refusal comes back as '?' and a two-digit code.
#include "ops/generator.h"

#include <cmath>

#include "base/errors.h"
#include "base/format.h"
#include "base/session.h"
#include "ops/settle.h"
#include "protocol/line.h"

namespace gonioctl {

namespace {

constexpr int32_t kCommandLen = 16;  // command buffer
constexpr int32_t kSetLen = 14;      // "RC1GV", I5, "RC0", CR
constexpr int32_t kReplyLen = 16;    // reply record, CR included
constexpr int32_t kValueWidth = 5;   // set-point field
constexpr int32_t kReadWidth = 9;    // read-back field

// Refusal codes of the generator and the message codes they map to.
constexpr int32_t kErrIllegal = 28;      // codes 1 to 3
constexpr int32_t kErrLocalMode = 29;    // code 4
constexpr int32_t kErrSwitchedOff = 30;  // code 13
constexpr int32_t kErrPowerLimit = 31;   // code 14

using Reply = char[kReplyLen];

// Nearest whole number, halves away from zero; a value that cannot be a
// whole number of five characters (or is not finite) is passed on out of
// range so that the field is written as '*'.
int64_t whole_number(float v) {
    const double r = std::round(static_cast<double>(v));
    if (!std::isfinite(r) || std::fabs(r) > 1.0e6) return 10000000;
    return static_cast<int64_t>(r);
}

// Receives the reply to one generator command. A reply that does not come
// in time, or that is too long for the record (its tail is still on the
// line), stays owed: the next exchange takes it first.
void receive(Reply &reply, int32_t &ier) {
    int32_t count = 0;
    receive_reply(reply, kReplyLen, reply_timeout(kGeneratorTimeout), count, ier);
}

// Sends one set command and receives its reply.
void exchange_set(const char *mnemonic, float value, Reply &reply, int32_t &ier) {
    char command[kCommandLen];
    FieldWriter(command, kCommandLen)
        .lit(mnemonic)
        .i(whole_number(value), kValueWidth)
        .lit("RC0")
        .chr('\r');
    send_request(command, kSetLen, 1, ier);
    if (ier != 0) return;
    receive(reply, ier);
}

// Error value of a refusal reply. A code that cannot be read gives -1 rather
// than whatever code an earlier refusal left behind.
int32_t refusal_status(const char *reply) {
    int32_t code = 0;
    if (read_i(reply + 1, 2, code) != 0) return -1;
    g_session.generator_refusal = code;
    switch (code) {
        case 1:
        case 2:
        case 3:
            return GCERR(kErrIllegal);
        case 4:
            return GCERR(kErrLocalMode);
        case 13:
            return GCERR(kErrSwitchedOff);
        case 14:
            return GCERR(kErrPowerLimit);
        default:
            return -1;
    }
}

// Sends a read command and reads the number that follows the first two
// characters of the reply, up to its CR (at most nine characters). The value
// is only written when the read succeeded.
void exchange_read(const char *command, float &value, int32_t &ier) {
    send_request(command, 10, 1, ier);
    if (ier != 0) return;
    Reply reply;
    receive(reply, ier);
    if (ier != 0) return;
    // A record cut short by the host's interrupt has no CR: read what came.
    int32_t end = kReplyLen;
    for (int32_t k = 0; k < kReplyLen; ++k) {
        if (reply[k] == '\r') {
            end = k;
            break;
        }
    }
    int32_t width = end - 2;
    if (width > kReadWidth) width = kReadWidth;
    int32_t number = 0;
    if (width > 0) {
        ier = read_i(reply + 2, width, number);
        if (ier != 0) return;
    }
    value = static_cast<float>(number);
}

}  // namespace

void gcset_generator(float voltage, float current, int32_t &ier) {
    ier = 0;
    if (!link_open()) return;
    // A set-point that is not a number would go out as a field of '*' and
    // leave its acceptance to the generator: refuse it before anything is
    // sent, so that neither value is set.
    if (!std::isfinite(voltage) || !std::isfinite(current)) {
        ier = kInvalidArgument;
        return;
    }
    settle_replies(reply_timeout(kGeneratorTimeout), ier);
    if (ier != 0) return;
    gcflush();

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

void gcget_generator(float &voltage, float &current, int32_t &ier) {
    voltage = 0.0f;
    current = 0.0f;
    ier = 0;
    if (!link_open()) return;

    static constexpr char kReadVoltage[] = "RC1GS2RC0\r";
    static constexpr char kReadCurrent[] = "RC1GS3RC0\r";
    settle_replies(reply_timeout(kGeneratorTimeout), ier);
    if (ier != 0) return;
    // A voltage reply without a number ends the call with the read status,
    // so that the failure is not hidden by the current exchange.
    exchange_read(kReadVoltage, voltage, ier);
    if (ier != 0) return;
    exchange_read(kReadCurrent, current, ier);
}

}  // namespace gonioctl
