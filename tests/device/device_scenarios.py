#!/usr/bin/env python3
"""The updater on a USB stick as the users' machines have it: the real
kernel's FAT32 and exFAT, a stick pulled out, a write-protected stick, FAT's
own name and size rules. One scenario a call; each boots the test machine
(stick_vm.py) on a stick image of its own in its own folder, and nothing of
the host is mounted.

  device_scenarios.py setup <cache>
      fetches the kernel, builds the initramfs and finds out whether KVM
      works here (else TCG); fails when qemu cannot start at all
  device_scenarios.py <scenario> <cache> <updaters> <payloads> <folder>
      runs one scenario; <updaters> holds tovren_device_<payload>, made
      from <payloads>/<payload>.zip

Exit status 0 when every check of the scenario holds, 1 otherwise.
"""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

import stick_vm
from shrunk_stick import ShrunkStick
from stick_vm import Machine, SuiteError, check_stick, make_stick, report

RELEASE_MARKER = b"120831\r\n"
KEPT_FILE = "Vantrel/Maps/tur.it.2012.08/Kept Notes.txt"
KEPT_BYTES = b"kept from the old release\n"
MAIN_FILE = "Vantrel/Maps/tur.it.2012.08/tur.dbp"
SCENARIOS = {}


def scenario(function):
    SCENARIOS[function.__name__.replace("_", "-")] = function
    return function


def on_fat32_and_exfat(name, body):
    """body(context, checks, fs) as the scenario name on FAT32 and as
    name-exfat on exFAT."""
    SCENARIOS[name] = lambda context, checks: body(context, checks, "vfat")
    SCENARIOS[name + "-exfat"] = lambda context, checks: body(context, checks, "exfat")


class Checks:
    """The failed checks of a scenario, each told as it fails."""

    def __init__(self):
        self.failed = 0

    def that(self, holds, what, detail=""):
        if not holds:
            self.failed += 1
            print("FAIL: " + what + ("\n  " + detail.replace("\n", "\n  ") if detail else ""))
        return holds


class Stick:
    """One scenario's stick image and the boots of the machine on it. Its
    name is its label and the last part of its mount point."""

    def __init__(self, context, fs, megabytes=128, name=stick_vm.FIRST_STICK):
        self.context = context
        self.fs = fs
        self.name = name
        self.image = context.folder / ("stick-%s-%s.img" % (name, fs))
        make_stick(self.image, fs, megabytes, label=name)

    def boot(self, payload, steps, others=(), **options):
        """The machine on this stick, with the further sticks of others
        plugged in beside it."""
        initrd = self.context.initrd(payload)
        machine = Machine(self.context.cache, initrd, self.image, self.fs, steps,
                          self.context.folder, name=self.name,
                          others=[(other.name, other.image, other.fs) for other in others],
                          **options)
        return machine

    def run(self, payload, steps, **options):
        machine = self.boot(payload, steps, **options)
        text = machine.finish()
        self.context.log(text)
        if not machine.lines:
            # A machine that never started (seen once on a loaded machine,
            # with not a line from its kernel) tells nothing of the updater:
            # it is booted once more, and what happened stays in the logs.
            print("the machine printed nothing (%s); booting it again" % text)
            machine = self.boot(payload, steps, **options)
            text = machine.finish()
            self.context.log(text)
        return report(text)

    def files(self):
        """{path: (size, mtime, sha256)} of every file on the stick, read as
        the image holds it: with mtools for FAT, in a boot of its own for
        exFAT (the stick mounted read-only there, so that it stays as it
        was)."""
        if self.fs != "vfat":
            return self.run("road", ["inspect"], read_only=True)["files"]
        copy = self.context.folder / "read-back"
        shutil.rmtree(copy, ignore_errors=True)
        copy.mkdir()
        environment = dict(os.environ, TZ="UTC", MTOOLS_SKIP_CHECK="1")
        listing = subprocess.run(["mdir", "-b", "-i", str(self.image), "::/"], env=environment,
                                 capture_output=True, text=True)
        if listing.stdout.strip():
            subprocess.run(["mcopy", "-s", "-m", "-n", "-i", str(self.image), "::/*", str(copy)],
                           env=environment, check=True, capture_output=True)
        return tree_of(copy)

    def check(self, repair=False):
        return check_stick(self.image, self.fs, repair)

    def digest(self):
        return hashlib.sha256(self.image.read_bytes()).hexdigest()


