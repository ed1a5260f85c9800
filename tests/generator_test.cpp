// SPDX-License-Identifier: LGPL-2.1-or-later
// X-ray generator: the set and read commands, the refusal codes, and the
// read-back parse, against scripted replies and the simulated generator.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "gonioctl.h"
#include "support/sim_fixture.h"

namespace {

using GeneratorTest = SimTest;

// Builds the command that sets one generator value: RC1G, the letter, the five-character field,
// then RC0 and a CR; set_line("V", "   40") gives "RC1GV   40RC0\r".
std::string set_line(const char *what, const char *field) {
    return std::string("RC1G") + what + field + "RC0\r";
}

// A set sends the voltage line and then the current line, and the simulated generator stores both.
// The read that follows sends the status queries S2 and S3, listed after the set lines because
// sent_lines() was not cleared.
TEST_F(GeneratorTest, SetSendsVoltageThenCurrentToTheGenerator) {
    open_link();
    int32_t ier = -7;
    gcset_generator(40.0f, 30.0f, &ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(sent_lines(), (Lines{set_line("V", "   40"), set_line("C", "   30")}));
    const goniosim::Generator g = model().generator;
    EXPECT_EQ(g.kv_set, 40);
    EXPECT_EQ(g.ma_set, 30);

    float kv = -1.0f, ma = -1.0f;
    ier = -7;
    gcget_generator(&kv, &ma, &ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(kv, 40.0f);
    EXPECT_EQ(ma, 30.0f);
    EXPECT_EQ(sent_lines(), (Lines{set_line("V", "   40"), set_line("C", "   30"), "RC1GS2RC0\r",
                                   "RC1GS3RC0\r"}));
}

// Rounding goes half away from zero: 39.5 gives 40 and -0.5 gives -1. 99999.5 rounds to 100000,
// six characters, so the field is all stars.
TEST_F(GeneratorTest, SetPointsAreRoundedHalvesAwayFromZeroInFiveCharacters) {
    open_link();
    struct Case {
        float value;
        const char *field;
    } const cases[] = {
        {39.5f, "   40"},     {0.49f, "    0"},    {-0.5f, "   -1"},    {-0.49f, "    0"},
        {2.5f, "    3"},      {99999.4f, "99999"}, {-9999.4f, "-9999"}, {99999.5f, "*****"},
        {-10000.0f, "*****"}, {1.0e30f, "*****"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.field);
        // Cleared for every case, so each case checks only its own two lines.
        clear_sent();
        // Accept both set commands whatever their value.
        sim().queue_reply("V=    0\r");
        sim().queue_reply("I=    0\r");
        int32_t ier = -7;
        gcset_generator(c.value, c.value, &ier);
        EXPECT_EQ(ier, 0);
        EXPECT_EQ(sent_lines(), (Lines{set_line("V", c.field), set_line("C", c.field)})) << c.value;
    }
}

// A set-point that is not a number is refused before anything goes out:
// neither the voltage nor the current is changed.
TEST_F(GeneratorTest, NonFiniteSetPointsAreRefusedAndNothingIsSent) {
    // Comparing against a default Generator shows that neither set-point reached the simulator.
    open_link();
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float pairs[][2] = {{nan, 30.0f}, {40.0f, nan}, {inf, 30.0f}, {40.0f, -inf}};
    for (const auto &p : pairs) {
        SCOPED_TRACE(testing::Message() << p[0] << " " << p[1]);
        clear_sent();
        int32_t ier = -7;
        gcset_generator(p[0], p[1], &ier);
        EXPECT_EQ(ier, GC_OS_INVALID_PARAMETER);
        EXPECT_EQ(sent_bytes(), "");
        EXPECT_EQ(model().generator.kv_set, goniosim::Generator{}.kv_set);
        EXPECT_EQ(model().generator.ma_set, goniosim::Generator{}.ma_set);
    }
}

// A reply too long for the 16-character record is an overflow; its tail
// must not be taken as the reply to the next command.
TEST_F(GeneratorTest, OverlongReplyFailsAndItsTailIsDropped) {
    open_link();
    set_model([](goniosim::Model &m) {
        m.generator.kv = 40;
        m.generator.ma = 30;
    });
    // Two characters, twenty blanks, two digits and the CR make 25 bytes, more than the
    // 16-character record holds.
    sim().queue_reply("V=" + std::string(20, ' ') + "99\r");
    float kv = -1.0f, ma = -1.0f;
    int32_t ier = 0;
    gcget_generator(&kv, &ma, &ier);
    EXPECT_EQ(ier, GC_ERR_OVERFLOW);
    // The failed read leaves the voltage at 0, not at its -1 preset or at 99.
    EXPECT_EQ(kv, 0.0f);

    // The next read gets the model's real values, so nothing of the overlong reply was left
    // queued.
    ier = -7;
    gcget_generator(&kv, &ma, &ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(kv, 40.0f);
    EXPECT_EQ(ma, 30.0f);

    // The same on a refused set command: the next call starts clean.
    sim().queue_reply("?04" + std::string(20, ' ') + "\r");
    ier = 0;
    gcset_generator(40.0f, 30.0f, &ier);
    EXPECT_EQ(ier, GC_ERR_OVERFLOW);
    ier = -7;
    gcget_generator(&kv, &ma, &ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(kv, 40.0f);
    EXPECT_EQ(ma, 30.0f);
}

// Codes 01 to 03 mean an illegal value, 04 local mode, 13 switched off and 14 over the power
// limit, and any other code gives -1. The blank in '? 4' is read as nothing, so that reply counts
// as 04.
TEST_F(GeneratorTest, RefusalCodesMapToErrorValues) {
    open_link();
    struct Case {
        const char *reply;
        int32_t ier;
    } const cases[] = {
        {"?01\r", GC_ERR_GEN_ILLEGAL},
        {"?02\r", GC_ERR_GEN_ILLEGAL},
        {"?03\r", GC_ERR_GEN_ILLEGAL},
        {"?04\r", GC_ERR_GEN_LOCAL_MODE},
        {"?13\r", GC_ERR_GEN_OFF},
        {"?14\r", GC_ERR_GEN_POWER_LIMIT},
        {"?07\r", -1},
        {"?00\r", -1},
        {"? 4\r", GC_ERR_GEN_LOCAL_MODE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(show(c.reply));
        // Refused voltage: the current is not sent.
        clear_sent();
        sim().queue_reply(c.reply);
        int32_t ier = -7;
        gcset_generator(40.0f, 30.0f, &ier);
        EXPECT_EQ(ier, c.ier);
        EXPECT_EQ(sent_lines(), (Lines{set_line("V", "   40")}));

        // Refused current after an accepted voltage.
        clear_sent();
        // An accepted voltage reply lets the current line go out, and the refusal then applies to
        // the current.
        sim().queue_reply("ok\r");
        sim().queue_reply(c.reply);
        ier = -7;
        gcset_generator(40.0f, 30.0f, &ier);
        EXPECT_EQ(ier, c.ier);
        EXPECT_EQ(sent_lines(), (Lines{set_line("V", "   40"), set_line("C", "   30")}));
    }
}

// The first call leaves GC_ERR_GEN_POWER_LIMIT behind. Each unreadable code afterwards must give
// -1 rather than that earlier code, and the refused voltage still stops the call before the
// current.
TEST_F(GeneratorTest, UnreadableRefusalCodeGivesMinusOneNotAnEarlierCode) {
    open_link();
    int32_t ier = 0;
    sim().queue_reply("?14\r");
    gcset_generator(40.0f, 30.0f, &ier);
    ASSERT_EQ(ier, GC_ERR_GEN_POWER_LIMIT);
    for (const char *reply : {"?\r", "?x9\r", "?4\r", "?1-\r"}) {
        SCOPED_TRACE(show(reply));
        clear_sent();
        sim().queue_reply(reply);
        ier = 0;
        gcset_generator(40.0f, 30.0f, &ier);
        EXPECT_EQ(ier, -1);
        EXPECT_EQ(sent_lines().size(), 1u);
    }
}

// Only a leading '?' marks a refusal, so an empty reply and one starting with '!' both count as
// acceptance, and both lines go out.
TEST_F(GeneratorTest, AnyReplyNotStartingWithQuestionMarkIsAcceptance) {
    open_link();
    sim().queue_reply("\r");
    sim().queue_reply("!99 anything\r");
    int32_t ier = -7;
    gcset_generator(40.0f, 30.0f, &ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(sent_lines().size(), 2u);
}

TEST_F(GeneratorTest, FailedVoltageExchangeStopsBeforeTheCurrent) {
    open_link();
    // A reset character in place of the reply ends the reception: interrupted.
    sim().queue_reply("\a");
    int32_t ier = 0;
    gcset_generator(40.0f, 30.0f, &ier);
    EXPECT_EQ(ier, GC_ERR_INTERRUPTED);
    // Only the voltage line went out; after a failed exchange the current is never sent.
    EXPECT_EQ(sent_lines(), (Lines{set_line("V", "   40")}));
}

// The first two characters are skipped and up to nine after them are read with blanks ignored: 'V=
// 4 5' reads 45, '-12' keeps its sign, and a reply of fewer than three characters reads 0.
TEST_F(GeneratorTest, ReadBackTakesUpToNineCharactersAfterTheFirstTwo) {
    open_link();
    struct Case {
        const char *reply;
        float value;
    } const cases[] = {
        {"xy  45\r", 45.0f},
        {"\r", 0.0f},
        {"?\r", 0.0f},
        {"ab\r", 0.0f},
        {"?1   7\r", 7.0f},
        {"V= 4 5\r", 45.0f},
        {"V=-12\r", -12.0f},
        {"V=     \r", 0.0f},
        // Characters after the ninth are not read.
        {"AB1234567890123\r", 123456789.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(show(c.reply));
        clear_sent();
        sim().queue_reply(c.reply);
        sim().queue_reply("I=   12\r");
        float kv = -1.0f, ma = -1.0f;
        int32_t ier = -7;
        gcget_generator(&kv, &ma, &ier);
        EXPECT_EQ(ier, 0);
        EXPECT_EQ(kv, c.value);
        EXPECT_EQ(ma, 12.0f);
        EXPECT_EQ(sent_lines(), (Lines{"RC1GS2RC0\r", "RC1GS3RC0\r"}));
    }
}

TEST_F(GeneratorTest, ReadBackWithoutANumberIsReportedNotHidden) {
    open_link();
    // Voltage reply without a number: the read status comes back, the voltage
    // is not set from an earlier value, and the current is not asked for.
    sim().queue_reply("V=  4x\r");
    float kv = -1.0f, ma = -1.0f;
    int32_t ier = 0;
    gcget_generator(&kv, &ma, &ier);
    EXPECT_EQ(ier, 64);
    EXPECT_EQ(kv, 0.0f);
    EXPECT_EQ(ma, 0.0f);
    EXPECT_EQ(sent_lines(), (Lines{"RC1GS2RC0\r"}));

    // Current reply without a number: the voltage read stays, the current is 0.
    clear_sent();
    sim().queue_reply("V=   40\r");
    sim().queue_reply("I= abc\r");
    ier = 0;
    gcget_generator(&kv, &ma, &ier);
    EXPECT_EQ(ier, 64);
    EXPECT_EQ(kv, 40.0f);
    EXPECT_EQ(ma, 0.0f);
}

// After gcclose reads give 0 with status 0 and sets report 0. Null output and status pointers are
// accepted, and no byte goes out.
TEST_F(GeneratorTest, LinkClosedSendsNothingAndReadsZero) {
    open_link();
    int32_t ier = 0;
    gcclose(&ier);
    clear_sent();
    float kv = -1.0f, ma = -1.0f;
    ier = -7;
    gcget_generator(&kv, &ma, &ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(kv, 0.0f);
    EXPECT_EQ(ma, 0.0f);
    ier = -7;
    gcset_generator(40.0f, 30.0f, &ier);
    EXPECT_EQ(ier, 0);
    gcget_generator(nullptr, nullptr, nullptr);
    gcset_generator(40.0f, 30.0f, nullptr);
    EXPECT_EQ(sent_bytes(), "");
}

// The simulated generator refuses what a real one would.
TEST_F(GeneratorTest, SimulatedGeneratorRefusals) {
    open_link();
    struct Case {
        const char *name;
        void (*setup)(goniosim::Generator &);
        float kv, ma;
        int32_t ier;
        // lines counts the commands sent before the refusal: 1 when the voltage is refused, 2 when
        // the current is. 1.0e6 is wider than five characters, so it goes out as stars, which the
        // simulator refuses as illegal.
        size_t lines;  // lines sent
    } const cases[] = {
        {"local mode", [](goniosim::Generator &g) { g.computer_mode = false; }, 40, 30,
         GC_ERR_GEN_LOCAL_MODE, 1},
        {"switched off", [](goniosim::Generator &g) { g.switched_on = false; }, 40, 30,
         GC_ERR_GEN_OFF, 1},
        {"power limit on the current", [](goniosim::Generator &g) { g.power_limit_w = 1000; }, 40,
         30, GC_ERR_GEN_POWER_LIMIT, 2},
        {"value out of range", [](goniosim::Generator &) {}, -5, 30, GC_ERR_GEN_ILLEGAL, 1},
        {"value not a number", [](goniosim::Generator &) {}, 1.0e6f, 30, GC_ERR_GEN_ILLEGAL, 1},
    };
    // Each case starts from a default generator, so one case's settings never carry into the next.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        set_model([&](goniosim::Model &m) {
            m.generator = goniosim::Generator{};
            c.setup(m.generator);
        });
        clear_sent();
        int32_t ier = 0;
        gcset_generator(c.kv, c.ma, &ier);
        EXPECT_EQ(ier, c.ier);
        EXPECT_EQ(sent_lines().size(), c.lines);
    }

    // Switched off, the generator reads back nothing at its tube.
    set_model([](goniosim::Model &m) {
        m.generator = goniosim::Generator{};
        m.generator.kv = 50;
        m.generator.ma = 20;
    });
    float kv = -1, ma = -1;
    int32_t ier = -7;
    gcget_generator(&kv, &ma, &ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(kv, 50.0f);
    EXPECT_EQ(ma, 20.0f);
    // Only the switch changes and the model still holds 50 and 20, yet both read back as 0.
    set_model([](goniosim::Model &m) { m.generator.switched_on = false; });
    gcget_generator(&kv, &ma, &ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(kv, 0.0f);
    EXPECT_EQ(ma, 0.0f);
}

}  // namespace
