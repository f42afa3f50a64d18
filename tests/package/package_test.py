#!/usr/bin/env python3
"""Checks of the Debian package, built from the build tree by CPack.

Usage: package_test.py STEP BUILD_DIR WORK_DIR
  build     cpack the build tree into WORK_DIR (the fixture of the others)
  contents  unpack it (dpkg-deb -x/-e) and check owners, modes, conffiles and the
            owners and modes the maintainer scripts give
  unit      systemd-analyze verify of the unit
  lintian   lintian finds no error and only the warnings listed here, and in its
            pedantic run no hardening tag
  flags     every shipped program is built with Debian's hardening flags: a
            position-independent executable bound at start with a read-only
            relocation table, the stack protector and fortified calls
  purge     postrm purge in a throw-away tree removes the server's folders and
            files and keeps a file of the administrator's beside them
  tools     the server's set-user-id copies of cdrecord, cdrdao and mkisofs, made by
            the packaged copy-tools in a throw-away tree: modes, renewal, removal
  hardening the unit's choices: NoNewPrivileges stops the set-user-id helpers, a
            private /tmp still reaches them
  daemon    the unpacked daemon in real mode, on throw-away folders, comes up, tells
            systemd it is ready and answers with the configuration-error greeting of
            the drive detection, every tool check passed

Nothing is installed outside WORK_DIR. Exit status 77 is a skip (CTest SKIP_RETURN_CODE).
"""
import glob
import grp
import os
import pwd
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time

SKIP = 77
HELPER_DIR = "/usr/libexec/Pyxserver"
HELPERS = ["PyxrootGate", "Pyxverify", "setScheduler"]
COPY_TOOLS = HELPER_DIR + "/copy-tools"
# Where the maintainer scripts keep the server's copies of cdrecord, cdrdao and mkisofs.
TOOL_COPIES = "/var/lib/Pyxserver/bin"
CONFFILES = ["/etc/Pyxserver/config", "/etc/Pyxserver/config-root", "/etc/Pyxserver/greeting",
             "/etc/Pyxserver/waitForCD"]
# Lintian warnings that are expected, with the reason.
ACCEPTED_WARNINGS = {
    # Built for the machines of its administrators, not uploaded to Debian: no ITP bug.
    "initial-upload-closes-no-bugs",
}
# The user and group the throw-away installation uses in place of pyxserve, which the
# test machine does not have: they exist on every Debian system.
TEST_USER = "nobody"
TEST_GROUP = "nogroup"


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(SKIP)


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120, **kw)


def need(tool):
    if shutil.which(tool) is None:
        skip(tool + " is not installed")


def need_root():
    if os.geteuid() != 0:
        skip("needs root: the package's owners and the daemon's identity switch")


def package_file(work):
    debs = glob.glob(os.path.join(work, "pyxserver_*.deb"))
    if not debs:
        skip("no package: package_build did not make one (see its reason)")
    if len(debs) != 1:
        fail("expected one package in %s, found %s" % (work, debs))
    return debs[0]


def unpack(work, name, under=None):
    """Unpacks the package of WORK into UNDER/NAME/root (UNDER defaults to WORK) and its
    control files into UNDER/NAME/control."""
    base = os.path.join(under or work, name)
    shutil.rmtree(base, ignore_errors=True)
    os.makedirs(base)
    os.chmod(base, 0o755)  # the test user must reach the folders below
    deb = package_file(work)
    for option, target in (("-x", "root"), ("-e", "control")):
        r = run(["dpkg-deb", option, deb, os.path.join(base, target)])
        if r.returncode != 0:
            fail("dpkg-deb %s: %s" % (option, r.stdout))
    os.chmod(os.path.join(base, "root"), 0o755)
    return os.path.join(base, "root"), os.path.join(base, "control")


def script_table(control, script, marker):
    """The lines "owner group mode path" of a here-document table in a maintainer script."""
    text = open(os.path.join(control, script)).read()
    m = re.search(r"<<'%s'\n(.*?)\n%s\n" % (marker, marker), text, re.S)
    if not m:
        fail("%s has no table %s" % (script, marker))
    rows = []
    for line in m.group(1).splitlines():
        owner, group, mode, path = line.split()
        rows.append((owner, group, int(mode, 8), path))
    return rows


def tool_table(root):
    """The lines "program copy" of copy-tools: the Debian program and its copy's name."""
    text = open(root + COPY_TOOLS).read()
    m = re.search(r"<<'END-TOOLS'\n(.*?)\nEND-TOOLS\n", text, re.S)
    if not m:
        fail("copy-tools has no table END-TOOLS")
    return [tuple(line.split()) for line in m.group(1).splitlines()]


def copy_tools(root, *args):
    """Runs the packaged copy-tools with the throw-away tree ROOT as its prefix."""
    r = run(["sh", root + COPY_TOOLS, "--root", root] + list(args))
    if r.returncode != 0:
        fail("copy-tools %s: %s" % (" ".join(args), r.stdout))


