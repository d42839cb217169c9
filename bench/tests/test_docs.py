# SPDX-License-Identifier: MIT
"""The documents' generated blocks and inline figures."""
import contextlib
import io
import os
import tempfile
import unittest

from benchlib import docs

ZEN = """# AMD family 25 model 17: Zen 4 (AMD EPYC, shared); the tool runs its avx512 kernel here.
tool_floor.mixed 1.07  # bench/run.sh --record 2026-12-20, version 1.6.1 (8ee5899)
tool_floor.spaces 1.17  # bench/run.sh --record 2026-12-20, version 1.6.1 (8ee5899)
tool_cat.mixed 1.06  # bench/run.sh --record 2026-12-20, version 1.6.1
tool_cat.spaces 0.77  # bench/run.sh --record 2026-12-20, version 1.6.1
tool_tr.mixed 0.190  # bench/run.sh --record 2026-12-20, version 1.6.1
tool_tr.spaces 0.145  # bench/run.sh --record 2026-12-20, version 1.6.1
kernel_cpb.avx512.mixed 0.391  # bench/run.sh --record 2026-12-20, version 1.6.1
kernel_cpb.avx512.spaces 0.316  # bench/run.sh --record 2026-12-20, version 1.6.1
kernel_cpb.avx2.mixed 0.698  # bench/run.sh --record 2026-12-20, version 1.6.1
kernel_cpb.avx2.spaces 0.465  # bench/run.sh --record 2026-12-20, version 1.6.1
peak_kib.large 1536  # bench/run.sh --record 2026-12-20, version 1.6.1
peak_kib.line 2200  # bench/run.sh --runs 11 2026-12-19, version 1.6.0
tool_stdio.mixed 0.071  # bench/run.sh --runs 11 2026-12-19, version 1.6.0
"""
KERNELS = "avx512 AVX-512 x86 vpcompressb 2 icelake-server,znver4\nneon NEON arm tbx 8 cortex-a72,cortex-a55\n"
MODELS = "instr_per_byte.x86.mixed 1.191  # a count\ninstr_per_byte.arm.line 1.421  # a count\n"
DOC = """# Performance

<!-- begin generated: summary -->
old table
<!-- end generated -->

x86-64 takes <!-- fig models instr_per_byte.x86.mixed -->1.19<!-- /fig --> instructions a byte.
"""


