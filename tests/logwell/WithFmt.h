// Included first by the helper's tests: {fmt} compiled in header-only where it is installed, so
// that the `{}` forms are tested as a program that includes it before the helper gets them.
// CLIENT_TEST_WITH_FMT tells the tests whether it is there.
#ifndef LOGWELL_TESTS_LOGWELL_WITHFMT_H
#define LOGWELL_TESTS_LOGWELL_WITHFMT_H

#if __has_include(<fmt/format.h>)
#define FMT_HEADER_ONLY 1
#include <fmt/format.h>
#define CLIENT_TEST_WITH_FMT 1
#endif

#endif