def step_build(build, work):
    need("dpkg-deb")
    need("dpkg-shlibdeps")
    need("cpack")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    r = run(["cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", work])
    print(r.stdout)
    if r.returncode != 0:
        fail("cpack failed")
    package_file(work)


def step_contents(build, work):
    need("dpkg-deb")
    need_root()
    root, control = unpack(work, "contents")

    # Every file of the package belongs to root; nothing is set-user-id in the archive.
    for dirpath, dirs, files in os.walk(root):
        for name in dirs + files:
            st = os.lstat(os.path.join(dirpath, name))
            rel = os.path.join(dirpath, name)[len(root):]
            if st.st_uid != 0 or st.st_gid != 0:
                fail("%s is owned by %d:%d" % (rel, st.st_uid, st.st_gid))
            if st.st_mode & (stat.S_ISUID | stat.S_ISGID):
                fail("%s is set-user-id or set-group-id in the archive" % rel)

    expected = {
        "/usr/sbin/Pyxserver": 0o755,
        "/lib/systemd/system/pyxserver.service": 0o644,
        "/usr/share/man/man8/Pyxserver.8.gz": 0o644,
        "/usr/share/doc/pyxserver/copyright": 0o644,
        "/usr/share/doc/pyxserver/changelog.Debian.gz": 0o644,
        COPY_TOOLS: 0o755,
    }
    for h in HELPERS:
        expected[HELPER_DIR + "/" + h] = 0o755
    for c in CONFFILES:
        expected[c] = 0o644
    for path, mode in expected.items():
        st = os.lstat(root + path)
        if not stat.S_ISREG(st.st_mode) or stat.S_IMODE(st.st_mode) != mode:
            fail("%s: mode %o, expected a file of mode %o" % (path, st.st_mode, mode))
    for link in ("Pyxpasswd", "Pyxuseradd"):
        if os.readlink(root + "/usr/sbin/" + link) != "Pyxserver":
            fail("/usr/sbin/%s is not a link to Pyxserver" % link)
    for page in glob.glob(root + "/usr/share/man/**/*", recursive=True):
        if not os.path.isdir(page) and not page.endswith(".gz"):
            fail("manual page not compressed: " + page[len(root):])
    if os.readlink(root + "/usr/share/man/man8/Pyxuseradd.8.gz") != "Pyxpasswd.8.gz":
        fail("Pyxuseradd.8.gz does not point at Pyxpasswd.8.gz")
    # Not part of the service: the simulator and its tools.
    found = [p for p in glob.glob(root + "/**/*", recursive=True) if "dummy" in p or "Pyxsim" in p]
    if found:
        fail("simulator files in the package: %s" % found)

    # Error mails need a mail program and a mail transfer agent; neither is pulled in
    # (a Recommends of mailx brings exim4 with it on a default installation).
    fields = dict(re.findall(r"^([\w-]+): (.*)$", open(os.path.join(control, "control")).read(), re.M))
    if "mailx" not in fields.get("Suggests", ""):
        fail("the mail program is not suggested: %s" % fields)
    for field in ("Depends", "Pre-Depends", "Recommends"):
        if re.search(r"mail|exim|postfix|\bmta\b", fields.get(field, "")):
            fail("%s pulls in a mail program or server: %s" % (field, fields[field]))

    conffiles = open(os.path.join(control, "conffiles")).read().split()
    if sorted(conffiles) != sorted(CONFFILES):
        fail("conffiles lists %s" % conffiles)
    for path in glob.glob(root + "/etc/**", recursive=True):
        if os.path.isfile(path) and path[len(root):] not in conffiles:
            fail("%s is under /etc but not a configuration file" % path[len(root):])

    # What the maintainer scripts set: the helpers 4750 root:pyxserve, the configuration
    # the server rewrites its own, the folders of the server with their owners.
    overrides = {row[3]: row for row in script_table(control, "postinst", "END-STATOVERRIDES")}
    for h in HELPERS:
        if overrides.get(HELPER_DIR + "/" + h) != ("root", "pyxserve", 0o4750, HELPER_DIR + "/" + h):
            fail("postinst does not make %s 4750 root:pyxserve: %s" % (h, overrides.get(HELPER_DIR + "/" + h)))
    for path in overrides:
        if not os.path.lexists(root + path):
            fail("postinst sets the owner of %s, which the package does not have" % path)
    if "/etc/Pyxserver/config-root" in overrides:
        fail("config-root names the server's user and must stay root's")
    folders = {row[3]: row for row in script_table(control, "postinst", "END-FOLDERS")}
    for path in ("/var/spool/Pyxserver", "/var/log/Pyxserver", "/var/Pyxserver/projects", "/var/Pyxserver/export",
                 "/var/Pyxserver/jobs"):
        if path not in folders or folders[path][0] != "pyxserve":
            fail("postinst does not create %s for pyxserve" % path)
    postrm = open(os.path.join(control, "postrm")).read()
    purge = postrm[postrm.index('"$1" = purge'):]
    for path in ("/var/spool/Pyxserver", "/var/log/Pyxserver", "/var/Pyxserver"):
        if path not in purge:
            fail("purge does not remove " + path)
    for path in overrides:
        if path not in postrm:
            fail("purge does not remove the statoverride of " + path)
    prerm = open(os.path.join(control, "prerm")).read()
    if "deb-systemd-invoke stop pyxserver.service" not in prerm:
        fail("prerm does not stop the service")

    # The server's copies of cdrecord, cdrdao and mkisofs: the configuration runs them,
    # the maintainer scripts make them at configuration and when a trigger on the Debian
    # program fires, prerm deletes them at removal, purge deletes their folder.
    tools = tool_table(root)
    if sorted(name for program, name in tools) != ["cdrdao", "cdrecord", "mkisofs"]:
        fail("copy-tools copies %s" % tools)
    config = open(root + "/etc/Pyxserver/config").read()
    for program, name in tools:
        if not re.search(r"^%sInternalPath=%s/%s$" % (name, TOOL_COPIES, name), config, re.M):
            fail("the configuration does not run the copy of %s in %s" % (name, TOOL_COPIES))
    triggers = open(os.path.join(control, "triggers")).read().split("\n")
    for program, name in tools:
        if "interest-noawait " + program not in triggers:
            fail("no file trigger on %s: %s" % (program, triggers))
    postinst = open(os.path.join(control, "postinst")).read()
    m = re.search(r'if \[ "\$1" = triggered \]; then\n(.*?)\nfi\n', postinst, re.S)
    if not m or COPY_TOOLS + ' "$group"' not in m.group(1):
        fail("postinst does not renew the copies when triggered")
    if postinst.count(COPY_TOOLS + ' "$group"') < 3:
        fail("postinst does not make the copies at configure and abort-remove")
    if not re.search(r'if \[ "\$1" = remove \]; then\n\s+%s --remove\n' % re.escape(COPY_TOOLS), prerm):
        fail("prerm does not delete the copies at removal")
    if "/var/lib/Pyxserver" not in purge:
        fail("purge does not remove /var/lib/Pyxserver")
    for script in ("postinst", "prerm", "postrm"):
        st = os.stat(os.path.join(control, script))
        if stat.S_IMODE(st.st_mode) != 0o755:
            fail("%s has mode %o" % (script, st.st_mode))
        r = run(["sh", "-n", os.path.join(control, script)])
        if r.returncode != 0:
            fail("%s does not parse: %s" % (script, r.stdout))
    print("contents, conffiles and maintainer tables checked")


