// SPDX-License-Identifier: MIT
// GoogleTest checks shared by the tests that run the built tool; kept apart
// from tool_runner.h, which does not depend on GoogleTest.
#ifndef TASK2B_TESTS_TOOL_EXPECT_H
#define TASK2B_TESTS_TOOL_EXPECT_H

#include <gtest/gtest.h>

#include <cstdint>

#include "streams.h"
#include "tool_runner.h"

// A run that did its job: status 0 and nothing printed.
inline void expect_succeeded(const tool_result &result) {
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.stdout_text, "");
}

// The one way the tool reports that it could not do its job.
inline void expect_failed(const tool_result &result) {
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.stdout_text, "Error\n");
}

// A FIFO reader saw `bytes` bytes, each the one it expected.
inline void expect_stream(const stream_check &check, std::uint64_t bytes) {
    EXPECT_EQ(check.bytes, bytes);
    EXPECT_FALSE(check.first_difference)
        << "differs at byte " << check.first_difference.value_or(0);
}

#endif
