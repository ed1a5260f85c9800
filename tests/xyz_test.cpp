// SPDX-License-Identifier: LGPL-2.1-or-later
// Sample XYZ stage entry points: fixed answers whatever the link state.
#include <gtest/gtest.h>

#include <optional>

#include "base/session.h"
#include "gonioctl.h"
#include "support/link_fixture.h"

using namespace gonioctl;

// Runs every check twice, first with no port and then with a testsupport::OpenPort held in the
// optional, so each answer below must be the same whether the link is closed or open.
TEST(XyzTest, FixedAnswersWithLinkClosedOrOpen) {
    for (bool open : {false, true}) {
        std::optional<testsupport::OpenPort> port;
        if (open) port.emplace();
        float pos[3] = {1, 2, 3};
        int32_t ier = 5;
        // Each entry point returns 0 and reports its outcome through ier; presetting ier to 5 and
        // the positions to nonzero values shows that both are overwritten.
        EXPECT_EQ(::gcgetxyz(pos, &ier), 0);
        EXPECT_EQ(ier, -1);
        EXPECT_EQ(pos[0], 0.0f);
        EXPECT_EQ(pos[1], 0.0f);
        EXPECT_EQ(pos[2], 0.0f);

        float a[2] = {7, 7}, b[2] = {7, 7};
        ier = 5;
        EXPECT_EQ(::gcsetxyz(a, b, &ier), 0);
        EXPECT_EQ(ier, -1);
        ier = 5;
        EXPECT_EQ(::gcupdate_xyz(a, b, &ier), 0);
        EXPECT_EQ(ier, -1);
        ier = 5;
        EXPECT_EQ(::gcsetxyzlimits(a, b, &ier), 0);
        // gcsetxyzlimits is the one call here that gives ier 0, and it leaves a and b as given.
        EXPECT_EQ(ier, 0);  // success here, -1 elsewhere
        EXPECT_EQ(a[0], 7.0f);
        EXPECT_EQ(b[1], 7.0f);

        // Exactly six values, nothing beyond them.
        float lim[8] = {9, 9, 9, 9, 9, 9, 9, 9};
        // Passing lim + 3 as the second pointer makes the two three-value outputs adjacent, so a
        // seventh written value would change lim[6].
        EXPECT_EQ(::gcgetxyzlimits(lim, lim + 3), 0);
        for (int k = 0; k < 6; ++k) EXPECT_EQ(lim[k], 0.0f);
        EXPECT_EQ(lim[6], 9.0f);
    }
}

// With every pointer null, each call must still return 0.
TEST(XyzTest, NullPointersAreTolerated) {
    EXPECT_EQ(::gcgetxyz(nullptr, nullptr), 0);
    EXPECT_EQ(::gcsetxyz(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(::gcgetxyzlimits(nullptr, nullptr), 0);
    EXPECT_EQ(::gcsetxyzlimits(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(::gcupdate_xyz(nullptr, nullptr, nullptr), 0);
}