def step_unit(build, work):
    need("dpkg-deb")
    need("systemd-analyze")
    root, control = unpack(work, "unit")
    unit = open(root + "/lib/systemd/system/pyxserver.service").read()
    # The daemon of the unpacked tree stands in for the installed one; the rest of the
    # unit is verified as it is shipped.
    folder = os.path.join(work, "unit", "verify")
    os.makedirs(folder)
    with open(os.path.join(folder, "pyxserver.service"), "w") as f:
        f.write(unit.replace("ExecStart=/usr/sbin/Pyxserver", "ExecStart=" + root + "/usr/sbin/Pyxserver"))
    r = run(["systemd-analyze", "verify", "--man=no", os.path.join(folder, "pyxserver.service")])
    if "Failed to" in r.stdout and "systemd" in r.stdout and r.returncode != 0 and "pyxserver.service:" not in r.stdout:
        skip("systemd-analyze cannot run here: " + r.stdout)
    # verify exits 0 on unknown keys and bad values; it only prints them.
    if r.returncode != 0 or r.stdout.strip():
        fail("systemd-analyze verify:\n" + r.stdout)
    settings = dict(re.findall(r"^(\w+)=(.*)$", unit, re.M))
    wanted = {"Type": "notify", "ExecStart": "/usr/sbin/Pyxserver --fg", "Restart": "always",
              "ProtectSystem": "full", "ProtectHome": "read-only", "PrivateTmp": "yes",
              # A stop waits stopGraceSeconds (900) for the discs; the unit a minute more.
              "KillMode": "mixed", "TimeoutStopSec": "960"}
    for key, value in wanted.items():
        if settings.get(key) != value:
            fail("unit: %s=%s, expected %s" % (key, settings.get(key), value))
    for path in ("/etc/Pyxserver", "/var/spool/Pyxserver", "/var/log/Pyxserver", "/var/Pyxserver"):
        if path not in settings.get("ReadWritePaths", "").split():
            fail("unit: %s is not writable" % path)
    for key in ("NoNewPrivileges", "User", "PrivateDevices", "RestrictRealtime", "RestrictSUIDSGID"):
        if key in settings:
            fail("unit sets %s, which stops the helpers or the drives" % key)
    print("unit verified")


