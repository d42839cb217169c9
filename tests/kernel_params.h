// SPDX-License-Identifier: MIT
// The parameters of the tests run once per kernel: every kernel this
// processor runs, each test named after its kernel.
#ifndef TASK2B_TESTS_KERNEL_PARAMS_H
#define TASK2B_TESTS_KERNEL_PARAMS_H

#include <gtest/gtest.h>

#include <string>

#include "task2b.h"

inline auto every_kernel() {
    return testing::ValuesIn(tidy_kernels_available().begin(),
                             tidy_kernels_available().end());
}

inline std::string
kernel_test_name(const testing::TestParamInfo<tidy_kernel> &info) {
    return tidy_kernel_name(info.param);
}

#endif