def tree_of(root):
    found = {}
    for path in sorted(root.rglob("*")):
        if path.is_file():
            data = path.read_bytes()
            found[str(path.relative_to(root))] = (len(data), int(path.stat().st_mtime),
                                                  hashlib.sha256(data).hexdigest())
    return found


class Context:
    def __init__(self, cache, updaters, payloads, folder):
        self.cache, self.updaters, self.payloads, self.folder = cache, updaters, payloads, folder
        self.kernel, self.base = stick_vm.build_initramfs(cache)
        self.initrds = {}
        self.boots = 0

    def initrd(self, payload):
        if payload not in self.initrds:
            folder = self.folder / ("initrd-" + payload)
            folder.mkdir(exist_ok=True)
            self.initrds[payload] = stick_vm.initramfs_with_updater(
                self.base, self.updaters / ("tovren_device_" + payload), folder)
        return self.initrds[payload]

    def log(self, text):
        self.boots += 1
        (self.folder / ("console-%d.log" % self.boots)).write_text(text)

    def payload_tree(self, payload):
        """The payload's files as Info-ZIP unzip extracts them, their times
        the entries' own (the machine's clock is UTC)."""
        target = self.folder / ("unzipped-" + payload)
        if not target.exists():
            subprocess.run(["unzip", "-q", "-o", str(self.payloads / (payload + ".zip")), "-d",
                            str(target)], env=dict(os.environ, TZ="UTC"), check=True)
        return tree_of(target)


def digest_of(data):
    return hashlib.sha256(data).hexdigest()


def updated_tree(context, payload):
    """What the stick holds after the release was installed over the seeded
    old one: the payload, the old release's own file, the marker."""
    expected = context.payload_tree(payload)
    expected[KEPT_FILE] = (len(KEPT_BYTES), None, digest_of(KEPT_BYTES))
    expected["version.log"] = (len(RELEASE_MARKER), None, digest_of(RELEASE_MARKER))
    return expected


def same_tree(checks, found, expected, what):
    """Every expected file byte-equal (and with its time, where one is
    expected), and no other file: a temporary file an interrupted run left
    is one too many, since a run removes them where it writes."""
    missing = sorted(set(expected) - set(found))
    extra = sorted(set(found) - set(expected))
    checks.that(not missing, what + ": files missing", "\n".join(missing))
    checks.that(not extra, what + ": files that should not be there", "\n".join(extra))
    for path in sorted(set(expected) & set(found)):
        size, mtime, digest = expected[path]
        checks.that(found[path][0] == size and found[path][2] == digest,
                    what + ": %s differs from the release" % path)
        if mtime is not None:
            checks.that(found[path][1] == mtime, what + ": %s has the time %d, not the entry's %d"
                        % (path, found[path][1], mtime))


def clean(checks, stick, what):
    clean_now, output = stick.check()
    checks.that(clean_now, what + ": the file system is not clean", output)


def ended(checks, result, status, end, what):
    checks.that(result["status"] == status and end in result["lines"],
                what + ": the updater ended with %s, not %d and %r" % (result["status"], status, end),
                "\n".join(result["lines"] + result["errors"]))


def reason(result):
    return next((line for line in result["lines"] if line.startswith("tovren: ")), "")


# --- Scenarios ------------------------------------------------------------

def road(context, checks, fs):
    stick = Stick(context, fs)
    result = stick.run("road", ["seed", "update"])
    ended(checks, result, 0, "end: updated", "the road")
    found = stick.files()
    same_tree(checks, found, updated_tree(context, "road"), "the stick after the update")
    checks.that("TurItaly.Idx" in {Path(path).name for path in found},
                "the mixed-case name did not keep its case")
    clean(checks, stick, "after the update")


@scenario
def road_fat32(context, checks):
    """The update on FAT32: updated, the tree right, the file system clean."""
    road(context, checks, "vfat")


