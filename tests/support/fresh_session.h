// SPDX-License-Identifier: LGPL-2.1-or-later
// Every test starts with the library as a fresh process would load it: the
// session and the hooks at their load values, no port open, and none of the
// environment variables the library reads set. The test programs' main
// (test_main.cpp) does this before each test, so that the tests of one
// program can share a process.
#pragma once

namespace testsupport {

void fresh_session();

}  // namespace testsupport
