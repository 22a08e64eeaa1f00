"""A test machine with a USB stick: Debian's own kernel booted by qemu with a
busybox initramfs that holds the updater, and the stick a raw image file.

The kernel is the one Debian's linux-image-amd64 currently depends on,
fetched with apt-get download and unpacked with dpkg-deb -x into the cache
folder (never installed). The initramfs is busybox, the C library the
portable updater needs, the stick's drivers and init.sh; the updater of a
scenario is a second archive appended to it, as the kernel allows.
"""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent

# The stick's drivers and the file systems' own; their dependencies are read
# from each module's own list.
WANTED_MODULES = ["xhci-pci", "usb-storage", "sd_mod", "vfat", "exfat", "nls_cp437",
                  "nls_ascii", "nls_iso8859-1", "nls_utf8"]
# What the portable updater needs of the system.
C_LIBRARY = ["/lib64/ld-linux-x86-64.so.2", "/lib/x86_64-linux-gnu/libc.so.6",
             "/lib/x86_64-linux-gnu/libm.so.6"]
BUSYBOX = "/bin/busybox"


class SuiteError(Exception):
    """The suite cannot run here (qemu cannot start, the kernel cannot be had)."""


def run(command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True, **options)


# --- The kernel and the initramfs, kept in the cache folder ---------------

def kernel_package():
    """The versioned kernel package linux-image-amd64 depends on now."""
    depends = run(["apt-cache", "depends", "linux-image-amd64"]).stdout
    found = re.search(r"Depends: (linux-image-[0-9][^\s]*)", depends)
    if not found:
        raise SuiteError("apt-cache names no kernel package for linux-image-amd64:\n" + depends)
    return found.group(1)


def fetch_kernel(cache):
    """The unpacked kernel package's root in cache, fetched once."""
    package = kernel_package()
    root = cache / package
    if (root / ".unpacked").exists():
        return root
    downloads = cache / "downloads"
    downloads.mkdir(parents=True, exist_ok=True)
    try:
        run(["apt-get", "download", package], cwd=downloads)
    except subprocess.CalledProcessError as error:
        raise SuiteError("apt-get download %s failed:\n%s" % (package, error.stderr))
    deb = next(downloads.glob(package + "_*.deb"))
    shutil.rmtree(root, ignore_errors=True)
    run(["dpkg-deb", "-x", str(deb), str(root)])
    (root / ".unpacked").touch()
    deb.unlink()
    return root


def module_depends(path):
    """The module's dependencies, from its own .modinfo section."""
    data = module_bytes(path)
    found = re.search(rb"(?:^|\0)depends=([^\0]*)\0", data)
    return [name for name in found.group(1).decode().split(",") if name] if found else []


def modules_in_order(kernel_root):
    """The wanted modules and their dependencies, each after what it needs."""
    tree = next((kernel_root / "lib/modules").iterdir()) / "kernel"
    files = {}
    for path in tree.rglob("*.ko*"):
        name = path.name.split(".ko")[0]
        files[name.replace("-", "_")] = path
    order = []

    def add(name):
        key = name.replace("-", "_")
        if key in (entry[0] for entry in order):
            return
        if key not in files:
            return  # built into the kernel
        for dependency in module_depends(files[key]):
            add(dependency)
        order.append((key, files[key]))

    for name in WANTED_MODULES:
        add(name)
    return order


def module_bytes(path):
    """The module's bytes, uncompressed: busybox's insmod takes no other."""
    if path.suffix == ".xz":
        return subprocess.run(["xz", "-dc", str(path)], check=True, capture_output=True).stdout
    return path.read_bytes()


def cpio_archive(folder, archive):
    """folder's tree as a newc archive, every file owned by root."""
    names = sorted(str(path.relative_to(folder)) for path in folder.rglob("*"))
    with open(archive, "wb") as out:
        subprocess.run(["cpio", "-o", "-H", "newc", "-R", "0:0", "--quiet"], cwd=folder,
                       input="\n".join(names).encode(), stdout=out, check=True)


