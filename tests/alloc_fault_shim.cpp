// SPDX-License-Identifier: MIT
// Preloaded into the tool by a fault test, it stands in for every way of
// asking glibc for memory, and every one fails with ENOMEM, as under a
// memory limit that the process has reached. How many were asked for goes
// to the file named by TASK2B_FAULT_REPORT at exit, so that the test can
// tell the library was loaded and what the tool asked for.
//
// It forwards nothing, so it needs no way to reach the real allocator, and
// it allocates nothing itself. A test tool only; nothing else uses it.
#include <cerrno>
#include <cstddef>
#include <cstdio>

#include "fault_report.h"

namespace {

long long allocations = 0;

void *refuse() {
    ++allocations;
    errno = ENOMEM;
    return nullptr;
}

__attribute__((destructor)) void report() {
    char text[64];
    write_fault_report(text, std::snprintf(text, sizeof text,
                                           "allocations %lld\n", allocations));
}

} // namespace

// glibc's own parameter names are reserved identifiers.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {
void *malloc(size_t /*size*/) { return refuse(); }
void *calloc(size_t /*count*/, size_t /*size*/) { return refuse(); }
void *realloc(void * /*old*/, size_t /*size*/) { return refuse(); }
void *reallocarray(void * /*old*/, size_t /*count*/, size_t /*size*/) {
    return refuse();
}
void *aligned_alloc(size_t /*alignment*/, size_t /*size*/) { return refuse(); }
void *memalign(size_t /*alignment*/, size_t /*size*/) { return refuse(); }
void *valloc(size_t /*size*/) { return refuse(); }
void *pvalloc(size_t /*size*/) { return refuse(); }
int posix_memalign(void **out, size_t /*alignment*/, size_t /*size*/) {
    *out = refuse();
    return ENOMEM;
}
// Nothing was ever given out, so nothing can come back.
void free(void * /*block*/) {}
}
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
