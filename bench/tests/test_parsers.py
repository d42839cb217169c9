# SPDX-License-Identifier: MIT
"""Reading the figures out of other programs' reports."""
import json
import unittest

from benchlib import catalog, counts, floor, kernels, models, startup, stats
from benchlib.proc import BenchError

KERNEL_CSV = '''2027-01-03T04:00:00+00:00
Running kernel_bench
name,iterations,real_time,cpu_time,time_unit,bytes_per_second,items_per_second,label,error_occurred,error_message,"clock_hz","cycles_per_block","cycles_per_byte"
"mixed/avx2/manual_time_mean",3,2.1,2.1,ms,8e+09,,,,,3.7e+09,44.81,0.70012
"mixed/avx2/manual_time_median",3,2.1,2.1,ms,8e+09,,,,,3.7e+09,44.68,0.69812
"mixed/avx2.chain/manual_time_median",3,2.9,2.9,ms,6e+09,,,,,3.7e+09,45.04,0.70375
"spaces/copy/manual_time_median",3,0.2,0.2,ms,9e+10,,,,,3.7e+09,5.31,0.08296
"spaces/avx2/manual_time_stddev",3,0.01,0.01,ms,1e+07,,,,,1e+06,0.1,0.001
'''

MCA = """Iterations:        1000
Instructions:      76000
Total Cycles:      49343
Total uOps:        80000
"""


class Parsers(unittest.TestCase):
    def test_cachegrind(self):
        log = "==7== Cachegrind, a cache and branch-prediction profiler\n==7== \n==7== I   refs:      140,025\n"
        self.assertEqual(counts.parse_cachegrind(log), 140025)
        with self.assertRaises(BenchError):
            counts.parse_cachegrind("==7== error\n")
        log = "==7== D   refs:      5,000  (3,000 rd + 2,000 wr)\n==7== D1  misses:    1,234  (1,000 rd + 234 wr)\n"
        self.assertEqual(models.parse_d1_misses(log), 1234)

    def test_per_byte(self):
        self.assertEqual(counts.per_byte(1200140, 140, 1000000), 1.2)
        self.assertEqual([v[3] for v in counts.verdicts("x86", {"mixed": 1.2034, "spaces": 1.2015, "line": 1.1})],
                         ["met", "NOT met", "met"])

    def test_hyperfine(self):
        text = json.dumps({"results": [{"command": "tool", "median": 0.001, "times": [0.001, 0.002]},
                                       {"command": "cat", "median": 0.003, "times": [0.003]}]})
        self.assertEqual(startup.parse_hyperfine(text), {"tool": [1.0, 2.0], "cat": [3.0]})

    def test_kernel_bench(self):
        self.assertEqual(kernels.parse_csv(KERNEL_CSV), [("loop", "avx2", "mixed", "0.698"),
                                                         ("chain", "avx2", "mixed", "45.0"),
                                                         ("loop", "copy", "spaces", "0.083")])
        self.assertEqual(kernels.table(kernels.parse_csv(KERNEL_CSV), "loop")[1:],
                         ["avx2         0.698                  ", "copy                  0.083         "])
        with self.assertRaises(BenchError):
            kernels.parse_csv("no csv here\n")

    def test_system_calls(self):
        strace = ('execve("./task2b", ["./task2b"], 0x7ffd /* 3 vars */) = 0\n'
                  'arch_prctl(ARCH_SET_FS, 0x7f33defce558) = 0\n'
                  'read(3, "", 98304)                      = 0\n'
                  '[pid  4242] close(3)                   = 0\n'
                  'exit_group(0)                           = ?\n'
                  '+++ exited with 0 +++\n')
        self.assertEqual(floor.syscalls(strace), ["arch_prctl", "read", "close", "exit_group"])
        qemu = ("25352 set_tid_address(365072351232,0,0,0,365114401760,0) = 25352\n"
                "25352 read(3,0x21000,98304) = 4096\n25352 exit_group(0)\n")
        self.assertEqual(floor.syscalls(qemu), ["set_tid_address", "read", "exit_group"])

    def test_floor_figures(self):
        export = json.dumps({"results": [{"command": c, "times": [t / 1000 for t in ts]} for c, ts in (
            ("exit", [0.110, 0.108, 0.112]), ("floor", [0.123, 0.125, 0.121]), ("static", [0.197, 0.193, 0.201]),
            ("release", [0.510, 0.520, 0.500]), ("true", [0.440, 0.430, 0.450]))]})
        ms = {"empty": {c: stats.median(t) for c, t in startup.parse_hyperfine(export).items()}}
        got = dict(floor.figures(ms))
        self.assertEqual(got["start_ms.floor.empty"], "0.1230")
        # Medians, not means: 0.197 / 0.123, 0.510 / 0.440 and 0.123 / 0.110.
        self.assertEqual(got["start_static_floor.empty"], "1.602")
        self.assertEqual(got["start_release_true.empty"], "1.159")
        self.assertEqual(got["start_floor_exit.empty"], "1.118")
        # A program left out gives no ratio rather than a wrong one.
        self.assertNotIn("start_release_true.4k", dict(floor.figures({"4k": {"static": 0.2, "floor": 0.1}})))

    def test_kernel_list(self):
        listed = catalog.parse("# a comment\nword word any - 0 -\n"
                               "avx2 AVX2 x86 vpshufb 8 znver3,skylake\n"
                               "avx512 AVX-512 x86 vpcompressb 2 icelake-server,znver3,znver4\n"
                               "neon NEON arm tbx 8 cortex-a55\n")
        self.assertEqual(listed[1], catalog.Kernel("avx2", "AVX2", "x86", "vpshufb", 8, ("znver3", "skylake")))
        self.assertEqual(listed[0].shuffle, None)
        self.assertEqual(catalog.names(catalog.modelled(listed, "x86")), ["avx2", "avx512"])
        self.assertEqual(catalog.models_of(catalog.modelled(listed, "x86")),
                         ["znver3", "skylake", "icelake-server", "znver4"])
        self.assertEqual(catalog.displays(listed)["avx512"], "AVX-512")
        for bad in ("avx2 AVX2 x86 vpshufb 8\n", "avx2 AVX2 x86 vpshufb eight znver3\n"):
            with self.subTest(bad=bad), self.assertRaises(BenchError):
                catalog.parse(bad)

    def test_llvm_mca(self):
        # Two blocks a round of the region: 49.343 cycles a round.
        self.assertEqual(models.parse_mca(MCA, 76, 2), "24.67")
        self.assertIsNone(models.parse_mca(MCA, 75, 2), "an instruction of the region was not modelled")
        self.assertIsNone(models.parse_mca("error: invalid instruction\n", 76, 2))

    def test_function_range(self):
        nm = ("0000000000005600 0000000000000a31 t (anonymous namespace)::tidy_block_avx2<x>(a) [clone .cold]\n"
              "0000000000005000 b tidy_block_avx2<x>(\n"
              "0000000000006100 0000000000000b20 t (anonymous namespace)::tidy_block_avx2<x>(a)\n")
        self.assertEqual(models.function_range(nm, "tidy_block_avx2<x>("), ("0x0000000000006100", "0x0000000000000b20"))
        self.assertIsNone(models.function_range(nm, "tidy_block_neon<"))


if __name__ == "__main__":
    unittest.main()
