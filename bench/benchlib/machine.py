# SPDX-License-Identifier: MIT
"""The processor, named as bench/results names its file, and the file
system a directory lies on."""
import os
import platform

X86_VENDORS = {"AuthenticAMD": "amd", "GenuineIntel": "intel", "HygonGenuine": "hygon",
               "CentaurHauls": "zhaoxin"}
ARM_IMPLEMENTERS = {"0x41": "arm", "0x46": "fujitsu", "0x48": "hisilicon", "0x4e": "nvidia",
                    "0x51": "qualcomm", "0x61": "apple", "0xc0": "ampere"}


def cpuinfo_field(text, key):
    """The first value of KEY in /proc/cpuinfo's TEXT, "" when none."""
    for line in text.splitlines():
        name, sep, value = line.partition(":")
        if sep and name.strip() == key:
            return value.strip()
    return ""


class Processor:
    def __init__(self, vendor, family, model, name):
        self.vendor, self.family, self.model, self.name = vendor, family, model, name

    @property
    def file_id(self):
        """VENDOR-FAMILY-MODEL, the name of its file in bench/results."""
        return "-".join(x or "unknown" for x in (self.vendor, self.family, self.model))

    def describe(self):
        return "%s (%s, family %s, model %s)" % (self.name or "unnamed", self.vendor,
                                                 self.family or "?", self.model or "?")


def identify(cpuinfo, arch, lscpu_name=""):
    """The Processor of /proc/cpuinfo's text on ARCH (uname -m): the vendor,
    then the family and model on x86-64, the implementer and part on
    AArch64."""
    if arch == "x86_64":
        vendor_id = cpuinfo_field(cpuinfo, "vendor_id")
        vendor = X86_VENDORS.get(vendor_id)
        if vendor is None:
            vendor = "zhaoxin" if "Shanghai" in vendor_id else \
                "".join(c for c in vendor_id if c.isalnum()).lower()
        return Processor(vendor, cpuinfo_field(cpuinfo, "cpu family"),
                         cpuinfo_field(cpuinfo, "model"), cpuinfo_field(cpuinfo, "model name"))
    if arch == "aarch64":
        implementer = cpuinfo_field(cpuinfo, "CPU implementer")
        return Processor(ARM_IMPLEMENTERS.get(implementer, "aarch64"), implementer,
                         cpuinfo_field(cpuinfo, "CPU part"), lscpu_name)
    return Processor(arch, "", "", "")


def this_processor():
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            text = f.read()
    except OSError:
        text = ""
    return identify(text, platform.machine())


def filesystem(path, mounts):
    """The type of the file system PATH lies on, from the lines of
    /proc/mounts: the mount point that is the longest prefix of PATH. The
    file system's magic (stat -f) cannot tell ext2, ext3 and ext4 apart."""
    path = os.path.realpath(path)
    best, kind = "", "unknown"
    for line in mounts.splitlines():
        fields = line.split()
        if len(fields) < 3:
            continue
        # Spaces and the like in a mount point are octal escapes.
        point = fields[1].encode().decode("unicode_escape")
        inside = path == point or path.startswith(point.rstrip("/") + "/")
        if inside and len(point) >= len(best):
            best, kind = point, fields[2]
    return kind


def filesystem_of(path):
    with open("/proc/mounts", encoding="utf-8") as f:
        return filesystem(path, f.read())


def usable_cpus():
    """The processors this process may run on, in order."""
    return sorted(os.sched_getaffinity(0))
