// SPDX-License-Identifier: LGPL-2.1-or-later
// The extensions (gcx_): the rules clients ask the library instead of
// restating them, through the public header, against goniosim where the
// controller takes part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "gonioctl.h"
#include "support/host_callbacks.h"
#include "support/sim_fixture.h"
#include "support/stdout_capture.h"

namespace {

// The 200-byte buffer holds every expected text below, so each text is compared whole.
std::string status_text(int32_t value) {
    char text[200];
    gcx_status_text(value, text, sizeof text);
    return text;
}

// Each value maps to one kind and one text. 0 is success. The limit, update, argument and
// generator errors and -1 are refused. Timeouts and a failed reset mean no answer.
// Operating-system values are link faults, and one without a text, such as 42, is spelled out by
// number. Interruption and a lost home count as interrupted. The remaining cases fail, and an
// unknown library code shows its whole value, 72155235 for code 99.
TEST(StatusKinds, EveryFamilyHasItsKindAndAText) {
    const struct {
        int32_t value;
        int32_t kind;
        const char *text;
    } cases[] = {
        {0, GCX_KIND_OK, "success"},
        {GC_ERR_OMEGA_POSITIVE_LIMIT, GCX_KIND_REFUSED,
         "Attempt to drive into OMEGA positive collision limit"},
        {GC_ERR_NEED_UPDATE, GCX_KIND_REFUSED, "Goniometer angles must be updated first"},
        {GC_OS_INVALID_PARAMETER, GCX_KIND_REFUSED, "invalid argument"},
        {GC_ERR_GEN_OFF, GCX_KIND_REFUSED, "Generator: Switched off"},
        {-1, GCX_KIND_REFUSED, "not available"},
        {GC_ERR_TIMEOUT, GCX_KIND_NO_ANSWER, "Timeout waiting for reply from goniometer controller"},
        {GC_ERR_XON_TIMEOUT, GCX_KIND_NO_ANSWER, "Timeout waiting for XON from goniometer controller"},
        {GC_ERR_RESET_FAILED, GCX_KIND_NO_ANSWER, "Can't reset goniometer controller. Check serial link."},
        {GC_OS_ACCESS_DENIED, GCX_KIND_LINK, "access denied, or the port is in use"},
        {GC_OS_GEN_FAILURE, GCX_KIND_LINK, "the device failed or has gone"},
        {GC_OS_CONNECTION_LOST, GCX_KIND_LINK, "connection to the device server lost"},
        {GC_OS_INVALID_NAME, GCX_KIND_LINK,
         "not a device path, socket://HOST:PORT or rfc2217://HOST:PORT"},
        {42, GCX_KIND_LINK, "operating-system error 42"},
        {GC_ERR_INTERRUPTED, GCX_KIND_INTERRUPTED, "Interrupted by user"},
        {GC_ERR_HOME_LOST, GCX_KIND_INTERRUPTED,
         "Angle being homed is lost: issue UPDATE, then HOMEAXIS command"},
        {GC_ERR_COLLISION, GCX_KIND_FAILURE, "Goniometer in collision.  Back off in MANUAL mode"},
        {GC_ERR_BAD_NUMBER, GCX_KIND_FAILURE, "Error reading numeric value from goniometer controller"},
        {GC_READ_END, GCX_KIND_FAILURE, "a reply of the controller ended before its number"},
        {2064, GCX_KIND_FAILURE,
         "a number in a reply of the controller could not be read (read status 64)"},
        {GCX_ERR_TARGET_MISSED, GCX_KIND_FAILURE,
         "a circle stopped away from where the drive sent it"},
        {GC_ERROR(99), GCX_KIND_FAILURE, "library error value 72155235"},
    };
    // SCOPED_TRACE tags both checks with the value, so a failure names its case.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(gcx_status_kind(c.value), c.kind);
        EXPECT_EQ(status_text(c.value), c.text);
    }
}

// The 8-byte buffer takes 7 characters and a terminator, which gives "Timeout". The return value
// is the full text length regardless. A null buffer of size 0 receives nothing and still returns
// 7, the length of "success".
TEST(StatusKinds, TextsAreCutToTheBufferAndTheWholeLengthReturned) {
    char small[8] = "xxxxxxx";
    const int32_t n = gcx_status_text(GC_ERR_TIMEOUT, small, sizeof small);
    EXPECT_EQ(n, static_cast<int32_t>(std::string("Timeout waiting for reply from goniometer controller").size()));
    EXPECT_STREQ(small, "Timeout");
    EXPECT_EQ(gcx_status_text(0, nullptr, 0), 7);
}

