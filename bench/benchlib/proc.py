# SPDX-License-Identifier: MIT
"""Running programs: builds, timed runs, and the fixed environment of the
instruction counts."""
import os
import shutil
import subprocess
import sys
import time


class BenchError(Exception):
    """A measurement that cannot be trusted: the bench stops."""


def fail(message):
    raise BenchError(message)


def entry(main):
    """Runs a program's MAIN, a BenchError its one line of failure."""
    try:
        sys.exit(main())
    except BenchError as e:
        print("FAIL: %s" % e, file=sys.stderr)
        sys.exit(1)


def need(program, package):
    if shutil.which(program) is None:
        fail(f"{program} is needed: apt-get install {package}")


def run(args, cwd=None, stdin=None, stdout=subprocess.DEVNULL, env=None, check=True):
    """Runs ARGS, its standard error kept for the message if it fails."""
    done = subprocess.run(args, cwd=cwd, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE,
                          env=env, check=False)
    if check and done.returncode != 0:
        sys.stderr.write(done.stderr.decode(errors="replace"))
        fail(f"{' '.join(map(str, args))} exited {done.returncode}")
    return done


def output(args, cwd=None, env=None):
    """What ARGS prints, as text."""
    return run(args, cwd=cwd, stdout=subprocess.PIPE, env=env).stdout.decode()


def cmake_configure(root, build, options=(), log=None):
    """Configures BUILD from ROOT with OPTIONS, a release without tests;
    False, with the reason in LOG, when it cannot be configured."""
    configure = ["cmake", "-S", root, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                 "-DBUILD_TESTING=OFF", *options]
    os.makedirs(build, exist_ok=True)
    done = subprocess.run(configure, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
    if log:
        with open(log, "wb") as f:
            f.write(done.stdout)
    if done.returncode != 0:
        if log:
            return False
        sys.stderr.write(done.stdout.decode(errors="replace"))
        fail(f"cmake could not configure {build}")
    return True


def cmake_build(root, build, targets, options=(), log=None):
    """Configures BUILD and builds TARGETS; False when it cannot be
    configured and LOG is given."""
    if not cmake_configure(root, build, options, log):
        return False
    run(["cmake", "--build", build, "--target", *targets, "-j"])
    return True


def timed_ms(args, cwd, stdin=None, stdout=None):
    """The wall time of one run of ARGS in ms, the files named opened
    before the clock starts, as a shell's redirections are."""
    fin = open(stdin, "rb") if stdin else subprocess.DEVNULL
    fout = open(stdout, "wb") if stdout else subprocess.DEVNULL
    try:
        t0 = time.perf_counter()
        code = subprocess.call(args, cwd=cwd, stdin=fin, stdout=fout)
        t1 = time.perf_counter()
    finally:
        for f in (fin, fout):
            if f is not subprocess.DEVNULL:
                f.close()
    if code != 0:
        fail(f"{' '.join(map(str, args))} exited {code} in {cwd}")
    return (t1 - t0) * 1000


# What the instruction counters' programs see: the same few variables
# whoever runs them, so that the stack, and with it every count, starts at
# the same place whatever the caller's environment.
FIXED_ENV = {"PATH": "/usr/bin:/bin", "LC_ALL": "C"}


def fixed_env(args):
    """ARGS run through env -i with FIXED_ENV alone."""
    return ["env", "-i", *("%s=%s" % kv for kv in sorted(FIXED_ENV.items())), *args]


def run_dir(path, corpus=None, tool=None):
    """PATH made afresh as a directory to run the tool in: CORPUS copied
    in as its input_2b.txt and TOOL as ./task2b, when given, so that the
    program's path and its directory are the same whoever runs it."""
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    if corpus:
        shutil.copy(corpus, os.path.join(path, "input_2b.txt"))
    if tool:
        shutil.copy(tool, os.path.join(path, "task2b"))
    return path


def remove(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass
