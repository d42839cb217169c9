// SPDX-License-Identifier: MIT
// Included ahead of every source of the static build on musl. libstdc++'s
// headers, made for glibc, ask this of the C library; musl is not glibc.
#ifndef TASK2B_GLIBC_PREREQ_H
#define TASK2B_GLIBC_PREREQ_H
#define __GLIBC_PREREQ(major, minor) 0
#endif