def build_initramfs(cache):
    """(kernel image, base initramfs) in cache, built once per kernel."""
    kernel_root = fetch_kernel(cache)
    kernel = next((kernel_root / "boot").glob("vmlinuz-*"))
    base = cache / (kernel_root.name + ".cpio")
    stamp = cache / (kernel_root.name + ".stamp")
    inputs = "\n".join(str(path.stat().st_mtime_ns) for path in [HERE / "init.sh", Path(BUSYBOX)])
    if base.exists() and stamp.exists() and stamp.read_text() == inputs:
        return kernel, base
    # Built aside and renamed into place, so that a scenario started beside
    # the setup never reads half an archive.
    stage = Path(tempfile.mkdtemp(prefix="initramfs-", dir=cache))
    for folder in ["bin", "etc", "proc", "sys", "dev", "tmp", "media", "modules", "lib64",
                   "lib/x86_64-linux-gnu"]:
        (stage / folder).mkdir(parents=True)
    # The desktop's user, who runs the updater.
    (stage / "etc/passwd").write_text("root:x:0:0::/:/bin/sh\nanna:x:1000:1000::/work:/bin/sh\n")
    (stage / "etc/group").write_text("root:x:0:\nanna:x:1000:\n")
    shutil.copy(BUSYBOX, stage / "bin/busybox")
    applets = run([BUSYBOX, "--list"]).stdout.split()
    for applet in applets:
        if applet != "busybox":
            os.symlink("busybox", stage / "bin" / applet)
    for library in C_LIBRARY:
        shutil.copy(os.path.realpath(library), stage / library.lstrip("/"))
    shutil.copy(HERE / "init.sh", stage / "init")
    (stage / "init").chmod(0o755)
    order = []
    for name, path in modules_in_order(kernel_root):
        target = stage / "modules" / (name + ".ko")
        target.write_bytes(module_bytes(path))
        order.append(target.name)
    (stage / "modules/order").write_text("\n".join(order) + "\n")
    cpio_archive(stage, stage.with_suffix(".cpio"))
    stage.with_suffix(".cpio").rename(base)
    shutil.rmtree(stage)
    stamp.write_text(inputs)
    return kernel, base


def initramfs_with_updater(base, updater, folder):
    """base with the updater appended as /tovren."""
    stage = folder / "updater-stage"
    stage.mkdir(exist_ok=True)
    shutil.copy(updater, stage / "tovren")
    appended = folder / "updater.cpio"
    cpio_archive(stage, appended)
    shutil.rmtree(stage)
    initrd = folder / "initrd.cpio"
    with open(initrd, "wb") as out:
        for part in (base, appended):
            with open(part, "rb") as source:
                shutil.copyfileobj(source, out)
    appended.unlink()
    return initrd


# --- Sticks ---------------------------------------------------------------

def make_stick(path, fs, megabytes, label="KESTRIN"):
    """A raw image of the size, its whole disk one FAT32 or exFAT volume."""
    with open(path, "wb") as image:
        image.truncate(megabytes << 20)
    if fs == "vfat":
        run(["mkfs.vfat", "-F", "32", "-n", label, str(path)])
    else:
        run(["mkfs.exfat", "-L", label, str(path)])


def check_stick(path, fs, repair=False):
    """(clean, report) of fsck.vfat/fsck.exfat, -n, or -a to repair."""
    tool = "fsck.vfat" if fs == "vfat" else "fsck.exfat"
    mode = "-a" if repair else "-n"
    checked = subprocess.run([tool, mode, str(path)], capture_output=True, text=True)
    # Repairing, 1 tells that errors were found and corrected.
    return checked.returncode <= (1 if repair else 0), checked.stdout + checked.stderr


# --- The machine ----------------------------------------------------------

