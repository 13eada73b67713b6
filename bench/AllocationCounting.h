// Allocation counting for the benchmark programs: this program's own malloc, calloc, realloc and
// aligned allocations count every allocation made by a thread that has switched counting on, and
// pass on to the C library. A program that links this file and exports its symbols (-rdynamic)
// counts the allocations of a library it loads too. Each thread counts for itself.
#ifndef OX_BENCH_ALLOCATIONCOUNTING_H
#define OX_BENCH_ALLOCATIONCOUNTING_H

#include <stdint.h>

namespace bench {

// Switches counting on or off for the calling thread.
void CountAllocations(bool on);
// Allocations the calling thread made while its counting was on.
uint64_t CountedAllocations();

}  // namespace bench

#endif