@scenario
def road_exfat(context, checks):
    """The update on exFAT: the same."""
    road(context, checks, "exfat")


@scenario
def write_protected(context, checks):
    """A write-protected stick, mounted read-only: a clear failure, the
    stick unchanged, the spill file written aside."""
    stick = Stick(context, "vfat")
    stick.run("road", ["seed"])
    before = stick.digest()
    result = stick.run("road", ["update"], read_only=True)
    checks.that(result["mounted"] and result["mounted"][0].startswith("ro,"),
                "the write-protected stick was not mounted read-only", str(result["mounted"]))
    ended(checks, result, 1, "end: failed", "the write-protected stick")
    checks.that("mounted read-only" in reason(result),
                "the failure does not say that the stick is read-only", reason(result))
    tried = [line for line in result["lines"] if line.startswith("title: Updating")]
    checks.that(not tried, "the update was tried on the write-protected stick", "\n".join(tried))
    checks.that(result["spill"] == (context.payloads / "road.zip").stat().st_size,
                "the spill file is not beside the updater", str(result["spill"]))
    checks.that(stick.digest() == before, "the write-protected stick changed")


def pulled_out_of(context, checks, fs):
    """The stick pulled out while the big entry is written: the failure
    told, nothing beneath the mount point, no marker of the release; plugged
    in again, the rerun ends updated with the right tree."""
    stick = Stick(context, fs)
    # The seed step puts the old release on the stick itself, unmounted and
    # mounted again, before the update starts in the same boot.
    machine = stick.boot("big", ["seed", "update", "inspect"])
    started = machine.wait_for(r"^\| title: Updating .*/tur\.dbp$")
    checks.that(started, "the big entry was never started")
    time.sleep(0.5)
    machine.pull_out()
    text = machine.finish()
    context.log(text)
    result = report(text)
    checks.that(result["removed"], "the stick did not go away")
    ended(checks, result, 1, "end: failed", "the stick pulled out")
    checks.that(reason(result), "the failure has no reason")
    checks.that(not result["beneath"], "written beneath the mount point once the stick was gone",
                "\n".join(result["beneath"]))
    clean_now, output = stick.check()
    print("the file system as the stick was pulled out: %s" % ("clean" if clean_now else output))
    # Plugged in again, as it is: the desktop mounts it without a repair.
    # exFAT is read in a boot, the rerun's own, freshly mounted before it runs.
    if fs == "vfat":
        left = stick.files()
        rerun = stick.run("big", ["update"])
    else:
        rerun = stick.run("big", ["inspect", "update"])
        left = rerun["files"]
    marker = left.get("version.log")
    checks.that(marker is None or marker[2] != digest_of(RELEASE_MARKER),
                "the stick pulled out holds the release's marker")
    ended(checks, rerun, 0, "end: updated", "the rerun")
    same_tree(checks, stick.files(), updated_tree(context, "big"), "after the rerun")


on_fat32_and_exfat("pulled-out", pulled_out_of)


MEDIA = "/media/anna/"


def device_ended(checks, result, stick, end, what):
    """The --all run's end line of the stick, prefixed with its mount point."""
    line = "%s%s: end: %s" % (MEDIA, stick.name, end)
    checks.that(line in result["lines"], what + ": no line %r" % line,
                "\n".join(result["lines"] + result["errors"]))


def files_on(context, sticks):
    """{name: files} of the sticks as a fresh boot of the guest's kernel
    reads them, all plugged in together and mounted read-only."""
    read = sticks[0].run("road", ["inspect"], others=sticks[1:], read_only=True)
    return {stick.name: read["sticks"].get(stick.name, {}).get("files", {}) for stick in sticks}


@scenario
def all_fat32_exfat(context, checks):
    """--all with a FAT32 stick and an exFAT one plugged in: both updated in
    the one run, exit 0, the summary; each holds the release's tree and its
    marker as the guest's kernel reads it afresh, its file system clean."""
    sticks = [Stick(context, "vfat"), Stick(context, "exfat", name="KESTRIN2")]
    result = sticks[0].run("road", ["seed", "update"], others=sticks[1:], args=["--all"])
    ended(checks, result, 0, "summary: 2 updated", "--all on two sticks")
    found = files_on(context, sticks)
    for stick in sticks:
        what = "the %s stick %s after the update" % (stick.fs, stick.name)
        device_ended(checks, result, stick, "updated", what)
        same_tree(checks, found[stick.name], updated_tree(context, "road"), what)
        clean(checks, stick, what)