def step_lintian(build, work):
    need("lintian")
    cache = open(os.path.join(build, "CMakeCache.txt")).read()
    if "PYX_SANITIZE:BOOL=ON" in cache or "PYX_TSAN:BOOL=ON" in cache:
        skip("a sanitizer build is not the package that ships")
    # Pedantic, with the informational tags: the hardening tags are among those.
    r = run(["lintian", "--pedantic", "--display-info", "--tag-display-limit", "0", package_file(work)])
    print(r.stdout)
    tags = re.findall(r"^([EWIPX]): pyxserver[^:]*: (\S+)", r.stdout, re.M)
    errors = [t for level, t in tags if level == "E"]
    warnings = [t for level, t in tags if level == "W" and t not in ACCEPTED_WARNINGS]
    hardening = sorted(set(t for level, t in tags if t.startswith("hardening-")))
    if errors or warnings or hardening:
        fail("lintian: errors %s, unexplained warnings %s, hardening tags %s" % (errors, warnings, hardening))


def step_tools(build, work):
    """copy-tools as the maintainer scripts run it, on a throw-away tree: the copies are
    the Debian programs, 4750 root:GROUP, run as root for the group only, renewed after
    an upgrade of the program, and deleted with their folder at removal."""
    need("dpkg-deb")
    need_root()
    need("setpriv")
    scratch = tempfile.mkdtemp(prefix="pyx-tools-")
    os.chmod(scratch, 0o755)
    try:
        root, control = unpack(work, "tools", scratch)
        tools = tool_table(root)
        for program, name in tools:
            if not os.path.isfile(program):
                skip(program + " is not installed")
        gid = grp.getgrnam(TEST_GROUP).gr_gid
        folder = root + TOOL_COPIES

        def check_copies():
            for program, name in tools:
                copy = os.path.join(folder, name)
                st = os.lstat(copy)
                if not stat.S_ISREG(st.st_mode) or (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) != (0, gid, 0o4750):
                    fail("%s: %d:%d %o, expected a file 4750 root:%s" % (copy, st.st_uid, st.st_gid, st.st_mode, TEST_GROUP))
                if open(copy, "rb").read() != open(program, "rb").read():
                    fail("%s is not a copy of %s" % (copy, program))
            leftovers = sorted(set(os.listdir(folder)) - {name for program, name in tools})
            if leftovers:
                fail("copy-tools left %s in %s" % (leftovers, folder))

        copy_tools(root, TEST_GROUP)
        check_copies()
        st = os.stat(folder)
        if (st.st_uid, st.st_gid) != (0, 0) or stat.S_IMODE(st.st_mode) & 0o022:
            fail("%s can be changed by others than root: %d:%d %o" % (folder, st.st_uid, st.st_gid, st.st_mode))

        # The copy runs for the group, and as root: wodim prints for its set-user-id copy
        # what it prints for root (the version line first, as the version check reads it).
        as_user = ["setpriv", "--reuid=" + TEST_USER, "--regid=" + TEST_GROUP, "--init-groups"]
        cdrecord = os.path.join(folder, "cdrecord")
        r = run(as_user + ["sh", "-c", '"$0" -version', cdrecord], cwd="/")
        if r.returncode != 0 or not r.stdout.startswith("Cdrecord-yelling-line-to-tell-frontends-to-use-it-like-version "):
            fail("the copy of cdrecord as %s: %r" % (TEST_USER, r.stdout))
        # Anyone outside the group cannot run it at all. (Through sh: setpriv itself
        # still has root's rights to run a program when it starts one.)
        other = ["setpriv", "--reuid=" + TEST_USER, "--regid=" + str(grp.getgrnam("daemon").gr_gid), "--clear-groups"]
        r = run(other + ["sh", "-c", '"$0" -version', cdrecord], cwd="/")
        if r.returncode == 0:
            fail("the copy of cdrecord runs for a user outside its group: %r" % r.stdout)

        # An upgrade of wodim (the trigger): a stale, ordinary copy is replaced.
        stale = os.path.join(folder, "cdrecord")
        with open(stale, "wb") as f:
            f.write(b"#!/bin/sh\necho old\n")
        os.chown(stale, 0, 0)
        os.chmod(stale, 0o755)
        copy_tools(root, TEST_GROUP)
        check_copies()

        # Removal: the copies and their folders go, nothing else in the tree.
        before = sorted(p for p in glob.glob(root + "/**", recursive=True) if not p.startswith(root + "/var/lib"))
        copy_tools(root, "--remove")
        if os.path.lexists(root + "/var/lib/Pyxserver"):
            fail("removal left %s" % os.listdir(root + "/var/lib/Pyxserver"))
        after = sorted(p for p in glob.glob(root + "/**", recursive=True) if not p.startswith(root + "/var/lib"))
        if before != after:
            fail("removal touched %s" % sorted(set(before) ^ set(after)))
        print("copies made, renewed and removed")
    finally:
        shutil.rmtree(scratch)


