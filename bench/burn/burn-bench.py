#!/usr/bin/env python3
"""Benchmarks of the burn job against the drive simulator (run by hand, not by ctest).

Starts the daemon of a build in a throw-away sandbox on a free port (127.0.0.1 only),
with PYXSIM_SPEEDUP=0 (the simulator does not wait), a reader and three CD writers, and
a project of a few thousand files in its export folder, linked into each project. It
measures, each beside its baseline in the same run:

  1. on the fly: "burnSession" to its reply, against the same mkisofs | cdrecord-dummy
     pipeline run from a shell on the same tree; and the daemon's resident memory while
     it streams (sampled every 50 ms);
  2. 3 copies on 3 writers against 1 copy on 1 writer;
  3. the time from "burnSession" to the first "percentDone" or "Track" hint;
  4. another client's upload rate while a disc is written on the fly, against the same
     upload with no job running.

Usage: burn-bench.py BUILD-BIN-DIR [MB] [FILES]   (defaults: 600 MB, 3000 files)
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

bindir = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else sys.exit(__doc__)
total_mb = int(sys.argv[2]) if len(sys.argv) > 2 else 600
files = int(sys.argv[3]) if len(sys.argv) > 3 else 3000

root = tempfile.mkdtemp(prefix="pyx-burn-bench-")
env = dict(os.environ)
for name, sub in [("PyxserverConfig", "etc/config"), ("TOOLSDIR", "tools"), ("HTTPDIR", "http"),
                  ("LOGDIR", "log"), ("PROJECTSDIR", "projects"), ("SPOOLDIR", "spool"),
                  ("EXPORTDIR", "export"), ("PYXSIM_DIR", "sim"), ("pidFile", "Pyxserver.pid")]:
    env[name] = os.path.join(root, sub)
env["BINDIR"] = bindir
env["PYXSIM_SPEEDUP"] = "0"
for sub in ["etc", "spool", "log", "projects", "export/tree", "http", "sim", "tools"]:
    os.makedirs(os.path.join(root, sub), exist_ok=True)
os.symlink(os.path.join(bindir, "mkisofs-dummy"), os.path.join(root, "tools/mkisofs"))

probe = socket.socket()
probe.bind(("127.0.0.1", 0))
port = probe.getsockname()[1]
probe.close()
with open(env["PyxserverConfig"], "w") as f:
    f.write("simulation on\nportNo %d\nlogLevel 2\nmaxMBytesPerSession 4000\nmaxMBytesInSpoolDir 8000\n"
            "maxOpenConnections 20\n" % port)
with open(env["PyxserverConfig"] + "-root", "w") as f:
    f.write("user %s\ngroup %s\n" % (subprocess.check_output(["id", "-un"], text=True).strip(),
                                     subprocess.check_output(["id", "-gn"], text=True).strip()))


def pyxsim(*args):
    subprocess.run([os.path.join(bindir, "Pyxsim")] + list(args), env=env, check=True, stdout=subprocess.DEVNULL)


pyxsim("reset")
pyxsim("add", "reader")
for i in (1, 2, 3):
    pyxsim("add", "cd-writer")
    pyxsim("autoload", str(i), "CD-R")

# The tree: files of random sizes around the mean, total_mb in all.
tree = os.path.join(root, "export/tree")
mean = total_mb * 1048576 // files
seed = os.urandom(1 << 20)
for i in range(files):
    d = os.path.join(tree, "d%02d" % (i % 50))
    os.makedirs(d, exist_ok=True)
    size = mean // 2 + (i * 7919) % mean
    with open(os.path.join(d, "f%05d.bin" % i), "wb") as f:
        while size > 0:
            f.write(seed[: min(size, len(seed))])
            size -= len(seed)
names = sorted(os.path.relpath(os.path.join(dp, fn), tree) for dp, _, fns in os.walk(tree) for fn in fns)
subprocess.run("cat $(find %s -type f) > /dev/null" % tree, shell=True)

daemon = subprocess.Popen([os.path.join(bindir, "Pyxserver"), "--fg", "--stdout"], env=env,
                          stdout=open(os.path.join(root, "daemon.out"), "w"), stderr=subprocess.STDOUT)


class Client:
    def __init__(self):
        for _ in range(300):
            try:
                self.s = socket.create_connection(("127.0.0.1", port))
                break
            except OSError:
                time.sleep(0.1)
        self.f = self.s.makefile("rb")
        self.s.sendall(b"PyxP\n")
        self.reply()

    def reply(self, on_line=None):
        while True:
            line = self.f.readline().decode(errors="replace").rstrip("\n")
            if not line:
                raise SystemExit("connection closed; see " + root + "/daemon.out")
            if on_line:
                on_line(line)
            if line.startswith("OK") or line.startswith("ERR"):
                return line

    def ask(self, line, data=b"", on_line=None):
        self.s.sendall(line.encode() + b"\n" + data)
        return self.reply(on_line)

    def project(self, name, copies=1):
        assert self.ask("newSession " + name).startswith("OK")
        for n in names:
            r = self.ask("linkFile tree/%s %s" % (n, n))
            assert r == "OK file linked", r
        assert self.ask("setRockRidge").startswith("OK")
        assert self.ask("setCloseCD").startswith("OK")
        if copies > 1:
            assert self.ask("setCopies %d" % copies).startswith("OK")


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def burn(name, copies=1):
    c = Client()
    c.project(name, copies)
    first = []
    samples = []
    done = threading.Event()

    def sample():
        while not done.is_set():
            samples.append(rss_kb(daemon.pid))
            time.sleep(0.05)

    t = threading.Thread(target=sample)
    t.start()
    start = time.time()

    making = []

    def on_line(line):
        if not first and (line.startswith("HINT percentDone") or line.startswith("HINT Track")):
            first.append(time.time() - start)
        if os.environ.get("BENCH_TRACE") and line.startswith("HINT") and "Track" not in line:
            print("   %.3f %s" % (time.time() - start, line))
        if line == "HINT making image":
            making.append(time.time())

    r = c.ask("burnSession", on_line=on_line)
    took = time.time() - start
    done.set()
    t.join()
    assert r == "OK cdrecord success", r
    burn.pipeline = time.time() - making[0] if making else float("nan")
    return took, (first[0] if first else float("nan")), samples


def shell_pipeline(realtime=False):
    mk = ("cd %s && %s/mkisofs -print-size -disable-deep-relocation -follow-links -full-iso9660-filenames "
          "-rational-rock -verbose -gui -volid X . 2>/dev/null") % (tree, os.path.join(root, "tools"))
    start = time.time()
    sectors = subprocess.check_output(mk, shell=True, env=env, text=True).strip()
    pyxsim("insert", "1", "CD-R")
    cmd = ("cd %s && " + ("chrt -r 97 " if realtime else "") + "%s/mkisofs -disable-deep-relocation -follow-links -full-iso9660-filenames -rational-rock "
           "-verbose -gui -volid X . 2>/dev/null | %s/cdrecord-dummy dev=0,1,0 speed=8 -v tsize=%ss -waiti -data - "
           ">/dev/null 2>&1") % (tree, os.path.join(root, "tools"), bindir, sectors)
    subprocess.run(cmd, shell=True, env=env, check=True)
    return time.time() - start


def upload_rate(mb=200):
    c = Client()
    assert c.ask("newSession up%d" % time.time_ns()).startswith("OK")
    data = os.urandom(1 << 20) * mb
    start = time.time()
    r = c.ask("putFile big.bin %d 644 1000000000" % len(data), data)
    assert r == "OK file stored", r
    return mb / (time.time() - start)


try:
    Client()  # waits for the port
    print("tree: %d files, %d MB" % (len(names), sum(os.path.getsize(os.path.join(tree, n)) for n in names) >> 20))
    base = shell_pipeline()
    base_rt = shell_pipeline(True)
    took, first, samples = burn("fly")
    print("1. on the fly: server %.2f s, shell pipeline %.2f s, ratio %.2f (goal <= 1.15)" % (took, base, took / base))
    print("   the same pipeline with mkisofs at SCHED_RR 97 as the server runs it: %.2f s, ratio %.2f"
          % (base_rt, took / base_rt))
    print("   from \"making image\" to the reply (measure, stream, probes after): %.2f s, ratio %.2f"
          % (burn.pipeline, burn.pipeline / base))
    print("   server RSS while streaming: min %d KB, max %d KB" % (min(samples), max(samples)))
    print("3. burnSession to first progress hint: %.2f s" % first)
    one, _, _ = burn("one")
    three, _, _ = burn("three", 3)
    print("2. 3 copies on 3 writers %.2f s, 1 copy %.2f s, ratio %.2f (goal <= 1.4)" % (three, one, three / one))
    idle = upload_rate()
    result = {}
    writer = threading.Thread(target=lambda: result.setdefault("burn", burn("during")))
    writer.start()
    time.sleep(0.5)
    busy = upload_rate()
    writer.join()
    print("4. upload %.0f MB/s while writing, %.0f MB/s idle, ratio %.2f (goal >= 0.8)" % (busy, idle, busy / idle))
finally:
    daemon.terminate()
    daemon.wait()
    shutil.rmtree(root, ignore_errors=True)