def accelerator(cache):
    """kvm where it works, tcg otherwise: what the setup found."""
    chosen = cache / "accelerator"
    return chosen.read_text().strip() if chosen.exists() else "tcg"


FIRST_STICK = "KESTRIN"


def stick_id(index):
    """qemu's id of the machine's index-th stick (from 0): the one pull_out
    takes; its drive's id is the same followed by "drive"."""
    return "stick" if index == 0 else "stick%d" % (index + 1)


class Machine:
    """One boot of the test machine with the stick attached, and the further
    sticks of others ((name, image, fs) each, plugged in plainly); the
    console's lines are collected as they come. Each stick carries its name
    as its USB serial number, and the machine mounts it at
    /media/anna/<name>."""

    def __init__(self, cache, initrd, stick, fs, steps, folder, args=(), read_only=False,
                 drive="", drive_options="", accel=None, timeout=480, name=FIRST_STICK,
                 others=()):
        self.folder = folder
        self.qmp_path = folder / ("qmp-%d.sock" % time.monotonic_ns())
        kernel = next(cache.glob("linux-image-*/boot/vmlinuz-*"))
        accel = accel or accelerator(cache)
        sticks = [(name, stick, fs)] + list(others)
        append = ["console=ttyS0", "quiet", "loglevel=3", "panic=-1",
                  "tovren.sticks=" + ",".join("%s:%s" % (each, kind) for each, _, kind in sticks),
                  "tovren.steps=" + ",".join(steps)]
        if args:
            append.append("tovren.args=" + ",".join(args))
        drives = []
        for index, (each, image, _) in enumerate(sticks):
            plain = "if=none,id=%sdrive,format=raw,cache=writethrough,file=%s" % (stick_id(index),
                                                                                  image)
            drives.append(drive if index == 0 and drive else plain)
            if read_only:
                drives[-1] += ",readonly=on"
            if index == 0 and drive_options:
                drives[-1] += "," + drive_options
        self.command = ["qemu-system-x86_64", "-accel", accel, "-m", "768", "-smp", "2",
                        "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
                        "-serial", "stdio", "-kernel", str(kernel), "-initrd", str(initrd),
                        "-append", " ".join(append), "-device", "qemu-xhci,id=xhci"]
        for index, ((each, _, _), attached) in enumerate(zip(sticks, drives)):
            self.command += ["-drive", attached, "-device",
                             "usb-storage,bus=xhci.0,drive=%sdrive,id=%s,serial=%s"
                             % (stick_id(index), stick_id(index), each)]
        self.command += ["-qmp", "unix:%s,server=on,wait=off" % self.qmp_path]
        if accel == "kvm":
            self.command[3:3] = ["-cpu", "host"]
        self.lines = []
        self.changed = threading.Condition()
        self.timeout = timeout
        self.process = subprocess.Popen(self.command, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.started = time.monotonic()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.process.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            with self.changed:
                self.lines.append((time.monotonic(), line))
                self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    def wait_for(self, pattern, timeout=None):
        """The first console line matching pattern (a regular expression),
        or None once the machine has ended or the time is up."""
        deadline = time.monotonic() + (timeout or self.timeout)
        expression = re.compile(pattern)
        seen = 0
        with self.changed:
            while True:
                for _, line in self.lines[seen:]:
                    if expression.search(line):
                        return line
                seen = len(self.lines)
                if not self.reader.is_alive() or time.monotonic() > deadline:
                    return None
                self.changed.wait(0.05)

    def qmp(self, command, **arguments):
        with socket.socket(socket.AF_UNIX) as connection:
            connection.connect(str(self.qmp_path))
            stream = connection.makefile("rw")
            stream.readline()
            for message in ({"execute": "qmp_capabilities"},
                            {"execute": command, "arguments": arguments}):
                stream.write(json.dumps(message) + "\n")
                stream.flush()
                while True:
                    reply = json.loads(stream.readline())
                    if "return" in reply or "error" in reply:
                        break
            return reply

    def pull_out(self, stick=stick_id(0)):
        """The stick (qemu's id of it) pulled out of its port."""
        return self.qmp("device_del", id=stick)

    def power_cut(self):
        """The machine's power cut: qemu killed, nothing of the guest's
        caches written."""
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()
        self.reader.join()

    def finish(self):
        """Waits until the machine has powered off; the console's text."""
        try:
            self.process.wait(timeout=max(1, self.timeout - (time.monotonic() - self.started)))
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.reader.join()
        if not self.lines:
            # Nothing at all on the console: not even the kernel started.
            return "(the machine printed nothing; qemu's exit status %s)" % self.process.returncode
        return self.text()

    def text(self):
        with self.changed:
            return "\n".join(line for _, line in self.lines)


# --- What the console tells ------------------------------------------------

def report(text):
    """The run's findings from the console: the updater's lines, its exit
    status, and for each stick by its name ("sticks") its files {path:
    (size, mtime, sha256)}, folders, what is left beneath its mount point
    once it went away, whether it went away, and its mount options. The
    first stick's findings are also the report's own ("files", "removed",
    ...)."""
    found = {"lines": [], "status": None, "errors": [], "done": False, "spill": None,
             "sticks": {}}

    def stick(name):
        return found["sticks"].setdefault(name, {"files": {}, "folders": set(), "beneath": [],
                                                 "removed": False, "mounted": []})

    listed = None
    for line in text.splitlines():
        if line.startswith("| "):
            found["lines"].append(line[2:])
        elif line.startswith("@@status "):
            value = line.split(" ", 1)[1].strip()
            found["status"] = int(value) if value.isdigit() else None
        elif line.startswith("@@stick "):
            listed = stick(line.split(" ", 1)[1])
        elif line.startswith("@@file ") and listed is not None:
            _, size, mtime, digest, path = line.split(" ", 4)
            listed["files"][path] = (int(size), int(mtime), digest)
        elif line.startswith("@@folder ") and listed is not None:
            listed["folders"].add(line.split(" ", 1)[1])
        elif line.startswith("@@beneath ") and listed is not None:
            listed["beneath"].append(line.split(" ", 1)[1])
        elif line.startswith("@@error "):
            found["errors"].append(line.split(" ", 1)[1])
        elif line.startswith("@@mounted "):
            name, options = (line.split(" ", 2) + [""])[1:3]
            stick(name)["mounted"].append(options)
        elif line.startswith("@@spill "):
            found["spill"] = int(line.split(" ", 1)[1])
        elif line.startswith("@@removed "):
            stick(line.split(" ", 1)[1])["removed"] = True
        elif line == "@@done":
            found["done"] = True
    found.update(next(iter(found["sticks"].values())) if found["sticks"] else stick(FIRST_STICK))
    return found


def probe_accelerator(cache):
    """Boots the machine once with KVM and, where that does not reach the
    end within its time, with TCG; the one that worked is kept in cache.
    Neither working is the suite's failure, told with qemu's own words."""
    probe = cache / "probe"
    shutil.rmtree(probe, ignore_errors=True)
    probe.mkdir()
    _, base = build_initramfs(cache)
    make_stick(probe / "stick.img", "vfat", 64)
    told = []
    for accel, seconds in (("kvm", 10), ("tcg", 120)):
        try:
            machine = Machine(cache, base, probe / "stick.img", "vfat", [], probe, accel=accel,
                              timeout=seconds)
        except OSError as error:
            raise SuiteError("qemu-system-x86_64 cannot be started: %s" % error)
        if machine.wait_for("^@@done$") is not None:
            machine.finish()
            (cache / "accelerator").write_text(accel + "\n")
            shutil.rmtree(probe)
            return accel
        machine.power_cut()
        told.append("%s: %s" % (accel, machine.text()[-2000:] or "no output in %d s" % seconds))
    raise SuiteError("qemu-system-x86_64 did not boot the test machine:\n" + "\n".join(told))