@scenario
def all_pulled_out(context, checks):
    """--all on two FAT32 sticks, the second pulled out while its big entry
    is written: that one fails with its reason, nothing written beneath its
    mount point, no marker; the first goes on to the end, updated with the
    whole release on a clean file system; exit 1 and the summary."""
    kept, pulled = Stick(context, "vfat"), Stick(context, "vfat", name="KESTRIN2")
    machine = kept.boot("big", ["seed", "update", "inspect"], others=[pulled], args=["--all"])
    started = machine.wait_for(r"^\| %s%s: title: Updating .*/tur\.dbp$" % (MEDIA, pulled.name))
    checks.that(started, "the big entry was never started on the stick to pull out")
    time.sleep(0.5)
    machine.pull_out(stick_vm.stick_id(1))
    text = machine.finish()
    context.log(text)
    result = report(text)
    gone = result["sticks"].get(pulled.name, {})
    checks.that(gone.get("removed"), "the stick pulled out did not go away")
    ended(checks, result, 1, "summary: 1 updated, 1 failed", "--all with a stick pulled out")
    device_ended(checks, result, kept, "updated", "the stick that stayed")
    console = [line for _, line in machine.lines]
    kept_ended = "| %s%s: ok: enabled" % (MEDIA, kept.name)
    checks.that("@@removed " + pulled.name in console and kept_ended in console and
                console.index("@@removed " + pulled.name) < console.index(kept_ended),
                "the stick that stayed had ended before the other was pulled out")
    device_ended(checks, result, pulled, "failed", "the stick pulled out")
    reasons = [line for line in result["lines"] if line.startswith("tovren: ")]
    checks.that([line for line in reasons if MEDIA + pulled.name in line],
                "no reason names the stick pulled out", "\n".join(reasons))
    checks.that(not [line for line in reasons if MEDIA + kept.name + "/" in line],
                "a reason names the stick that stayed", "\n".join(reasons))
    checks.that(not gone.get("beneath"), "written beneath the mount point of the stick pulled out",
                "\n".join(gone.get("beneath", [])))
    marker = pulled.files().get("version.log")
    checks.that(marker is None or marker[2] != digest_of(RELEASE_MARKER),
                "the stick pulled out holds the release's marker")
    same_tree(checks, kept.files(), updated_tree(context, "big"), "the stick that stayed")
    clean(checks, kept, "the stick that stayed")


def refused_on_fat(context, checks, payload, told):
    """The payload is refused before the stick changes, saying why."""
    stick = Stick(context, "vfat")
    stick.run(payload, ["seed"])
    before = stick.digest()
    result = stick.run(payload, ["update"])
    ended(checks, result, 1, "end: failed", "the payload " + payload)
    print("the payload %s is refused: %s" % (payload, reason(result)))
    checks.that(told in reason(result), "the failure does not say %r" % told, reason(result))
    checks.that(stick.digest() == before, "the stick changed before the payload was refused")


@scenario
def fat_name_refused(context, checks):
    """A name with a character FAT cannot hold."""
    refused_on_fat(context, checks, "refused", "a character the device cannot hold")


@scenario
def fat_names_collide(context, checks):
    """Two files whose names differ in case alone, one place on FAT."""
    refused_on_fat(context, checks, "collide", "in other cases")


@scenario
def fat_file_too_large(context, checks):
    """A file of 4 GiB, one byte more than FAT holds: refused, the entry
    named, for its size."""
    refused_on_fat(context, checks, "huge", "(Vantrel/Maps/tur.it.2012.08/huge.dat): it unpacks "
                   "to 4295 MB, more than the device holds in one file")


def blkdebug_drive(context, stick, rules):
    """The stick's drive through qemu's blkdebug, its I/O failing as the
    rules (blkdebug's own configuration) say."""
    config = context.folder / "blkdebug.conf"
    config.write_text(rules)
    return ("if=none,id=stickdrive,format=raw,cache=writethrough,file.driver=blkdebug,"
            "file.config=%s,file.image.filename=%s" % (config, stick.image))