// SimTest provides the simulated controller; sim().slave_path() is the device path that the link
// opens.
class Extensions : public SimTest {};

// The device of a port set by the host wins over GONIOCTL_COMn, and the
// library says where the device it will open comes from.
TEST_F(Extensions, ADeviceSetForAPortIsOpenedInsteadOfTheEnvironments) {
    // With nothing set by the host, port 1 reports the environment as the source of its device,
    // and that device is the simulator's path.
    char device[256];
    int32_t source = 0, ier = -1;
    gcx_get_device(1, device, sizeof device, &source, &ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(source, GCX_DEVICE_ENVIRONMENT);
    EXPECT_EQ(std::string(device), sim().slave_path());

    ::setenv("GONIOCTL_COM1", "/dev/gonioctl-no-such-device", 1);
    // The path is given with blanks around it, and the read-back is the bare path, so the blanks
    // are dropped. GONIOCTL_COM1 names a device that does not exist, yet open_link succeeds, so
    // the set device is the one opened.
    gcx_set_device(1, ("  " + sim().slave_path() + " ").c_str(), &ier);
    EXPECT_EQ(ier, 0);
    // Port 0 gets the same answer as port 1, with the set device as its source.
    gcx_get_device(0, device, sizeof device, &source, &ier);
    EXPECT_EQ(source, GCX_DEVICE_SET);
    EXPECT_EQ(std::string(device), sim().slave_path());
    open_link();

    // A null device removes the setting for port 1. Port 3, with nothing set, falls back to the
    // default /dev/ttyS2, and the return value 10 is the length of that path.
    gcx_set_device(1, nullptr, &ier);
    ::unsetenv("GONIOCTL_COM1");
    const int32_t n = gcx_get_device(3, device, sizeof device, &source, &ier);
    EXPECT_EQ(std::string(device), "/dev/ttyS2");
    EXPECT_EQ(n, 10);
    EXPECT_EQ(source, GCX_DEVICE_DEFAULT);
}

// Each refused call sets ier and keeps the earlier device for port 2. An unknown scheme or a
// socket address without a port is an invalid name, a host over the length limit is too long, and
// ports 5 and -1 are invalid parameters.
TEST_F(Extensions, ADeviceTheOpenCouldNotUseIsRefusedAndTheSettingKept) {
    int32_t ier = -1;
    gcx_set_device(2, "socket://localhost:5000", &ier);
    EXPECT_EQ(ier, 0);
    const std::string long_host = "socket://" + std::string(300, 'h') + ":1";
    const struct {
        int32_t port;
        const char *device;
        int32_t ier;
    } cases[] = {
        {2, "telnet://host:23", GC_OS_INVALID_NAME},
        {2, "socket://host", GC_OS_INVALID_NAME},
        {2, long_host.c_str(), GC_OS_NAME_TOO_LONG},
        {5, "/dev/ttyS0", GC_OS_INVALID_PARAMETER},
        {-1, "/dev/ttyS0", GC_OS_INVALID_PARAMETER},
    };
    for (const auto &c : cases) {
        gcx_set_device(c.port, c.device, &ier);
        EXPECT_EQ(ier, c.ier) << c.device;
    }
    char device[64];
    int32_t source = 0;
    gcx_get_device(2, device, sizeof device, &source, &ier);
    EXPECT_STREQ(device, "socket://localhost:5000");
    // Setting devices leaves the current port at 1. gcsetport switches it, and gcx_get_port
    // reports the new value.
    EXPECT_EQ(gcx_get_port(), 1);
    gcsetport(4, &ier);
    EXPECT_EQ(gcx_get_port(), 4);
}

// KORU_DBGLEVEL is 0 and both stage variables are unset, so any trace output or motorized stage
// comes from the extensions alone.
TEST_F(Extensions, TraceLevelAndStageAreSetWithoutTheEnvironment) {
    ::setenv("KORU_DBGLEVEL", "0", 1);
    ::unsetenv("VESK_STAGE");
    ::unsetenv("VESK$STAGE");
    open_link();
    float angles[4];
    int32_t ier = -1;
    int32_t before = -1, set = -1;
    std::string at_three, after;
    {
        // Captures standard output so the trace written at each level can be compared.
        gonioctl::testing::StdoutCapture out;
        // gcx_set_trace_level returns the level in force before the call. Passing -1 goes back to
        // the environment's level, 0 here, so the second gcreada prints nothing.
        before = gcx_set_trace_level(3);
        gcreada(angles, &ier);
        at_three = out.take();
        set = gcx_set_trace_level(-1);
        gcreada(angles, &ier);
        after = out.take();
    }
    EXPECT_EQ(before, 0);
    EXPECT_EQ(set, 3);
    // At level 3 the command line that gcreada sends appears in the output.
    EXPECT_NE(at_three.find("U0,0.0"), std::string::npos) << "level 3 shows command lines";
    EXPECT_EQ(after, "") << "back to the environment's level 0";
    // gcx_set_stage returns the previous setting: first -1 for none, then 1, then 0. Setting -1
    // drops the override, so VESK_STAGE decides again.
    EXPECT_EQ(gcx_set_stage(1), -1);
    EXPECT_EQ(gc_stage_is_motorized(), 1);
    EXPECT_EQ(gcx_set_stage(0), 1);
    EXPECT_EQ(gc_stage_is_motorized(), 0);
    EXPECT_EQ(gcx_set_stage(-1), 0);
    ::setenv("VESK_STAGE", "yes", 1);
    EXPECT_EQ(gc_stage_is_motorized(), 1) << "the environment decides again";
    ::unsetenv("VESK_STAGE");
}

// The system file has a fixed path. For the user file, a GONIOCTL_CONFIG that is not blank is used
// as it stands. Otherwise XDG_CONFIG_HOME is used, but not the relative value here, and then
// HOME/.config. With neither, the path is empty and ier is still 0. Selector 3 is an invalid
// parameter.
TEST(Settings, TheConfigurationFilesAreWhereTheRuleSays) {
    char path[512];
    int32_t ier = -1;
    gcx_config_path(GCX_CONFIG_SYSTEM, path, sizeof path, &ier);
    EXPECT_STREQ(path, "/etc/gonioctl/instrument.toml");
    const struct {
        const char *config, *xdg, *home, *path;
    } cases[] = {
        {"/srv/gonio.toml", "/x", "/h", "/srv/gonio.toml"},
        {" ", "/x", "/h", "/x/gonioctl/instrument.toml"},
        {nullptr, "relative", "/h", "/h/.config/gonioctl/instrument.toml"},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const auto &c : cases) {
        // Sets a variable, or unsets it when the case gives null, so each case runs with exactly
        // its three values.
        auto set = [](const char *name, const char *value) {
            value ? ::setenv(name, value, 1) : ::unsetenv(name);
        };
        set("GONIOCTL_CONFIG", c.config);
        set("XDG_CONFIG_HOME", c.xdg);
        set("HOME", c.home);
        gcx_config_path(GCX_CONFIG_USER, path, sizeof path, &ier);
        EXPECT_EQ(ier, 0);
        EXPECT_STREQ(path, c.path);
    }
    gcx_config_path(3, path, sizeof path, &ier);
    EXPECT_EQ(ier, GC_OS_INVALID_PARAMETER);
    ::unsetenv("GONIOCTL_CONFIG");
}

// The offline check lists every limit a target breaks, with the link closed.
TEST(Checks, ATargetIsCheckedWithTheLinkClosedAndEveryFailureListed) {
    // The 2-theta target of 170 passes the high limit of 110, and omega at 100 passes 57.5. The
    // fifth pair, which limits omega against 2-theta, is broken as well.
    const float low[5] = {-110, -57.5f, 0, 0, -58};
    const float high[5] = {110, 57.5f, 0, 0, 58};
    gcsetlimits(low, high);
    const float target[4] = {170, 100, 0, 0};
    int32_t failures[8] = {}, count = 0, ier = 0;
    // While the link is closed gcchklimits passes everything. gcx_check_target checks offline,
    // lists all three failures in this order, and sets ier to the last one.
    gcchklimits(target, 0, &ier);
    EXPECT_EQ(ier, 0) << "gcchklimits passes everything while the link is closed";
    gcx_check_target(target, 0, failures, 8, &count, &ier);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(failures[0], GC_ERR_2THETA_POSITIVE_LIMIT);
    EXPECT_EQ(failures[1], GC_ERR_OMEGA_POSITIVE_LIMIT);
    EXPECT_EQ(failures[2], GC_ERR_OMEGA_2THETA_LIMIT);
    EXPECT_EQ(ier, GC_ERR_OMEGA_2THETA_LIMIT) << "the one gcchklimits would report";

    // Phi at 300 passes even though its limits are 0 to 0. A null failures array of size 0 still
    // yields a count, and a null target is an invalid parameter.
    const float fine[4] = {20, 10, 300, 0};
    gcx_check_target(fine, 0, nullptr, 0, &count, &ier);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ier, 0);
    gcx_check_target(nullptr, 0, nullptr, 0, &count, &ier);
    EXPECT_EQ(ier, GC_OS_INVALID_PARAMETER);
}