class Docs(unittest.TestCase):
    def setUp(self):
        d = tempfile.TemporaryDirectory()
        self.addCleanup(d.cleanup)
        self.dir = d.name
        os.mkdir(os.path.join(self.dir, "results"))
        self.put("results/amd-25-17.txt", ZEN)
        self.put("results/models.txt", MODELS)
        self.put("results/kernels.txt", KERNELS)
        self.files = docs.load_results(os.path.join(self.dir, "results"))

    def put(self, name, text):
        with open(os.path.join(self.dir, name), "w", encoding="utf-8") as f:
            f.write(text)
        return os.path.join(self.dir, name)

    def main(self, *args):
        err = io.StringIO()
        with contextlib.redirect_stderr(err), contextlib.redirect_stdout(io.StringIO()):
            code = docs.main(["--results", os.path.join(self.dir, "results"), *args])
        return code, err.getvalue()

    def test_summary_of_the_latest_version_alone(self):
        row = docs.render_summary(self.files)[2]
        self.assertEqual(row, "| AMD Zen 4 (family 25, model 17) | 1.6.1, AVX-512 | 1.07 / 1.17 | 1.06 / 0.77 | - / - "
                              "| 0.19 / 0.15 | 0.39 / 0.32 (AVX2: 0.70 / 0.47) | 1.5 MiB | - |")

    def test_summary_gives_the_static_start_where_recorded(self):
        files = dict(self.files)
        files["amd-25-17"] += ("direct_ms.static.empty 0.450  # version 1.6.1\n"
                               "direct_ms.dynamic.empty 1.016  # version 1.6.1\n")
        self.assertTrue(docs.render_summary(files)[2].endswith("| 1.5 MiB | 0.45 / 1.02 |"))

    def test_the_start_over_its_floor(self):
        files = dict(self.files)
        files["amd-25-17"] += "".join("%s  # version 1.6.1\n" % line for line in (
            "direct_ms.static.empty 0.450", "direct_ms.dynamic.empty 1.016",
            "start_ms.exit.empty 0.1084", "start_ms.floor.empty 0.1230", "start_ms.static.empty 0.2005",
            "start_ms.release.empty 0.5100", "start_ms.true.empty 0.4400", "start_static_floor.empty 1.630",
            "start_release_true.empty 1.159", "execdir_static_baseline.unchanged.tmpfs 0.835"))
        self.assertTrue(docs.render_summary(files)[2].endswith("| 1.5 MiB | 0.45 / 1.02; 1.63 / 1.16 |"))
        self.assertEqual(docs.render_floor(files)[2:], [
            "| AMD Zen 4 (family 25, model 17) | 1.6.1 | empty | 0.108 | 0.123 | 0.201 | 0.510 | 0.440 | 1.63 | 1.16 |"])
        # Only the file system and the builds recorded against a baseline.
        self.assertEqual(docs.render_execdir(files)[2:], ["| AMD Zen 4 (family 25, model 17) | 1.6.1 | tmpfs | 0.84 | - |"])

    def test_blocks_counts_and_models(self):
        files = {"amd-26-2": "# AMD family 26 model 2: Zen 5 (AMD EPYC)\n"
                             "io_block_ms.tool.mixed.64k 221.0\nio_block_ms.floor.mixed.64k 191.9\n"
                             "io_block_ms.tool.spaces.64k 79.0\nio_block_ms.floor.spaces.64k 65.0\n",
                 "models": MODELS + "mca_cycles_per_block.neon.cortex-a55 88.75\nmca_instructions.neon 86.25\n"
                                    "mca_latency_per_block.neon.cortex-a55 97.50\n",
                 "kernels": KERNELS}
        # 79.0 / 65.0 is 1.2154: to two decimals 1.22.
        self.assertEqual(docs.render_blocks(files)[2], "| 64 KiB | 221.0 | 191.9 | 1.15 | 79.0 | 65.0 | 1.22 |")
        counts = docs.render_counts(files)
        self.assertIn("| instructions a byte, x86-64 (AVX2, cachegrind) | 1.191, -, - |", counts)
        self.assertIn("| instructions a byte, AArch64 (NEON, qemu-user) | -, -, 1.421 |", counts)
        self.assertEqual(docs.render_models(files)[2:], ["| NEON (86.25) | cortex-a55 88.75 / 97.50 |"])

    def test_write_then_check(self):
        doc = self.put("doc.md", DOC)
        self.assertEqual(self.main("--check", doc), (1, "%s: stale block summary (line 3)\n" % doc))
        self.assertEqual(self.main("--write", doc)[0], 0)
        self.assertEqual(self.main("--check", doc), (0, ""))
        with open(doc, encoding="utf-8") as f:
            text = f.read()
        self.assertNotIn("old table", text)
        self.assertIn("| 1.6.1, AVX-512 |", text)
        self.assertTrue(text.endswith("instructions a byte.\n"))

    def test_a_stale_inline_figure(self):
        doc = self.put("doc.md", "a <!-- fig models instr_per_byte.arm.line -->1.43<!-- /fig --> b\n")
        code, err = self.main("--check", doc)
        self.assertEqual(code, 1)
        self.assertIn("stale figure models instr_per_byte.arm.line (line 1): 1.43, recorded 1.421", err)
        self.main("--write", doc)
        with open(doc, encoding="utf-8") as f:
            self.assertEqual(f.read(), "a <!-- fig models instr_per_byte.arm.line -->1.42<!-- /fig --> b\n")

    def test_inline_values(self):
        for shown, ok in (("1.191", True), ("1.19", True), ("1.2", True), ("1", True), ("1.18", False),
                          ("1.1910", False), ("about 1.19", False)):
            with self.subTest(shown=shown):
                self.assertEqual(docs.inline_matches(shown, "1.191"), ok)

    def test_nothing_to_check(self):
        self.assertEqual(self.main("--check", self.put("plain.md", "# no markers\n")), (0, ""))

    def test_errors(self):
        for text, why in (("<!-- begin generated: nosuch -->\n<!-- end generated -->\n", "no generated block nosuch"),
                          ("<!-- begin generated: summary -->\n", "has no <!-- end generated -->"),
                          ("<!-- fig zen9 a.b -->1<!-- /fig -->\n", "no bench/results/zen9.txt"),
                          ("<!-- fig models nosuch -->1<!-- /fig -->\n", "records no nosuch")):
            with self.subTest(why=why):
                code, err = self.main("--check", self.put("bad.md", text))
                self.assertEqual(code, 1)
                self.assertIn(why, err)


if __name__ == "__main__":
    unittest.main()