# Every write fails with EIO while blkdebug is in the state.
FAILING_WRITES = '[inject-error]\nevent = "write_aio"\niotype = "write"\nstate = "%d"\nerrno = "5"\n'


def writes_failing_from(count):
    """blkdebug's rules for a stick whose writes fail from its count-th one
    on: each write moves blkdebug's state on by one (from 1, its first),
    and the errors hold in the state the count-th write finds."""
    steps = "".join('[set-state]\nevent = "write_aio"\nstate = "%d"\nnew_state = "%d"\n\n'
                    % (state, state + 1) for state in range(1, count))
    return steps + FAILING_WRITES % count


def stick_stats(machine):
    """qemu's own count of the stick's I/O so far (query-blockstats), or None."""
    for device in machine.qmp("query-blockstats").get("return", []):
        if device.get("device") == "stickdrive":
            return device["stats"]
    return None


def write_counts(machine):
    """(writes, failed writes) of the stick so far."""
    stats = stick_stats(machine)
    return stats and (stats["wr_operations"], stats["failed_wr_operations"])


def failing_run(context, checks, stick, result, what, where="/media/anna/KESTRIN/",
                held_to_reason=True):
    """The checks of a run on a stick whose writes failed: the run fails,
    found by the writing, not by the read-back after it, and says where
    (where is in the reason), with the system's reason (where held_to_reason;
    otherwise whether it does is printed); no marker of the release; the old
    release's file that no entry replaces is kept. The stick's files."""
    ended(checks, result, 1, "end: failed", what)
    print("%s: the failure told: %s" % (what, reason(result)))
    checks.that(where in reason(result), what + ": the failure does not say where", reason(result))
    checks.that("does not hold what was written" not in reason(result),
                what + ": the failing writes were not noticed until read back", reason(result))
    told_eio = "Input/output error" in reason(result)
    if held_to_reason:
        checks.that(told_eio, what + ": the failure is not told with the system's reason",
                    reason(result))
    elif not told_eio:
        print("%s: the failure is not told with the stick's I/O error" % what)
    clean_now, output = stick.check()
    print("%s: the file system after the run: %s" % (what, "clean" if clean_now else output))
    after = stick.files()
    # In the old release folder, or in the new one where the move of the
    # folder reached the stick.
    kept = [path for path, facts in after.items()
            if Path(path).name == Path(KEPT_FILE).name and facts[2] == digest_of(KEPT_BYTES)]
    checks.that(kept, what + ": the old release's own file was lost")
    marker = after.get("version.log")
    checks.that(marker is None or marker[2] != digest_of(RELEASE_MARKER),
                what + ": the stick holds the release's marker")
    return after


def failing_stick(context, checks, fs):
    """Every write of the stick fails from the update on. FAT32 tells it
    where a file is written, exFAT where the run flushes the stick."""
    stick = Stick(context, fs)
    stick.run("big", ["seed"])
    result = stick.run("big", ["update"], drive=blkdebug_drive(context, stick, FAILING_WRITES % 1))
    failing_run(context, checks, stick, result,
                "the %s stick that fails its writes" % ("FAT32" if fs == "vfat" else "exFAT"),
                where="/media/anna/KESTRIN/" if fs == "vfat" else "/media/anna/KESTRIN")


on_fat32_and_exfat("write-errors", failing_stick)


OLD_FOLDER = "Vantrel/Maps/tur.it.2012.01/"
NEW_FOLDER = "Vantrel/Maps/tur.it.2012.08/"
# The stick's writes fail from this one of the update's on: well into the big
# entry, whose 48 MiB take some 400 writes, and well after what the mount,
# the preparation and the entries before it write.
FIRST_FAILING_WRITE = 160