def step_hardening(build, work):
    """The unit leaves NoNewPrivileges off because the set-user-id helpers need it off,
    and keeps PrivateTmp on because the helpers the server starts share its /tmp: both
    shown here on the packaged setScheduler, set up as postinst sets it."""
    need("dpkg-deb")
    need_root()
    need("setpriv")
    need("unshare")
    scratch = tempfile.mkdtemp(prefix="pyx-hardening-")
    os.chmod(scratch, 0o755)
    try:
        root, control = unpack(work, "hardening", scratch)
        helper = root + HELPER_DIR + "/setScheduler"
        owner, group, mode, path = [r for r in script_table(control, "postinst", "END-STATOVERRIDES")
                                    if r[3] == HELPER_DIR + "/setScheduler"][0]
        os.chown(helper, 0, grp.getgrnam(TEST_GROUP).gr_gid)
        os.chmod(helper, mode)
        as_user = ["setpriv", "--reuid=" + TEST_USER, "--regid=" + TEST_GROUP, "--init-groups"]
        # A real-time class needs root's rights: the helper has them only through its
        # set-user-id bit, which no_new_privs (NoNewPrivileges=yes) ignores.
        script = 'sleep 30 & pid=$!; "$0" $pid FIFO 1; status=$?; kill $pid; exit $status'
        plain = run(as_user + ["sh", "-c", script, helper])
        if plain.returncode != 0:
            fail("setScheduler as %s failed without NoNewPrivileges: %s" % (TEST_USER, plain.stdout))
        nnp = run(as_user + ["--no-new-privs", "sh", "-c", script, helper])
        if nnp.returncode == 0:
            fail("setScheduler gained root under no_new_privs: NoNewPrivileges would be harmless")
        # A private /tmp (a new mount namespace with its own tmpfs, as PrivateTmp makes
        # one) is inherited by the set-user-id helper, so a cancel file the server puts
        # there is where the helper looks. The helper here is a copy of test(1) that
        # looks for the file as root, mode 4750 like the packaged helpers.
        # Outside /tmp, which the new namespace covers: the build tree itself may lie
        # under /tmp (a checkout there), so the probe gets a folder of its own in /var/tmp.
        probe_dir = tempfile.mkdtemp(prefix="pyx-probe-", dir="/var/tmp")
        os.chmod(probe_dir, 0o755)
        probe = os.path.join(probe_dir, "probe")
        if run(as_user + ["test", "-x", probe_dir]).returncode != 0:
            shutil.rmtree(probe_dir)
            skip("%s cannot reach %s for the private /tmp check" % (TEST_USER, probe_dir))
        shutil.copy("/usr/bin/test", probe)
        os.chown(probe, 0, grp.getgrnam(TEST_GROUP).gr_gid)
        os.chmod(probe, 0o4750)
        inner = ('mount -t tmpfs tmpfs /tmp && setpriv --reuid=%s --regid=%s --init-groups '
                 'sh -c \'touch /tmp/Pyxcancel-$$ && "$0" -e /tmp/Pyxcancel-$$\' %s'
                 % (TEST_USER, TEST_GROUP, probe))
        r = run(["unshare", "--mount", "--propagation", "private", "sh", "-c", inner])
        shutil.rmtree(probe_dir)
        if r.returncode != 0:
            fail("the cancel file in a private /tmp did not reach the set-user-id helper: " + r.stdout)
        print("no_new_privs stops the set-user-id helper; a private /tmp reaches it")
    finally:
        shutil.rmtree(scratch)


# Calls that _FORTIFY_SOURCE replaces by a checked __*_chk form where it cannot prove
# the size right: a program that makes one of them and no checked call was built
# without fortification (lintian's hardening-no-fortify-functions reads it the same way).
FORTIFIABLE = {"memcpy", "memmove", "memset", "strcpy", "stpcpy", "strncpy", "strcat", "strncat",
               "sprintf", "snprintf", "vsprintf", "vsnprintf", "fprintf", "printf", "vfprintf",
               "read", "pread", "readlink", "fgets", "getcwd", "realpath", "recv", "recvfrom",
               "poll", "fdelt", "wcscpy", "mbstowcs", "wctomb"}


def elf_files(root):
    found = []
    for dirpath, dirs, files in os.walk(root):
        for name in files:
            path = os.path.join(dirpath, name)
            if os.path.islink(path):
                continue
            with open(path, "rb") as f:
                if f.read(4) == b"\x7fELF":
                    found.append(path)
    return sorted(found)


