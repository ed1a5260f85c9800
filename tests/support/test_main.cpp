// SPDX-License-Identifier: LGPL-2.1-or-later
// The main of every test program: GoogleTest's, with a fresh library session
// before each test.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/session.h"
#include "support/fresh_session.h"
#include "transport/port.h"

namespace testsupport {

void fresh_session() {
    if (gonioctl::link_open()) gonioctl::close_port();
    gonioctl::g_session = gonioctl::Session{};
    gonioctl::g_hooks = gonioctl::Hooks{};
    for (const char *name : {"KORU$DBGLEVEL", "KORU_DBGLEVEL", "VESK$STAGE", "VESK_STAGE",
                             "GONIOCTL_COM1", "GONIOCTL_COM2", "GONIOCTL_COM3", "GONIOCTL_COM4"}) {
        ::unsetenv(name);
    }
}

}  // namespace testsupport

namespace {

class FreshSession : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override { testsupport::fresh_session(); }
};

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshSession);
    return RUN_ALL_TESTS();
}
