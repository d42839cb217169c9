// SPDX-License-Identifier: MIT
// A comparison point for the start, not part of the tool: a program that
// only calls exit_group, with no C library, so that its time is what the
// kernel takes to start and end a static program.
#include "floor_sys.h"

extern "C" [[noreturn]] void floor_main(long * /*sp*/) {
    floor_sys::exit_group(0);
}