@scenario
def write_errors_mid_entry(context, checks):
    """The stick's writes fail from a point within the big entry on: the
    run fails and names a file with the stick's I/O error, no marker; every
    old file an entry had not replaced before the writes began to fail is
    still the old one (the big entry's among them), none is half-written or
    lost."""
    what = "the stick that fails within the big entry"
    stick = Stick(context, "vfat")
    stick.run("big", ["seed"])
    old = stick.files()
    drive = blkdebug_drive(context, stick, writes_failing_from(FIRST_FAILING_WRITE))
    machine = stick.boot("big", ["update"], drive=drive)
    started = machine.wait_for(r"^\| title: Updating .*/tur\.dbp$")
    counts = write_counts(machine) if started else None
    text = machine.finish()
    context.log(text)
    checks.that(started, what + ": the big entry was never started")
    print("%s: the big entry began at the stick's write %s of the update, the writes fail "
          "from the %d-th" % (what, counts and counts[0], FIRST_FAILING_WRITE))
    checks.that(counts is not None and counts[1] == 0,
                what + ": the writes failed before the big entry began", str(counts))
    # The files wait for one flush before they take their names, so the
    # flush that the stick fails tells its I/O error for the batch.
    after = failing_run(context, checks, stick, report(text), what)

    # Of the entries, only the one before the big entry may have replaced
    # its old file; the big entry's and those after it must be the old ones.
    new = context.payload_tree("big")
    replaceable = {"Vantrel/TMC.dll"}
    for path, facts in sorted(old.items()):
        if path in ("TMC_debug.log", "version.log"):
            continue  # the preparation's and the marker's, checked above
        places = [path, path.replace(OLD_FOLDER, NEW_FOLDER)]
        found = [after[place][2] for place in places if place in after]
        allowed = {facts[2]} | {new[place][2] for place in places
                                if place in new and place in replaceable}
        checks.that(found and set(found) <= allowed,
                    what + ": the old %s is lost or not what it was" % path,
                    "found %d copies, %s" % (len(found), "old" if facts[2] in found else "not old"))


@scenario
def keeps_less(context, checks):
    """A stick of 64 MiB that keeps 32 MiB, its upper half written over its
    lower half: the read-back fails the run, and no marker is written."""
    stick = Stick(context, "vfat", megabytes=64)
    with open(stick.image, "r+b") as image:
        image.truncate(32 << 20)
    socket_path = context.folder / "stick.sock"
    served = ShrunkStick(stick.image, 64 << 20, socket_path)
    drive = ("if=none,id=stickdrive,format=raw,cache=writethrough,file.driver=nbd,"
             "file.server.type=unix,file.server.path=%s" % socket_path)
    result = stick.run("big", ["seed", "update", "inspect"], drive=drive)
    served.close()
    ended(checks, result, 1, "end: failed", "the stick that keeps less than it claims")
    print("the failure told: %s" % reason(result))
    checks.that("does not hold what was written" in reason(result),
                "the failure is not the read-back's", reason(result))
    marker = result["files"].get("version.log")
    checks.that(marker is None or marker[2] != digest_of(RELEASE_MARKER),
                "the stick that keeps less holds the release's marker")


USB2_WRITE_RATE = 10_000_000  # bytes a second


def stick_bytes(machine, counted):
    """What the stick has taken (wr_bytes) or given (rd_bytes) so far."""
    stats = stick_stats(machine)
    return stats and stats[counted]


def written_bytes(machine):
    return stick_bytes(machine, "wr_bytes")