// Each kind of value has its own range, and some must be whole numbers. A refused value sets ier
// to the invalid-parameter error and writes the reason into why; a good value leaves why empty.
// NaN and infinity are refused as not finite, and kind 99 is refused with a reason of its own.
TEST(Checks, ValuesAreCheckedByTheRuleOfTheirField) {
    const struct {
        int32_t what;
        double value;
        const char *why;  // "" when good
    } cases[] = {
        {GCX_VALUE_SPEED, 5.0, ""},
        {GCX_VALUE_SPEED, 0.0, "must be above 0"},
        {GCX_VALUE_SPEED, -5.0, "must be above 0"},
        {GCX_VALUE_SPEED, 0.000001, "must be at least 0.00001"},
        {GCX_VALUE_SPEED, 12000.0, "must be at most 9999.99999"},
        {GCX_VALUE_SPEED, NAN, "must be a finite number"},
        {GCX_VALUE_READINGS, -1, "must be 0 or more"},
        {GCX_VALUE_READINGS, 2.5, "must be a whole number"},
        {GCX_VALUE_READINGS, 1e6, "must be at most 999999"},
        {GCX_VALUE_VOLTAGE, 0.05, "must be a whole number"},
        {GCX_VALUE_VOLTAGE, 1e9, "must be at most 99999"},
        {GCX_VALUE_VOLTAGE, 40, ""},
        {GCX_VALUE_MILLISECONDS, 0.1, "must be a whole number"},
        {GCX_VALUE_MILLISECONDS, 1e10, "must be at most 999999999"},
        {GCX_VALUE_SHUTTER_DELAY, -5, "must be 0 or more"},
        {GCX_VALUE_HOMING_SPEED, 0.01, "must be at least 0.05"},
        {GCX_VALUE_STAGE_POSITION, 25.5, ""},
        {GCX_VALUE_STAGE_POSITION, 20000, "must be at most 9999.999"},
        {GCX_VALUE_STAGE_POSITION, -2000, "must be at least -999.999"},
        {GCX_VALUE_STAGE_SPEED, 4000, "must be at most 3600"},
        {GCX_VALUE_MANUAL_SPEED, 0.0, "must be at least 0.001"},
        {GCX_VALUE_MANUAL_SPEED, 5000, "must be at most 3600"},
        {GCX_VALUE_MANUAL_SPEED, 2.5, ""},
        {GCX_VALUE_MANUAL_PARAMETER, 0, "must be at least 1"},
        {GCX_VALUE_MANUAL_PARAMETER, 1.5, "must be a whole number"},
        {GCX_VALUE_MANUAL_PARAMETER, 40000, "must be at most 32767"},
        {GCX_VALUE_MANUAL_PARAMETER, 32767, ""},
        {GCX_VALUE_LIMIT, -57.5, ""},
        {GCX_VALUE_ANGLE, INFINITY, "must be a finite number"},
        {99, 1, "is not a kind of value the library knows"},
    };
    for (const auto &c : cases) {
        // why starts as "x", so an empty result shows the function cleared it.
        char why[80] = "x";
        int32_t ier = -1;
        gcx_check_value(c.what, c.value, why, sizeof why, &ier);
        EXPECT_EQ(ier, *c.why ? GC_OS_INVALID_PARAMETER : 0) << c.what << " " << c.value;
        EXPECT_STREQ(why, c.why) << c.what << " " << c.value;
    }
}

