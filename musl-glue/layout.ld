/* SPDX-License-Identifier: MIT
 * Linked into the static build on musl alone, as an addition to the
 * linker's own script: where two kinds of section go, so that an empty
 * run touches as few pages as it can, each page a fault.
 *
 * Read-only data goes into the first segment, with the program's headers,
 * not into a segment of its own after the code: the start-up reads the
 * headers, and the kernel maps the pages around that one with it, the
 * file's names and musl's constants among them. The segment stays
 * read-only, not executable.
 *
 * The tool's zeroed storage, its page-aligned buffers, goes after the rest
 * of .bss, in a section of its own. .bss then needs no page alignment, and
 * the start files' and musl's small variables lie in the page that ends
 * the initialised data, which the kernel writes as it loads the program
 * (it zeroes that page past the data). Before, they filled a page of their
 * own at each end of the buffers, and every run faulted on both. */
SECTIONS
{
  .task2b.rodata : { *(.rodata .rodata.* .gnu.linkonce.r.*) }
}
INSERT AFTER .rela.plt;

SECTIONS
{
  .task2b.bss (NOLOAD) : { *task2b.cpp.o(.bss .bss.* COMMON) }
}
INSERT AFTER .bss;