def step_flags(build, work):
    need("dpkg-deb")
    need("readelf")
    cache = open(os.path.join(build, "CMakeCache.txt")).read()
    if "PYX_SANITIZE:BOOL=ON" in cache or "PYX_TSAN:BOOL=ON" in cache or "CMAKE_BUILD_TYPE:STRING=Debug" in cache:
        skip("a sanitizer or Debug build is not the package that ships")
    root, control = unpack(work, "flags")
    programs = elf_files(root)
    shipped = sorted(p[len(root):] for p in programs)
    wanted = sorted(["/usr/sbin/Pyxserver"] + [HELPER_DIR + "/" + h for h in HELPERS])
    if not set(wanted) <= set(shipped):
        fail("shipped programs %s, expected at least %s" % (shipped, wanted))
    problems = []
    for path in programs:
        rel = path[len(root):]
        header = run(["readelf", "-hW", path]).stdout
        dynamic = run(["readelf", "-dW", path]).stdout
        segments = run(["readelf", "-lW", path]).stdout
        symbols = set(re.findall(r"\sUND\s+(\w+)", run(["readelf", "--dyn-syms", "-W", path]).stdout))
        if not re.search(r"^\s*Type:\s+DYN\b", header, re.M):
            problems.append(rel + ": not position-independent (Type is not DYN)")
        if not re.search(r"\(FLAGS\)\s.*\bBIND_NOW\b", dynamic) or not re.search(r"\(FLAGS_1\)\s.*\bNOW\b", dynamic):
            problems.append(rel + ": not bound at start (no BIND_NOW / FLAGS_1 NOW)")
        if not re.search(r"\(FLAGS_1\)\s.*\bPIE\b", dynamic):
            problems.append(rel + ": FLAGS_1 does not say PIE")
        if "GNU_RELRO" not in segments:
            problems.append(rel + ": no read-only relocation table (GNU_RELRO)")
        if "__stack_chk_fail" not in symbols:
            problems.append(rel + ": no stack protector (__stack_chk_fail)")
        checked = sorted(s for s in symbols if re.match(r"^__\w+_chk$", s) and s != "__stack_chk_fail")
        plain = sorted(symbols & FORTIFIABLE)
        if plain and not checked:
            problems.append(rel + ": calls %s but no fortified __*_chk" % plain)
        print("%s: DYN, BIND_NOW, RELRO, stack protector, checked calls %s" % (rel, checked))
    if problems:
        fail("\n".join(problems))


def step_purge(build, work):
    """postrm purge as dpkg runs it with DPKG_ROOT on a throw-away tree laid out as
    postinst lays it out, with the server's files in it and an administrator's file
    beside them: the server's go, the administrator's stays with its folder."""
    need("dpkg-deb")
    scratch = tempfile.mkdtemp(prefix="pyx-purge-")
    try:
        root, control = unpack(work, "purge", scratch)
        # The package's owners and modes and the service's state are dpkg's and
        # systemd's: here stand-ins report that nothing is recorded.
        stubs = os.path.join(scratch, "stubs")
        os.makedirs(stubs)
        calls = os.path.join(scratch, "calls")
        for tool, status in (("dpkg-statoverride", 1), ("deb-systemd-helper", 0)):
            with open(os.path.join(stubs, tool), "w") as f:
                f.write('#!/bin/sh\necho "$0 $*" >> %s\nexit %d\n' % (calls, status))
            os.chmod(os.path.join(stubs, tool), 0o755)

        def here(path):
            return root + path

        folders = [row[3] for row in script_table(control, "postinst", "END-FOLDERS")]
        made = folders + [TOOL_COPIES]
        for path in made:
            os.makedirs(here(path), exist_ok=True)
        server_files = ["/var/spool/Pyxserver/1/info", "/var/log/Pyxserver/log", "/var/log/Pyxserver/sessions",
                        "/var/Pyxserver/projects/alice/disc/file", "/var/Pyxserver/export/disc.iso",
                        TOOL_COPIES + "/cdrecord", "/etc/Pyxserver/accounts", "/etc/Pyxserver/password"]
        if "/var/Pyxserver/jobs" in folders:
            server_files.append("/var/Pyxserver/jobs/1")
        foreign = ["/var/Pyxserver/mine/notes", "/var/lib/Pyxserver/kept"]
        for path in server_files + foreign:
            os.makedirs(os.path.dirname(here(path)), exist_ok=True)
            open(here(path), "w").write("x\n")
        # The package's own files are dpkg's to remove, before postrm runs.
        for path in CONFFILES:
            os.remove(here(path))

        env = dict(os.environ, DPKG_ROOT=root, PATH=stubs + ":" + os.environ.get("PATH", "/usr/bin:/bin"))
        r = run(["sh", os.path.join(control, "postrm"), "purge"], env=env)
        if r.returncode != 0:
            fail("postrm purge: " + r.stdout)
        parents = ("/var/Pyxserver", "/var/lib/Pyxserver")
        left = [p for p in server_files + folders + [TOOL_COPIES] if p not in parents and os.path.lexists(here(p))]
        if left:
            fail("purge left %s" % left)
        lost = [p for p in foreign if not os.path.isfile(here(p))]
        if lost:
            fail("purge removed the administrator's %s" % lost)
        if not os.path.isdir(here("/var/Pyxserver")) or not os.path.isdir(here("/var/lib/Pyxserver")):
            fail("purge removed a folder that still held the administrator's files")
        if os.path.lexists(here("/etc/Pyxserver")):
            fail("purge left /etc/Pyxserver with %s" % os.listdir(here("/etc/Pyxserver")))

        # Without the foreign files the parents go too.
        for path in foreign:
            os.remove(here(path))
        os.rmdir(here("/var/Pyxserver/mine"))
        r = run(["sh", os.path.join(control, "postrm"), "purge"], env=env)
        if r.returncode != 0:
            fail("postrm purge, the second time: " + r.stdout)
        for path in parents:
            if os.path.lexists(here(path)):
                fail("purge left the empty %s" % path)
        asked = open(calls).read() if os.path.exists(calls) else ""
        if "dpkg-statoverride --list %s/PyxrootGate" % HELPER_DIR not in asked:
            fail("purge did not look for the statoverrides: %r" % asked)
        print("purge removed the server's folders and kept the administrator's files")
    finally:
        shutil.rmtree(scratch)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def read_reply(sock, deadline):
    data = b""
    while time.time() < deadline:
        sock.settimeout(max(0.1, deadline - time.time()))
        try:
            chunk = sock.recv(4096)
        except socket.timeout:
            break
        if not chunk:
            break
        data += chunk
        lines = data.decode(errors="replace").splitlines()
        if lines and (lines[-1].startswith("OK") or lines[-1].startswith("ERR")) and data.endswith(b"\n"):
            break
    return data.decode(errors="replace")


