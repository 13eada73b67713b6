// FUZZ_CHECK for the fuzz targets: a failed check prints the condition with its place and aborts,
// which libFuzzer records as a finding together with the input that caused it.
#ifndef LOGWELL_FUZZ_FUZZCHECK_H
#define LOGWELL_FUZZ_FUZZCHECK_H

#include <stdio.h>
#include <stdlib.h>

#define FUZZ_CHECK(condition)                                                             \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            abort();                                                                      \
        }                                                                                 \
    } while (false)

#endif
