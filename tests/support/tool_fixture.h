// SPDX-License-Identifier: LGPL-2.1-or-later
// The gonioctl tool run by a test as a user runs it, one process per run:
// a configuration file and a records folder of the test's own, nothing of
// the caller's environment that would change what the tool does.
//
//   class MyToolTest : public ToolFixture {};
//   TEST_F(MyToolTest, Something) {
//       const RunResult r = run({"--sim", "angles"});
//       EXPECT_EQ(r.status, 0) << r.err;
//   }
//
// shorten_timeouts(f) runs the tool on the tests' own build of the library
// from then on, with the library's time-outs and the tool's own waits
// shortened by f, for cases that wait on a controller that does not answer.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"

// The tool of this build; "" when it is not built.
inline std::string tool_program() {
#ifdef GONIOCTL_TOOL
    return ::access(GONIOCTL_TOOL, X_OK) == 0 ? GONIOCTL_TOOL : std::string();
#else
    return {};
#endif
}

inline std::vector<std::string> tool_argv(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {tool_program()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The words of a command line.
inline std::vector<std::string> words(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

inline bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

inline std::string file_text(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The number after "key": in a JSON document (the first one from `from`).
inline double json_number(const std::string &doc, const std::string &key, size_t from = 0) {
    const size_t at = doc.find("\"" + key + "\":", from);
    return at == std::string::npos ? -1e9 : std::atof(doc.c_str() + at + key.size() + 3);
}

class ToolFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        if (tool_program().empty()) GTEST_SKIP() << "the gonioctl tool is not built";
        for (const char *v : {"KORU$DBGLEVEL", "KORU_DBGLEVEL", "VESK$STAGE", "VESK_STAGE",
                              "GONIOCTL_COM1", "GONIOCTL_TEST_TIMEOUT_SCALE", "LD_LIBRARY_PATH"})
            unsetenv(v);
        setenv("TERM", "xterm", 1);
        char dir[] = "/tmp/gonioctl_toolXXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        home_ = dir;
        config_ = home_ + "/instrument.toml";
        setenv("GONIOCTL_CONFIG", config_.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", home_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("GONIOCTL_TEST_TIMEOUT_SCALE");
        unsetenv("LD_LIBRARY_PATH");
        if (!home_.empty()) std::filesystem::remove_all(home_);
    }
    RunResult run(const std::vector<std::string> &args, const RunOptions &o = {}) {
        return run_program(tool_argv(args), o);
    }
    void shorten_timeouts(double factor) {
#ifdef GONIOCTL_TESTLIB_DIR
        setenv("LD_LIBRARY_PATH", GONIOCTL_TESTLIB_DIR, 1);
        setenv("GONIOCTL_TEST_TIMEOUT_SCALE", std::to_string(factor).c_str(), 1);
#else
        (void)factor;
#endif
    }
    std::string home_, config_;
};