# With the tool checks passed, the first check that a machine without drives fails:
# Debian's wodim exits 255 there ("Cannot open SCSI driver!"), which drive detection
# reads as a machine without writers.
DRIVE_DETECTION_ERROR = 'Cannot autodetect a writer.'


def step_daemon(build, work):
    need("dpkg-deb")
    need_root()
    for tool in ("cdrecord", "mkisofs", "cdrdao", "growisofs", "sox", "mpg123", "ogg123"):
        need(tool)
    # Under /tmp, not the build tree: the test user must reach every folder above it.
    scratch = tempfile.mkdtemp(prefix="pyx-package-")
    os.chmod(scratch, 0o755)
    base = os.path.join(scratch, "daemon")
    root, control = unpack(work, "daemon", scratch)
    uid = pwd.getpwnam(TEST_USER).pw_uid
    gid = grp.getgrnam(TEST_GROUP).gr_gid

    def here(path):
        return root + path

    def owner_ids(owner, group):
        return (uid if owner == "pyxserve" else pwd.getpwnam(owner).pw_uid,
                gid if group == "pyxserve" else grp.getgrnam(group).gr_gid)

    # What postinst does on a real machine, in the throw-away tree, with the test user.
    for owner, group, mode, path in script_table(control, "postinst", "END-FOLDERS"):
        os.makedirs(here(path), exist_ok=True)
        os.chown(here(path), *owner_ids(owner, group))
        os.chmod(here(path), mode)
    for owner, group, mode, path in script_table(control, "postinst", "END-STATOVERRIDES"):
        os.chown(here(path), *owner_ids(owner, group))
        os.chmod(here(path), mode)
    # The copies of cdrecord, cdrdao and mkisofs, as postinst makes them.
    copy_tools(root, TEST_GROUP)
    accounts = here("/etc/Pyxserver/accounts")
    open(accounts, "w").close()
    os.chown(accounts, uid, gid)
    os.chmod(accounts, 0o600)

    # The packaged configuration, its paths moved into the tree; the tools stay Debian's.
    port = free_port()
    config = here("/etc/Pyxserver/config")
    lines = []
    for line in open(config).read().splitlines():
        m = re.match(r"^(\w[\w+-]*)=(/(var|etc/Pyxserver|usr/libexec/Pyxserver|usr/share/Pyxserver)\b.*)$", line)
        if m:
            line = "%s=%s" % (m.group(1), root + m.group(2))
        elif line.startswith("portNo="):
            line = "portNo=%d" % port
        lines.append(line)
    open(config, "w").write("\n".join(lines) + "\n")
    if "simulation=off" not in lines or "tryPatchedCdrecord=on" not in lines:
        fail("the packaged configuration is not in real mode with Debian's cdrecord")
    root_config = open(here("/etc/Pyxserver/config-root")).read()
    if not re.search(r"^user pyxserve$", root_config, re.M) or not re.search(r"^group pyxserve$", root_config, re.M):
        fail("config-root does not name pyxserve")
    open(here("/etc/Pyxserver/config-root"), "w").write(
        root_config.replace("user pyxserve", "user " + TEST_USER).replace("group pyxserve", "group " + TEST_GROUP))

    # The log folder belongs to the server user; a link it put there must not make the
    # server, still root at that moment, give the linked file away.
    bait = os.path.join(base, "root-file")
    open(bait, "w").close()
    os.chmod(bait, 0o600)
    os.symlink(bait, here("/var/log/Pyxserver/connects"))

    notify_path = os.path.join(base, "notify")
    notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    notify.bind(notify_path)
    # The server tells after its switch to the server user, as systemd's socket allows.
    os.chmod(notify_path, 0o777)
    env = {k: v for k, v in os.environ.items()
           if k not in ("BINDIR", "TOOLSDIR", "EXPORTDIR", "HTTPDIR", "JOBDIR", "LOGDIR", "PROJECTSDIR", "SPOOLDIR",
                         "PYXSIM_DIR")}
    env.update({"PyxserverConfig": config, "pidFile": os.path.join(base, "Pyxserver.pid"),
                "NOTIFY_SOCKET": notify_path})
    out = open(os.path.join(base, "stdout"), "w")
    daemon = subprocess.Popen([here("/usr/sbin/Pyxserver"), "--fg"], env=env, stdout=out, stderr=subprocess.STDOUT)
    log = here("/var/log/Pyxserver/log")
    try:
        notify.settimeout(60)
        try:
            message = notify.recv(4096).decode()
        except socket.timeout:
            fail("no readiness message within 60 s")
        if "READY=1" not in message.split("\n"):
            fail("readiness message: %r" % message)

        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            s.sendall(b"PyxP\n")
            greeting = read_reply(s, time.time() + 10)
        last = greeting.strip().splitlines()[-1] if greeting.strip() else ""
        if not re.match(r"^ERR Server Configuration Error - see http://\S+:%d/ for details$" % port, last):
            fail("greeting: %r" % greeting)

        text = open(log).read()
        # The identity switch happened, and every check before the drives passed: the
        # tools, the helpers as the maintainer scripts set them, the folders, the files.
        if "euid = %d, gid = %d, egid = %d" % (uid, gid, gid) not in text:
            fail("the server did not switch to %s:%s; log:\n%s" % (TEST_USER, TEST_GROUP, text))
        m = re.search(r"reload\(\): (.*)", text)
        if not m:
            fail("no configuration error in the log:\n" + text)
        error = m.group(1)
        if error != DRIVE_DETECTION_ERROR:
            fail("the reload stopped at %r, expected %r" % (error, DRIVE_DETECTION_ERROR))
        # The checks passed on the copies, not on Debian's programs.
        for program, name in tool_table(root):
            if "%s = %s%s/%s" % (name, root, TOOL_COPIES, name) not in text:
                fail("the server did not check its copy of %s; log:\n%s" % (name, text))

        st = os.stat(bait)
        if (st.st_uid, st.st_gid) != (0, 0):
            fail("the server gave %s to %d:%d through a link in the log folder" % (bait, st.st_uid, st.st_gid))

        printed = open(os.path.join(base, "stdout")).read()
        if not re.search(r"^Administrator password: [A-Z]{8} ", printed, re.M):
            fail("no administrator password printed at the first start: %r" % printed)
        st = os.stat(here("/etc/Pyxserver/password"))
        if (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) != (uid, gid, 0o600):
            fail("password file %d:%d %o" % (st.st_uid, st.st_gid, st.st_mode))

        if os.path.exists(here("/usr/share/Pyxserver/http/status.html")):
            with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                s.sendall(b"GET /status.html HTTP/1.0\r\n\r\n")
                page = read_reply(s, time.time() + 10)
            if error not in page.replace("&quot;", '"'):
                fail("the status page does not show %r:\n%s" % (error, page[:2000]))
            print("status page shows the error")
        else:
            print("status page not checked: the package has no HTTP directory yet")
        print("daemon answered: " + last + " (" + error + ")")
    finally:
        daemon.send_signal(signal.SIGTERM)
        try:
            daemon.wait(timeout=10)
        except subprocess.TimeoutExpired:
            daemon.kill()
            daemon.wait()
        notify.close()
        out.close()
        if os.path.exists(log):
            print("--- log\n" + open(log).read())
    shutil.rmtree(scratch)


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    step, build, work = sys.argv[1:]
    steps = {"build": step_build, "contents": step_contents, "unit": step_unit,
             "lintian": step_lintian, "daemon": step_daemon, "hardening": step_hardening,
             "tools": step_tools, "flags": step_flags, "purge": step_purge}
    steps[step](os.path.abspath(build), os.path.abspath(work))
    return 0


if __name__ == "__main__":
    sys.exit(main())