@scenario
def usb2_stick(context, checks):
    """A stick that takes 10 MB/s (qemu's throttling, the real kernel's
    writeback): the bar never more than 8 MiB ahead of what the stick has
    taken, by qemu's own count. How long the bar stood still and how long
    the run took against the time its bytes take are printed, not held:
    speed is the benchmarks' to measure."""
    stick = Stick(context, "vfat")
    stick.run("big", ["seed"])
    machine = stick.boot("big", ["update"],
                         drive_options="throttling.bps-write=%d" % USB2_WRITE_RATE)
    samples = []
    while machine.process.poll() is None:
        try:
            taken = written_bytes(machine)
        except (OSError, ValueError):
            taken = None
        if taken is not None:
            samples.append((time.monotonic(), taken))
        time.sleep(0.1)
    text = machine.finish()
    context.log(text)
    ended(checks, report(text), 0, "end: updated", "the USB 2 stick")
    total = sum(facts[0] for facts in context.payload_tree("big").values())
    lines = [(at, line[2:]) for at, line in machine.lines if line.startswith("| ")]
    first_update = next(at for at, line in lines if line.startswith("title: Updating"))
    first_check = next(at for at, line in lines if line.startswith("title: Checking"))
    bar = [(at, int(line.split()[1].split("/")[0]) * total / 1024) for at, line in lines
           if line.startswith("progress: ") and first_update <= at < first_check]

    def taken_at(moment):
        return max((taken for at, taken in samples if at <= moment), default=0)

    # A line reaches the console after the bar moved; what the stick had
    # taken when it was read is at least what it had taken then.
    ahead = max((shown - taken_at(at) for at, shown in bar), default=0)
    checks.that(bar, "the bar never moved while the stick was written")
    checks.that(ahead <= 8 << 20, "the bar ran %.1f MiB ahead of the stick" % (ahead / (1 << 20)))
    moments = [first_update] + [at for at, _ in bar] + [first_check]
    still, since = max((later - earlier, earlier)
                       for earlier, later in zip(moments, moments[1:]))
    stood_after = [line for at, line in lines if at <= since][-1]
    written = taken_at(first_check) - taken_at(first_update)
    print("the bar: at most %.1f MiB ahead of the stick, still for at most %.2f s while writing "
          "(after %r, %.1f MB taken, %.1f MB more meanwhile)"
          % (ahead / (1 << 20), still, stood_after, taken_at(since) / 1e6,
             (taken_at(since + still) - taken_at(since)) / 1e6))
    print("the installation took %.2f s for the %.1f MB the stick took, %.2f s at 10 MB/s"
          % (first_check - first_update, written / 1e6, written / USB2_WRITE_RATE))


def stick_count_reaches(machine, counted, reached, timeout=60):
    """Waits until qemu's count of the stick's bytes (wr_bytes, rd_bytes)
    has grown by reached(growth); False when the time ran out first."""
    deadline = time.monotonic() + timeout
    before = None
    while time.monotonic() < deadline and machine.process.poll() is None:
        try:
            now = stick_bytes(machine, counted)
        except (OSError, ValueError):
            now = None
        if now is not None and before is None:
            before = now
        elif now is not None and reached(now - before):
            return True
        time.sleep(0.002)
    return False


def stick_written_again(machine, release):
    """The stick's first write after the line waited for."""
    return stick_count_reaches(machine, "wr_bytes", lambda growth: growth > 0)


def stick_written_after_read_back(machine, release):
    """The stick's first write once the read-back has read most of the
    biggest file past the cache (the installation reads next to nothing):
    the marker's, or the next one where the read-back's end and the
    marker's first write fell between two looks."""
    biggest = max(facts[0] for facts in release.values())
    return (stick_count_reaches(machine, "rd_bytes",
                                lambda growth: growth >= biggest - (8 << 20))
            and stick_written_again(machine, release))


# Where the power is cut: the console line after which, how long after, and
# what is waited for then, if anything. The spill of this payload is small
# and written between the run's first line and the next one: the cut at the
# first line is the nearest to it, before the stick takes a write. The
# preparation's changes reach the stick with its first write after the run
# began (the run's lines come a tick late, so a count is waited for), the
# marker with the first write after the read-back. The middle is the bar
# halfway, which is halfway through tur.dbp: the bar counts what the stick
# holds, so the cut comes with the rest of the file still to write, however
# fast the machine writes.
CUT_POINTS = {
    "spill": (r"^\| title: Searching devices", 0.0, None),
    "preparation": (r"^\| title: Searching devices", 0.0, stick_written_again),
    "early": (r"^\| title: Updating .*/TMC\.dll$", 0.2, None),
    "middle": (r"^\| progress: [5-6]\d\d/1024", 0.0, None),
    "late": (r"^\| title: Updating .*/content\.lst$", 0.0, None),
    "read-back": (r"^\| title: Checking .*/tur\.dbp$", 0.0, None),
    "marker": (r"^\| title: Searching devices", 0.0, stick_written_after_read_back),
}


