# SPDX-License-Identifier: MIT
"""The processor's name and the file system's type."""
import unittest

from benchlib import machine

ZEN5 = "processor\t: 0\nvendor_id\t: AuthenticAMD\ncpu family\t: 26\nmodel\t\t: 2\nmodel name\t: AMD EPYC\n" \
       "processor\t: 1\nvendor_id\t: AuthenticAMD\ncpu family\t: 26\nmodel\t\t: 3\n"
NEOVERSE = "processor\t: 0\nBogoMIPS\t: 50.00\nCPU implementer\t: 0x41\nCPU architecture: 8\nCPU part\t: 0xd0c\n"
MOUNTS = """/dev/vda1 / ext4 rw,relatime 0 0
tmpfs /dev/shm tmpfs rw,nosuid,nodev 0 0
/dev/vdb1 /work ext4 rw 0 0
/dev/vdc1 /srv/scratch\\040space xfs rw 0 0
"""


class Machine(unittest.TestCase):
    def test_processors(self):
        for text, arch, want in ((ZEN5, "x86_64", "amd-26-2"), (NEOVERSE, "aarch64", "arm-0x41-0xd0c"),
                                 ("vendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 143\n", "x86_64", "intel-6-143"),
                                 ("vendor_id\t:   Shanghai  \n", "x86_64", "zhaoxin-unknown-unknown"),
                                 ("", "riscv64", "riscv64-unknown-unknown")):
            with self.subTest(want=want):
                self.assertEqual(machine.identify(text, arch).file_id, want)
        self.assertEqual(machine.identify(ZEN5, "x86_64").describe(), "AMD EPYC (amd, family 26, model 2)")

    def test_filesystem(self):
        for path, want in (("/dev/shm/task2b-bench.x", "tmpfs"), ("/srv/wt/build", "ext4"), ("/", "ext4"),
                           ("/srv/scratch space/a", "xfs"), ("/srv/scratch", "ext4"), ("/dev/shmx", "ext4")):
            with self.subTest(path=path):
                self.assertEqual(machine.filesystem(path, MOUNTS), want)


if __name__ == "__main__":
    unittest.main()
