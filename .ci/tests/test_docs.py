# SPDX-License-Identifier: MIT
"""The documentation checks' own code: .ci/docs.py and the verdicts of
.ci/install_orders.py. Run: python3 -m unittest discover -s .ci/tests"""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import docs  # noqa: E402
import install_orders  # noqa: E402

PAGE = """# Title

## Install

Text with `inline code` and a [link](other.md#part).

```sh
cmake --install build/install
```

```
$ plain example
```

```sh
cmake -P build/install/uninstall.cmake
```

## Next

```sh
echo next
```
"""


class Blocks(unittest.TestCase):
    def test_kinds_sections_and_lines(self):
        found = docs.blocks(PAGE)
        self.assertEqual([(b.kind, b.section, b.line) for b in found],
                         [("sh", "Install", 7), ("plain", "Install", 11), ("sh", "Install", 15), ("sh", "Next", 21)])
        self.assertEqual(found[2].text, "cmake -P build/install/uninstall.cmake\n")

    def test_removal_is_the_next_sh_block_not_the_plain_one(self):
        self.assertEqual(docs.block_after(PAGE, r"cmake --install").lines, ["cmake -P build/install/uninstall.cmake"])
        self.assertEqual(docs.block_after(PAGE, r"uninstall").lines, ["echo next"])

    def test_nothing_found_is_an_error(self):
        with self.assertRaises(LookupError):
            docs.block_matching(PAGE, r"apt-get")
        with self.assertRaises(LookupError):
            docs.block_after(PAGE, r"echo next")
        with self.assertRaises(ValueError):
            docs.blocks("```sh\nunclosed\n")

    def test_section_block(self):
        self.assertEqual(docs.section_block(PAGE, "Install", "plain").lines, ["$ plain example"])
        with self.assertRaises(LookupError):
            docs.section_block(PAGE, "Next", "plain")

    def test_split(self):
        fenced, prose = docs.split(PAGE)
        self.assertIn("echo next", fenced)
        self.assertNotIn("echo next", prose)
        self.assertIn("## Next", prose)


class Names(unittest.TestCase):
    LISTED = ["ToolErrors/FilesCases.RunAsExpected/InputIsDirectory", "Rerun.UnchangedOutputIsOnlyTouched",
              "IoFaults/PartialIo.StillGivesTheWholeResult/OneByteAWrite", "fuzz_corpus_replay"]

    def test_test_names_are_found_and_files_are_not(self):
        text = ("`ToolErrors.InputIsDirectory`, `IoFaults/PartialIo.StillGivesTheWholeResult/*`, "
                "`README.md`, `task2b.cpp`, `tests/model.h`, `Kernels/Transform.*`")
        self.assertEqual(docs.test_names(text), ["IoFaults/PartialIo.StillGivesTheWholeResult/*",
                                                 "Kernels/Transform.*", "ToolErrors.InputIsDirectory"])

    def test_stale_names_and_empty_patterns_are_missing(self):
        named = ["ToolErrors.InputIsDirectory", "ToolErrors/FilesCases.RunAsExpected/InputIsDirectory",
                 "IoFaults/PartialIo.StillGivesTheWholeResult/*", "Kernels/Transform.*", "Rerun.*"]
        self.assertEqual(docs.missing_tests(named, self.LISTED), ["ToolErrors.InputIsDirectory", "Kernels/Transform.*"])

    def test_paths(self):
        text = ("`musl/close.cpp` `musl-glue/close.cpp` `share/doc/task2b/copyright` `build/release/task2b` "
                "`bench/results/VENDOR-FAMILY-MODEL.txt` `60-package.sh` `cmake/*.cmake` [b](building.md) "
                "[r](../README.md) [web](https://example.org/x)")
        tops = {"musl-glue", "bench", "cmake", "build", "doc", "README.md"}
        self.assertEqual([p for _, p in docs.paths(text, tops, "doc")],
                         ["doc/building.md", "README.md", "musl/close.cpp", "musl-glue/close.cpp",
                          ".ci/checks/60-package.sh"])


def snap(**files):
    return {"/p/" + k: v for k, v in files.items()}


class Verdicts(unittest.TestCase):
    """The ledger of install_orders: which install wrote a file last, and
    what a removal may do."""

    def setUp(self):
        self.start = snap(bin="dir")
        self.ledger = install_orders.Ledger(self.start)
        self.source = snap(bin="dir", tool="S", man="S1", doc="S2")
        self.ledger.installed("source", self.start, self.source)

    def test_a_removal_that_takes_its_own_and_its_directories_passes(self):
        self.assertEqual(self.ledger.removed("source", self.source, snap(bin="dir"), 0, ""), [])

    def test_a_removal_that_leaves_a_file_or_a_directory_there_before_goes(self):
        self.assertEqual(self.ledger.removed("source", self.source, snap(bin="dir", doc="S2"), 0, ""),
                         ["-source left /p/doc"])
        self.assertEqual(self.ledger.removed("source", self.source, snap(), 0, ""),
                         ["-source removed or changed /p/bin, which was there before any install"])

    def test_a_later_install_over_it_excuses_a_named_refusal_only(self):
        over = snap(bin="dir", tool="A", man="A1", doc="S2")
        self.ledger.installed("archive", self.source, over)
        self.assertEqual(self.ledger.removed("source", over, over, 1, "replaced /p/tool"), [])
        self.assertEqual(self.ledger.removed("source", over, over, 2, ""),
                         ["-source removed nothing without naming a file: /p/man, /p/tool"])
        # Taking the archive's tool, as 1.7.1's removal by the list did.
        self.assertEqual(self.ledger.removed("source", over, snap(bin="dir", man="A1"), 0, ""),
                         ["-source removed or changed /p/tool, which is archive's"])

    def test_a_refusal_with_every_file_its_own_fails(self):
        self.assertEqual(self.ledger.removed("source", self.source, self.source, 1, "/p/tool"),
                         ["-source failed (status 1) though every file of its install was its own"])

    def test_an_install_that_writes_nothing_fails(self):
        with self.assertRaises(install_orders.Failure):
            self.ledger.installed("again", self.source, self.source)


class Workflows(unittest.TestCase):
    def test_made_workflows_are_not_run_again(self):
        text = "sudo apt-get install rpm\ncmake --workflow --preset package\ncmake --workflow --preset package-rpm\n"
        out = install_orders.make_lines(text, {"package"}).splitlines()
        self.assertEqual(out[0], "sudo apt-get install rpm")
        self.assertTrue(out[1].startswith("echo "))
        self.assertEqual(out[2], "cmake --workflow --preset package-rpm")

    def test_array(self):
        self.assertEqual(install_orders.array_tasks(["--array=1-3", "--wrap=cd x && task2b"]), (1, 3, "cd x && task2b"))
        with self.assertRaises(SystemExit):
            install_orders.array_tasks(["--wrap=x"])


if __name__ == "__main__":
    unittest.main()
