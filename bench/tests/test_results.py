# SPDX-License-Identifier: MIT
"""Setting figures against bench/results and recording them."""
import os
import tempfile
import unittest

from benchlib import results


class Results(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def write(self, name, text):
        path = os.path.join(self.dir.name, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def read(self, path):
        with open(path, encoding="utf-8") as f:
            return f.read()

    def test_compare(self):
        cpu = self.write("cpu.txt", "# a processor\na 1.00  # first run\nb 1.00\nc 1.00\nd 5  # not measured again\n"
                                    "a 9  # a second line of a name is not read\n")
        models = self.write("models.txt", "m 100  # a count\n")
        # +9% of a timing is the same, +11% worse; +2.5% of a count worse.
        figures = [("cpu", "a", "1.09"), ("cpu", "b", "1.11"), ("cpu", "c", "0.89"), ("model", "m", "102.5"),
                   ("cpu", "e", "3")]
        lines = results.compare(figures, cpu, models)
        verdicts = [(line.split()[0], line.split()[3]) for line in lines[1:] if len(line.split()) == 4]
        self.assertEqual(verdicts, [("a", "same"), ("b", "worse"), ("c", "better"), ("m", "worse"), ("e", "new")])
        self.assertEqual(lines[-1], "1 recorded figures were not measured in this run")
        none = results.compare(figures, os.path.join(self.dir.name, "none.txt"), models)
        self.assertTrue(none[1].endswith("new"))

    def test_record(self):
        cpu = self.write("cpu.txt", "# a processor\na 1.00  # first run\nd 5  # not measured again\na 2  # twice\n")
        figures = [("cpu", "a", "1.09"), ("model", "m", "7"), ("cpu", "e", "3")]
        results.record(figures, "cpu", cpu, "again")
        self.assertEqual(self.read(cpu), "# a processor\na 1.09  # again\nd 5  # not measured again\ne 3  # again\n")
        new = os.path.join(self.dir.name, "new.txt")
        results.record(figures, "model", new, "again", "# a new file")
        self.assertEqual(self.read(new), "# a new file\nm 7  # again\n")

    def test_classes(self):
        for name, cls in (("instr_per_byte.x86.mixed", "model"), ("startup_instr.static.empty", "model"),
                          ("mca_cycles_per_block.avx2.znver3", "model"), ("l1_miss_per_kib.32k8w.line", "model"),
                          ("tool_floor.mixed", "cpu"), ("execdir_us.static.disk", "cpu")):
            with self.subTest(name=name):
                self.assertEqual(results.class_of(name), cls)


if __name__ == "__main__":
    unittest.main()