// Sets the angles to 10, 5, 0, 0 and reads them once after opening, so each drive check compares
// its target with known current angles.
class DriveChecks : public SimTest {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        set_angles(10, 5, 0, 0);
        open_link();
        float angles[4];
        int32_t ier = 0;
        gcreada(angles, &ier);
    }
};

// A circle that has to move needs a speed above 0; one already at its
// target may have 0, which leaves it alone.
TEST_F(DriveChecks, ASpeedOfZeroIsRefusedOnlyForACircleThatMoves) {
    // Only phi has a speed, 5; 2-theta, omega and chi have 0.
    const float speeds_one[4] = {0, 0, 5, 0};
    // argument is the number of the refused argument, 0 when none is refused. Moving 2-theta from
    // 10 to 20 at speed 0 gives 11, and a NaN target gives 1. Counting with -1 readings gives 20,
    // and a count value of 0 gives 21, while 0.5 passes. Moving phi from 0 to 30 at speed 5
    // passes, and so does rotating phi.
    const struct {
        float target[4];
        int32_t mode, flags, nreadings;
        float cvalue;
        int32_t argument;
    } cases[] = {
        {{10, 5, 30, 0}, GC_DRIVE_MOVE, 0, 0, 0, 0},
        {{20, 5, 30, 0}, GC_DRIVE_MOVE, 0, 0, 0, 11},
        {{10, 5, 0, 0}, GC_DRIVE_ROTATE_PHI, 0, 0, 0, 0},
        {{NAN, 5, 0, 0}, GC_DRIVE_MOVE, 0, 0, 0, 1},
        {{10, 5, 30, 0}, GC_DRIVE_MOVE, GC_FLAG_COUNT, -1, 1, 20},
        {{10, 5, 30, 0}, GC_DRIVE_MOVE, GC_FLAG_COUNT, 3, 0, 21},
        {{10, 5, 30, 0}, GC_DRIVE_MOVE, GC_FLAG_COUNT, 3, 0.5f, 0},
    };
    // Phi standing at its target on type 3 still has its speed sent: a
    // speed too wide for the field is refused, 0 leaves phi alone.
    {
        // Phi already stands at 0, yet a speed of 1e7 is refused with argument 13.
        const float phi_fast[4] = {0, 0, 1e7f, 0};
        const float at_phi[4] = {10, 5, 0, 0};
        int32_t argument = -1, ier = -1;
        gcx_check_drive(at_phi, 0, 0, phi_fast, GC_DRIVE_MOVE, 0, &argument, nullptr, 0, &ier);
        EXPECT_EQ(argument, 13);
        EXPECT_EQ(ier, GC_OS_INVALID_PARAMETER);
    }
    for (const auto &c : cases) {
        int32_t argument = -1, ier = -1;
        char why[80];
        gcx_check_drive(c.target, c.nreadings, c.cvalue, speeds_one, c.mode, c.flags, &argument,
                        why, sizeof why, &ier);
        EXPECT_EQ(argument, c.argument) << why;
        EXPECT_EQ(ier, c.argument ? GC_OS_INVALID_PARAMETER : 0);
    }
    clear_sent();
    EXPECT_TRUE(sent_bytes().empty()) << "checks send nothing";
}

