// SPDX-License-Identifier: LGPL-2.1-or-later
// The moves and scans of diffractometer command languages (mv, mvr, ct,
// ascan, dscan, the counted drive) against the simulated controller: where
// the circles go, what is counted, the scan data file as the field's
// readers (silx) read it, and a drive that ends away from its target.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/tool_fixture.h"

namespace {

// Runs Debian's Python on a program; "" when silx is not there.
std::string silx_read(const std::string &file) {
    static const char *program =
        "import sys, silx.io\n"
        "f = silx.io.open(sys.argv[1])\n"
        "for name in sorted(f.keys()):\n"
        "    title = f[name + '/title'][()]\n"
        "    print('scan', name, title.decode() if isinstance(title, bytes) else title)\n"
        "    m = f[name + '/measurement']\n"
        "    print('columns', ' '.join(m.keys()))\n"
        "    for k in m.keys():\n"
        "        print(k, ' '.join('%g' % v for v in m[k][()]))\n";
    const RunResult r = run_program({"/usr/bin/python3", "-c", program, file});
    return r.status == 0 ? r.out : "failed: " + r.err;
}

bool silx_present() {
    return run_program({"/usr/bin/python3", "-c", "import silx.io"}).status == 0;
}

class ToolScans : public ToolFixture {};

// mv and mvr move the circles they name and leave the others where they
// stand; a wrong pair is a wrong command line.
TEST_F(ToolScans, MovesByCircleName) {
    RunResult r = run(words("--sim --time-scale 0 update 10 20 30 0 mv omega 25 mvr phi -5 "
                            "2theta 2.5 angles"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "mv done in")) << r.out;
    EXPECT_TRUE(has(r.out, "2theta    12.500  omega    25.000  phi    25.000  chi     0.000")) << r.out;

    const std::pair<const char *, const char *> bad[] = {
        {"mv omega", "give each circle with its"},
        {"mv sideways 1", "must be a circle"},
        {"mv omega 1 omega 2", "omega given twice"},
        {"mv omega x", "'x' is not a number"},
        {"mvr omega 1 --speed 0", "above 0"},
    };
    for (const auto &[args, says] : bad) {
        SCOPED_TRACE(args);
        r = run(words(args));
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_TRUE(has(r.err, says)) << r.err;
    }
}

// ct counts where the circles stand, moving nothing; only a type 3
// goniometer counts.
TEST_F(ToolScans, CountWhereTheCirclesStand) {
    RunResult r = run(words("--json --sim --time-scale 0 update 10 20 30 0 ct 0.5 --shutter"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, R"("command":"ct","ok":true,"counts":)")) << r.out;
    EXPECT_GT(json_number(r.out, "counts"), 0) << r.out;
    EXPECT_TRUE(has(r.out, R"("seconds":0.5,"angles_deg":{"2theta":10,"omega":20,"phi":30,"chi":0})"))
        << r.out;
    r = run(words("--sim --type 2 update 10 20 30 0 ct 1"));
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "counting needs a type 3 goniometer")) << r.err;
}

// Two step scans into one scan data file: each point printed as it comes,
// a dscan back where it began, and silx reads both scans with their
// columns and values.
TEST_F(ToolScans, StepScansIntoADataFileThatSilxReads) {
    if (!silx_present()) GTEST_SKIP() << "python3-silx is not installed";
    const std::string file = home_ + "/sample.dat";
    const RunResult r = run(words("--sim --time-scale 0 update 20 10 0 0 ascan omega 10 12 4 0.2 "
                                  "--file " + file + " dscan phi -1 1 2 0.1 --file " + file +
                                  " angles"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "scan 1 into " + file + ": 5 points, 0.2 s each")) << r.out;
    EXPECT_TRUE(has(r.out, "   #    2theta     omega       phi       chi  Seconds     Counts")) << r.out;
    EXPECT_TRUE(has(r.out, "   2   20.0000   11.0000    0.0000    0.0000    0.200")) << r.out;
    EXPECT_TRUE(has(r.out, "back at the start: 2theta    20.000  omega    12.000  phi     0.000"))
        << r.out;

    const std::string text = file_text(file);
    EXPECT_TRUE(has(text, "\n#S 1  ascan omega 10 12 4 0.2\n")) << text;
    EXPECT_TRUE(has(text, "\n#L 2theta  omega  phi  chi  Seconds  Counts\n")) << text;

    const std::string read = silx_read(file);
    const char *const expect[] = {
        "scan 1.1 ascan omega 10 12 4 0.2",
        "columns 2theta omega phi chi Seconds Counts",
        "omega 10 10.5 11 11.5 12",
        "2theta 20 20 20 20 20",
        "Seconds 0.2 0.2 0.2 0.2 0.2",
        "scan 2.1 dscan phi -1 1 2 0.1",
        "phi -1 0 1",
        "omega 12 12 12",
    };
    for (const char *e : expect) EXPECT_TRUE(has(read, std::string(e) + "\n")) << e << "\n" << read;
    // The counts are the ones printed.
    const size_t counts = read.find("Counts ");
    ASSERT_NE(counts, std::string::npos) << read;
    const std::string first = read.substr(counts + 7, read.find(' ', counts + 7) - counts - 7);
    EXPECT_TRUE(has(r.out, "   0   20.0000   10.0000    0.0000    0.0000    0.200 " +
                               std::string(10 - first.size(), ' ') + first))
        << first << "\n" << r.out;
}