def without_repairs(files):
    """The files but those the repair made: it keeps what it found of files
    cut off from their folders as FSCKnnnn.REC at the root."""
    return {path: facts for path, facts in files.items()
            if not re.fullmatch(r"FSCK\d{4}\.REC", path)}


def power_cut(context, checks, point):
    """The power cut at a point of the run: the stick read as it is
    (repaired with fsck.vfat -a first where it needs it, as told) holds
    every payload file as the old one or the complete new one, and no
    marker of the release unless the cut came once the update was complete
    (as the marker is written); booted again, the rerun ends updated (or up
    to date, where the marker landed) with the release's tree on a clean
    file system."""
    stick = Stick(context, "vfat")
    stick.run("big", ["seed"])
    old = stick.files()
    machine = stick.boot("big", ["update"])
    line, delay, then = CUT_POINTS[point]
    checks.that(machine.wait_for(line), "the run never reached the point of the cut: " + line)
    time.sleep(delay)
    new = context.payload_tree("big")
    if then:
        checks.that(then(machine, new),
                    "the run never reached the point of the cut: " + then.__name__)
    machine.power_cut()
    context.log(machine.text())
    clean_now, output = stick.check()
    if not clean_now:
        repaired, told = stick.check(repair=True)
        print("the file system after the cut needed fsck.vfat -a:\n" + output)
        checks.that(repaired, "fsck.vfat -a could not repair the stick", told)
    found = stick.files()
    marker = found.get("version.log")
    marked = marker is not None and marker[2] == digest_of(RELEASE_MARKER)
    if point != "marker":
        checks.that(not marked, "the stick cut off mid-install holds the release's marker")
    old_digests = {facts[2] for facts in old.values()}
    landed = sorted(path for path in new if path in found and found[path][2] == new[path][2])
    print("after the cut, new on the stick: %s; the marker: %s" % (
        ", ".join(landed) or "nothing",
        "none" if marker is None else "the release's" if marked else "another"))
    for path in sorted(set(new) & set(found)):
        checks.that(found[path][2] == new[path][2] or found[path][2] in old_digests,
                    "after the cut, %s is neither the old file nor the new one (%d bytes)"
                    % (path, found[path][0]))
    if marked:
        same_tree(checks, without_repairs(found), updated_tree(context, "big"),
                  "the stick marked after the cut")

    rerun = stick.run("big", ["update"])
    ended(checks, rerun, 0, "end: up-to-date" if marked else "end: updated",
          "the rerun after the cut")
    same_tree(checks, without_repairs(stick.files()), updated_tree(context, "big"),
              "after the rerun")
    clean(checks, stick, "after the rerun")


for cut_point in CUT_POINTS:
    SCENARIOS["power-cut-" + cut_point] = (
        lambda context, checks, point=cut_point: power_cut(context, checks, point))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "setup":
        return setup(Path(sys.argv[2]))
    if len(sys.argv) != 6 or sys.argv[1] not in SCENARIOS:
        sys.exit(__doc__ + "\nscenarios: " + " ".join(sorted(SCENARIOS)))
    cache, updaters, payloads, folder = (Path(argument).resolve() for argument in sys.argv[2:])
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    started = time.monotonic()
    context = Context(cache, updaters, payloads, folder)
    checks = Checks()
    SCENARIOS[sys.argv[1]](context, checks)
    print("%s: %d failed checks, %d boots, %.1f s (%s); consoles in %s" % (
        sys.argv[1], checks.failed, context.boots, time.monotonic() - started,
        stick_vm.accelerator(cache), folder))
    return 1 if checks.failed else 0


def setup(cache):
    """The kernel and the initramfs in the cache, and the accelerator that
    works here. qemu that cannot start fails the suite, with its reason."""
    cache.mkdir(parents=True, exist_ok=True)
    try:
        stick_vm.build_initramfs(cache)
        chosen = stick_vm.probe_accelerator(cache)
    except (SuiteError, OSError, subprocess.CalledProcessError) as error:
        print("FAIL: the device tests cannot run here: %s" % error)
        return 1
    print("the test machine boots with %s" % chosen)
    return 0


if __name__ == "__main__":
    sys.exit(main())