// The planned motion is the route the drive takes: chi never through a
// forbidden 180, omega no faster than 2-theta, the expected seconds from it.
TEST_F(DriveChecks, ThePlannedMotionIsTheRouteTheDriveTook) {
    // Chi is held within -90 to 90, so its path may not cross 180.
    const float low[5] = {-110, -57.5f, 0, -90, -58};
    const float high[5] = {110, 57.5f, 0, 90, 58};
    gcsetlimits(low, high);
    int32_t ier = -1;
    gcset_needupdate(0);
    set_angles(10, 5, 0, 80);
    // Chi goes from 80 to 280, which is -80. The short way crosses the forbidden 180, so chi
    // travels -160 through 0. Phi goes from 0 to 350 by -10. Omega's requested 20 is cut to
    // 2-theta's 10.
    const float target[4] = {30, 20, 350, 280};  // chi to -80: through 0, not 180
    const float speeds[4] = {10, 20, 5, 40};
    gcdrsc(target, 0, 0.0f, speeds, GC_DRIVE_MOVE, 0, &ier);
    ASSERT_EQ(ier, 0);
    float start[4], to[4], travel[4], speed[4], seconds = 0;
    int32_t mask = 0;
    gcx_planned_motion(start, to, travel, speed, &mask, &seconds);
    EXPECT_EQ(mask, 15);
    EXPECT_FLOAT_EQ(start[3], 80);
    EXPECT_FLOAT_EQ(to[3], 280);
    EXPECT_FLOAT_EQ(travel[0], 20);
    EXPECT_FLOAT_EQ(travel[2], -10) << "phi the shorter way";
    EXPECT_FLOAT_EQ(travel[3], -160) << "chi kept from 180";
    EXPECT_FLOAT_EQ(speed[1], 10) << "omega no faster than 2-theta";
    // The expected time is that of the longest move. Chi takes 160 / 40 = 4 seconds, against 2 for
    // 2-theta (20 at 10), 1.5 for omega (15 at 10) and 2 for phi (10 at 5).
    EXPECT_FLOAT_EQ(seconds, 4.0f);  // chi: 160 degrees at 40 per second
    // The command line for axis 4 carries chi's -160 travel.
    const Lines lines = sent_lines(17);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "A4 -160.000\r"), lines.end())
        << show(lines);
}

// Omega is shown within its limits. Phi, with limits 0 to 0, is shown from -180. Chi's low limit
// of 300 lies above its high limit of 60, so chi is an arc through 360, shown as 300 to 420.
TEST(Display, AnglesAreShownInTheWindowOfTheirLimits) {
    const float low[5] = {-110, -57.5f, 0, 300, -58};
    const float high[5] = {110, 57.5f, 0, 60, 58};
    gcsetlimits(low, high);
    float shown_low[4], shown_high[4];
    gcx_display_limits(shown_low, shown_high);
    EXPECT_FLOAT_EQ(shown_low[1], -57.5f);
    EXPECT_FLOAT_EQ(shown_high[1], 57.5f);
    EXPECT_FLOAT_EQ(shown_low[2], -180) << "phi unrestricted";
    EXPECT_FLOAT_EQ(shown_low[3], 300) << "an arc through 360";
    EXPECT_FLOAT_EQ(shown_high[3], 420);

    // Each angle is moved by whole turns into its window: 400 becomes 40, 350 becomes -10, 340
    // becomes -20, and chi's 30 becomes 390, inside 300 to 420.
    const float angles[4] = {400, 350, 340, 30};
    float shown[4];
    gcx_display_angles(angles, shown);
    EXPECT_FLOAT_EQ(shown[0], 40);
    EXPECT_FLOAT_EQ(shown[1], -10);
    EXPECT_FLOAT_EQ(shown[2], -20);
    EXPECT_FLOAT_EQ(shown[3], 390);
}

// The shutter and attenuator as the controller has them: another process
// opened the shutter, this one only asks.
TEST_F(Extensions, TheStatusWordsTellTheShutterAndAttenuatorLines) {
    // gcx_read_status takes both lines from the controller's status word. set_model then changes
    // the simulator the way another process would, setting outputs 3 and 4 and both status bits.
    set_angles(10, 5, 0, 0);
    open_link();
    float angles[4];
    int32_t words[2], shutter = -1, attenuator = -1, ier = -1;
    gcx_read_status(angles, words, &shutter, &attenuator, &ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(shutter, 0);
    EXPECT_EQ(attenuator, 0);
    set_model([](goniosim::Model &m) {
        m.outputs[3] = m.outputs[4] = true;
        m.status1 |= goniosim::kStatusShutterLine | goniosim::kStatusAttenuatorLine;
    });
    gcx_read_status(angles, words, &shutter, &attenuator, &ier);
    EXPECT_EQ(shutter, 1);
    EXPECT_EQ(attenuator, 1);
    EXPECT_EQ(words[0], goniosim::kStatusShutterLine | goniosim::kStatusAttenuatorLine);
    int32_t state = -1;
    float seconds = 0;
    // gcshut_status reports only what this process sent, which was nothing, so it stays 0 while
    // the controller line is set.
    gcshut_status(&state, &seconds);
    EXPECT_EQ(state, 0) << "what this process sent: nothing";
}

}  // namespace
