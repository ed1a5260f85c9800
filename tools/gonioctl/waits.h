// SPDX-License-Identifier: LGPL-2.1-or-later
// The tool's own waits (notices, margins, answers from other runs), apart
// from the library's. The tests' own build of the library shortens the
// library's time-outs by a factor, and offers gcx_test_timeout_scale so that
// the tool can shorten its own by the same factor; the installed library
// has no such entry point and the factor is 1.
#pragma once

namespace gonioctl::cli {

// The factor, 0 to 1 (1 with the installed library).
double test_timeout_scale();
// seconds, shortened by that factor.
double scaled(double seconds);

}  // namespace gonioctl::cli