// A scan is checked whole against the limits before anything moves; Ctrl-C
// stops the scan and the motion, and the rows so far stay in the file.
TEST_F(ToolScans, ScanCheckedWholeAndStoppedByCtrlC) {
    const std::string file = home_ + "/s.dat";
    RunResult r = run(words("--sim --time-scale 0 update 0 10 0 0 ascan omega 10 70 6 0.1 --file " +
                            file + " angles"));
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "point 5 of 7 (2theta     0.000  omega    60.000")) << r.err;
    EXPECT_TRUE(has(r.err, "Attempt to drive into OMEGA positive collision limit")) << r.err;
    EXPECT_TRUE(has(r.err, "nothing moved")) << r.err;
    EXPECT_FALSE(has(file_text(file), "#S")) << file_text(file);

    // 1 degree a second, one point a degree: the signal comes after the
    // second point.
    RunOptions o;
    o.signal_on = "\n   1 ";
    r = run(words("--sim --time-scale 1 update 0 10 0 0 ascan omega 10 20 10 0.1 --speed 1 "
                  "--file " + file),
            o);
    EXPECT_EQ(r.status, 130) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "Interrupted by user (SIGINT)")) << r.err;
    const size_t stopped = r.err.find("stopped at ");
    ASSERT_NE(stopped, std::string::npos) << r.err;
    const double omega = std::atof(r.err.c_str() + r.err.find("omega", stopped) + 5);
    EXPECT_GE(omega, 11.0) << r.err;
    EXPECT_LT(omega, 20.0) << r.err;
    const std::string text = file_text(file);
    EXPECT_TRUE(has(text, "#C scan stopped at point")) << text;
    EXPECT_TRUE(has(text, "0 10 0 0 0.1 ")) << text;
}

// A counted drive's readings carry their angles (the middle of each
// reading's time), printed and in its scan data file.
TEST_F(ToolScans, CountedDriveReadingsCarryTheirAngles) {
    const std::string file = home_ + "/c.dat";
    const RunResult r = run(words("--sim --time-scale 10 update 0 0 0 0 drive 0 4 0 0 --speed 1 "
                                  "--count 4 --count-value 1 --file " + file));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "reading 1010 at omega 0.500")) << r.out;
    EXPECT_TRUE(has(r.out, "at omega 3.500")) << r.out;
    const std::string text = file_text(file);
    EXPECT_TRUE(has(text, "#S 1  drive 0 4 0 0 --count 4 --count-value 1\n")) << text;
    EXPECT_TRUE(has(text, "0 0.5 0 0 1 ")) << text;
    EXPECT_TRUE(has(text, "0 3.5 0 0 1 ")) << text;
}

// A drive that ends with a circle away from where the line sent it (a
// stalled circle, nothing in the status words) fails, naming the circle,
// its target and where it stands: drive, mv and a scan alike.
TEST_F(ToolScans, ADriveThatMissesItsTargetFails) {
    if (goniosim_program().empty()) GTEST_SKIP() << "goniosim not built";
    const std::string runs[] = {"drive 10 20 10 0", "mv omega 20",
                                "ascan omega 20 22 2 0.1 --file " + home_ + "/stall.dat"};
    for (const std::string &line : runs) {
        SCOPED_TRACE(line);
        GoniosimOnLink sim({"--time-scale", "0", "--stall"});
        ASSERT_TRUE(sim.ready());
        setenv("GONIOCTL_COM1", sim.link().c_str(), 1);
        const RunResult r = run(words("--json update 10 10 10 0 " + line));
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(has(r.out, "omega stands at 15.000, not at its target 20.000")) << r.out;
        EXPECT_TRUE(has(r.out, R"("circle":"omega","target_deg":20,"stands_deg":15)")) << r.out;
    }
}

}  // namespace
