#!/usr/bin/env python3
"""How soon a job with several copies replies after its last disc (run by hand, not by ctest).

Starts the daemon of a build in a throw-away sandbox on a free port (127.0.0.1 only) with a
reader and three CD writers, the simulator paced by PYXSIM_SPEEDUP so that one copy takes
about ten seconds, and writes one project of one file, in interleaved runs:

  baseline  1 copy on 1 writer ("burnSession" to its reply)
  measured  3 copies on 3 writers

and prints min/median/max of each and the ratio of the medians (goal <= 1.05: the job
replies when its last copy ends, not up to a poll interval later).

Usage: copies-bench.py BUILD-BIN-DIR [RUNS] [MB] [SPEEDUP]   (defaults: 5 runs, 6 MB, 3)
PYX_DAEMON=PATH runs another build's daemon with the simulator of BUILD-BIN-DIR (to measure
an earlier version beside this one).
"""
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

bindir = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else sys.exit(__doc__)
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
megabytes = int(sys.argv[3]) if len(sys.argv) > 3 else 6
speedup = sys.argv[4] if len(sys.argv) > 4 else "3"

root = tempfile.mkdtemp(prefix="pyx-copies-bench-")
env = dict(os.environ)
for name, sub in [("PyxserverConfig", "etc/config"), ("TOOLSDIR", "tools"), ("HTTPDIR", "http"),
                  ("LOGDIR", "log"), ("PROJECTSDIR", "projects"), ("SPOOLDIR", "spool"),
                  ("EXPORTDIR", "export"), ("JOBDIR", "jobs"), ("PYXSIM_DIR", "sim"),
                  ("pidFile", "Pyxserver.pid")]:
    env[name] = os.path.join(root, sub)
env["BINDIR"] = bindir
env["PYXSIM_SPEEDUP"] = speedup
for sub in ["etc", "spool", "log", "projects", "export", "http", "jobs", "sim", "tools"]:
    os.makedirs(os.path.join(root, sub), exist_ok=True)
os.chmod(os.path.join(root, "jobs"), 0o750)
os.symlink(os.path.join(bindir, "mkisofs-dummy"), os.path.join(root, "tools/mkisofs"))
with open(os.path.join(root, "export/data.bin"), "wb") as f:
    f.write(os.urandom(megabytes << 20))

probe = socket.socket()
probe.bind(("127.0.0.1", 0))
port = probe.getsockname()[1]
probe.close()
with open(env["PyxserverConfig"], "w") as f:
    f.write("simulation on\nportNo %d\nlogLevel 1\nverify off\n" % port)
with open(env["PyxserverConfig"] + "-root", "w") as f:
    f.write("user %s\ngroup %s\n" % (subprocess.check_output(["id", "-un"], text=True).strip(),
                                     subprocess.check_output(["id", "-gn"], text=True).strip()))


def pyxsim(*args):
    subprocess.run([os.path.join(bindir, "Pyxsim")] + list(args), env=env, check=True,
                   stdout=subprocess.DEVNULL)


pyxsim("reset")
pyxsim("add", "reader")
for i in (1, 2, 3):
    pyxsim("add", "cd-writer")
    pyxsim("autoload", str(i), "CD-R")

daemon_path = os.environ.get("PYX_DAEMON", os.path.join(bindir, "Pyxserver"))
daemon = subprocess.Popen([daemon_path, "--fg", "--stdout"], env=env,
                          stdout=open(os.path.join(root, "daemon.out"), "w"), stderr=subprocess.STDOUT)


class Client:
    def __init__(self):
        deadline = time.monotonic() + 30
        while True:
            try:
                self.s = socket.create_connection(("127.0.0.1", port))
                break
            except OSError:
                if time.monotonic() > deadline or daemon.poll() is not None:
                    raise SystemExit("no daemon; see " + root + "/daemon.out")
                time.sleep(0.1)
        self.f = self.s.makefile("rb")
        self.s.sendall(b"PyxP\n")
        self.reply()

    def reply(self):
        while True:
            line = self.f.readline().decode(errors="replace").rstrip("\n")
            if not line:
                raise SystemExit("connection closed; see " + root + "/daemon.out")
            if line.startswith("OK") or line.startswith("ERR"):
                return line

    def ask(self, line):
        self.s.sendall(line.encode() + b"\n")
        return self.reply()


def burn(copies, n):
    c = Client()
    assert c.ask("newSession copies%d" % n).startswith("OK")
    r = c.ask("linkFile data.bin data.bin")
    assert r == "OK file linked", r
    assert c.ask("setCloseCD").startswith("OK")
    assert c.ask("setCopies %d" % copies).startswith("OK")
    start = time.monotonic()
    r = c.ask("burnSession")
    took = time.monotonic() - start
    assert r == "OK cdrecord success", r
    c.s.close()
    return took


def summary(times):
    return "min %.2f / median %.2f / max %.2f s" % (min(times), statistics.median(times), max(times))


try:
    Client()
    burn(1, 0)  # the first run fills the caches
    one, three = [], []
    for n in range(runs):
        one.append(burn(1, 2 * n + 1))
        three.append(burn(3, 2 * n + 2))
    print("PYXSIM_SPEEDUP=%s, %d MB, %d interleaved runs each" % (speedup, megabytes, runs))
    print("1 copy on 1 writer (baseline): " + summary(one))
    print("3 copies on 3 writers:         " + summary(three))
    print("ratio of the medians %.3f (goal <= 1.05); min %.3f, max %.3f"
          % (statistics.median(three) / statistics.median(one), min(three) / min(one),
             max(three) / max(one)))
finally:
    daemon.terminate()
    daemon.wait()
    shutil.rmtree(root, ignore_errors=True)
