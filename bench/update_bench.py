#!/usr/bin/env python3
"""The whole update against the fastest extractors, measured side by side.

    update_bench.py <bench-build-folder> [runs [part ...]]

The parts, all of them unless named: tmpfs, rss, small-entries, throttled,
resume, read-back, fleet. Every part but rss runs twice: with all the machine's cores, then
with the updater and its peers held to two CPUs (`taskset -c 0,1`), as a
machine of two cores would run them. TOVREN_BENCH_CPUS=all or =two runs one
of the two only.

Run by `make bench`. Every measurement starts from a fresh tmpfs device (and
a fresh tmpfs current directory for the spill file) in a private mount
namespace of its own: `unshare -m` as root, `unshare -rm` otherwise. Each
figure is the median of <runs> runs (default 9), the three programs taking
turns, and is printed as a ratio to `bsdtar -xf` and `unzip -o -qq` of the
same payload measured in the same run, with each program's peak RSS:

- the whole update of the 100 MB map-like payload (11 entries), packed by
  our packer and packed elsewhere (one deflate stream a file), each against
  its largest entry's inflation alone;
- peak RSS at 25, 100 and 200 MB of payload;
- the 100 MB payload's bytes in 100,000 small entries;
- a write-throttled device (ext4 without journal on a loop device held to
  20 MiB/s by the cgroup v2 io.max controller, or else by a cgroup v1 blkio
  rule on the root group), where the machine allows it: the update against
  the time its bytes take to write, and the bar's truth (how far its
  position ran ahead of what the device had taken, and its longest stillness
  while bytes were written);
- reruns on that device: after an update cut short at 90 % of its bar, and
  over the complete release whose marker is gone (from a fresh current
  directory, and from the one the run before spilled into), against the
  full update and one read of the release past the cache;
- the read-back check, on ext4 on a loop device unthrottled, the device
  reading its image past the page cache: the update with and without it
  (--no-verify) against one read of the release's files past the cache, and
  the peak RSS with it; and the update with the check against the floor (its
  largest entry's inflation alone and that one read), for both packings;
- four write-throttled devices (four loop devices as above, each held to
  20 MiB/s) updated at once with --all, against one of them updated alone in
  the same run: the time, the peak RSS each further device adds, and each
  device's bar against its own device, from the lines prefixed with it.
"""
import contextlib
import errno
import fcntl
import mmap
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

MiB = 1 << 20
THROTTLE = 20 * MiB  # bytes a second
FLEET_SIZE = 4  # the devices the fleet part updates at once
OLD_RELEASE = os.path.join("Vantrel", "Maps", "tur.it.2012.01")
CGROUP_ROOT = "/sys/fs/cgroup"
# cgroup v1: the root blkio group's write limits. The flusher threads that
# write buffered data back sit in the root group, so only a rule there holds
# every write to the device.
V1_WRITE_LIMITS = os.path.join(CGROUP_ROOT, "blkio", "blkio.throttle.write_bps_device")


def in_namespace():
    if os.environ.get("TOVREN_BENCH_INSIDE") == "1":
        # A kill or a hang-up ends the bench through its clean-up (mounts,
        # loop device, throttle rule), as Ctrl+C does.
        for number in (signal.SIGTERM, signal.SIGHUP):
            signal.signal(number, lambda number, frame: sys.exit(128 + number))
        return
    command = ["unshare", "-m", "--propagation", "private"] if os.geteuid() == 0 else ["unshare", "-rm"]
    env = dict(os.environ, TOVREN_BENCH_INSIDE="1")
    try:
        child = subprocess.Popen(command + [sys.executable] + sys.argv, env=env)
    except OSError as error:
        sys.exit("cannot make a private mount namespace: %s" % error)
    # The bench inside gets Ctrl+C from the terminal itself and cleans up;
    # it is waited for, never killed from here.
    signal.signal(signal.SIGTERM, lambda number, frame: child.send_signal(number))
    while True:
        try:
            sys.exit(child.wait())
        except KeyboardInterrupt:
            continue


def mount_tmpfs(folder):
    subprocess.run(["umount", "-l", folder], stderr=subprocess.DEVNULL)
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=3g", "tmpfs", folder], check=True)


def run(command, cwd, stdout=subprocess.DEVNULL, on_line=None, preexec=None):
    """Seconds, peak RSS in bytes and exit status of one run.

    The peak RSS is GNU time's: a child forked from this interpreter would
    report the interpreter's own size as its peak."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    with tempfile.NamedTemporaryFile("r", dir=os.path.dirname(cwd)) as peak:
        start = time.perf_counter()
        child = subprocess.Popen(["/usr/bin/time", "-q", "-f", "%M", "-o", peak.name] + command,
                                 cwd=cwd, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE if on_line else stdout,
                                 stderr=subprocess.DEVNULL, env=env, preexec_fn=preexec)
        if on_line:
            for line in child.stdout:
                on_line(time.perf_counter() - start, line.decode("utf-8", "replace").strip())
        status = child.wait()
        seconds = time.perf_counter() - start
        lines = peak.read().split()
        rss = int(lines[-1]) * 1024 if lines and lines[-1].isdigit() else 0
    return seconds, rss, status


class Bench:
    def __init__(self, build, runs):
        self.build = build
        self.runs = runs
        self.cpus = None  # the CPUs every measured program is held to, or all
        self.scratch = tempfile.mkdtemp(prefix="tovren-bench-")
        self.device = os.path.join(self.scratch, "device")
        self.work = os.path.join(self.scratch, "work")

    def fresh(self):
        mount_tmpfs(self.device)
        mount_tmpfs(self.work)

    def held(self, command):
        """The command, held to the bench's CPUs where it has some."""
        return ["taskset", "-c", self.cpus] + command if self.cpus else command

    def updater(self, variant):
        return os.path.join(self.build, "tovren_bench_updater_" + variant)

    def payload(self, variant):
        name = {"100mb": "full_scale_payload.zip"}.get(variant, "payload_%s.zip" % variant)
        if variant in ("small_entries", "elsewhere"):
            name = variant + "_payload.zip"
        return os.path.join(self.build, name)

    def update_once(self, variant):
        self.fresh()
        os.makedirs(os.path.join(self.device, OLD_RELEASE))
        seconds, rss, status = run(self.held([self.updater(variant)]), self.work)
        if status != 0 or not os.path.exists(os.path.join(self.device, "version.log")):
            sys.exit("the updater %s did not update the device (exit status %d)" % (variant, status))
        return seconds, rss

    def extract_once(self, command):
        """Seconds and peak RSS; nothing when the extractor cannot read the payload."""
        self.fresh()
        seconds, rss, status = run(self.held(command), self.work)
        if status != 0:
            return None
        return seconds, rss

    def compare(self, variant):
        """Medians of tovren's, bsdtar's and unzip's times and peak RSS."""
        zip_path = self.payload(variant)
        samples = {"tovren": [], "bsdtar": [], "unzip": []}
        for _ in range(self.runs):
            samples["tovren"].append(self.update_once(variant))
            samples["bsdtar"].append(self.extract_once(["bsdtar", "-xf", zip_path, "-C", self.device]))
            samples["unzip"].append(self.extract_once(["unzip", "-o", "-qq", zip_path, "-d", self.device]))
        return {name: (statistics.median(s for s, _ in runs), max(r for _, r in runs))
                if all(runs) else None for name, runs in samples.items()}

    def report(self, title, variant, goal=None, floor=False):
        figures = self.compare(variant)
        size = os.path.getsize(self.payload(variant)) / 1e6
        print("\n%s (%.0f MB payload), medians of %d" % (title, size, self.runs))
        for name, figure in figures.items():
            if figure:
                print("  %-7s %7.3f s   peak RSS %6.1f MB" % (name, figure[0], figure[1] / 1e6))
            else:
                print("  %-7s cannot extract this payload (it failed)" % name)
        ratios = ["tovren / %s: %.2f" % (name, figures["tovren"][0] / figures[name][0])
                  for name in ("bsdtar", "unzip") if figures[name]]
        print("  " + "   ".join(ratios) + ("   (goal: %s)" % goal if goal else ""))
        if floor:
            inflation = self.held_inflation(variant)
            print("  the largest entry's inflation alone (ISA-L, from memory): %.3f s;"
                  " tovren / it: %.2f" % (inflation, figures["tovren"][0] / inflation))
        return figures

    def held_inflation(self, variant):
        """The largest entry's inflation alone, on the bench's CPUs."""
        if not self.cpus:
            return largest_inflation(self.build, self.payload(variant))
        # The measuring child inherits the CPUs the bench holds itself to.
        mask = os.sched_getaffinity(0)
        try:
            os.sched_setaffinity(0, {int(cpu) for cpu in self.cpus.split(",")})
            return largest_inflation(self.build, self.payload(variant))
        finally:
            os.sched_setaffinity(0, mask)

    def loop_runs(self, loop, runs, arguments=(), on_line=None, before_run=None, variant="100mb"):
        """Seconds, peak RSS and device bytes written of each update onto ext4 on the loop
        device, as each run ends."""
        for _ in range(runs):
            self.fresh_loop(loop)
            if before_run:
                before_run()
            before = loop.written()
            seconds, rss, status = run(self.held([self.updater(variant)] + list(arguments)), self.work,
                                       on_line=on_line, preexec=loop.preexec)
            if status != 0:
                sys.exit("the updater failed on the loop device (exit status %d)" % status)
            yield seconds, rss, loop.written() - before

    def fresh_loop(self, loop):
        """A fresh ext4 on the loop device, holding the old release folder, and a fresh
        current directory."""
        subprocess.run(["umount", "-l", self.device], stderr=subprocess.DEVNULL)
        subprocess.run(["mkfs.ext4", "-q", "-F", "-O", "^has_journal", loop.path], check=True)
        os.makedirs(self.device, exist_ok=True)
        subprocess.run(["mount", loop.path, self.device], check=True)
        os.makedirs(os.path.join(self.device, OLD_RELEASE))
        mount_tmpfs(self.work)
        subprocess.run(["sync"])

    def cut_short(self, loop, position):
        """Runs the update until its bar reaches position (of 1024), then kills it, as a
        device pulled out then: the kernel still writes back what it was given."""
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        child = subprocess.Popen(self.held([self.updater("100mb")]), cwd=self.work,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, env=env, preexec_fn=loop.preexec)
        for line in child.stdout:
            line = line.decode("utf-8", "replace").strip()
            if line.startswith("title: Checking "):
                break
            if line.startswith("progress:") and int(line.split(":", 1)[1].split("/")[0]) >= position:
                break
        child.kill()
        child.wait()
        if os.path.exists(os.path.join(self.device, "version.log")):
            sys.exit("the update ended before it could be cut short")
        subprocess.run(["sync"])

    def rerun(self, loop, arguments=(), keep_spill=False):
        """Seconds of one update over what the device holds, its cache cold: the device
        mounted afresh, as a device plugged in again, and a fresh current directory, or
        with keep_spill the one the run before spilled into."""
        subprocess.run(["umount", self.device], check=True)
        subprocess.run(["mount", loop.path, self.device], check=True)
        if not keep_spill:
            mount_tmpfs(self.work)
        seconds, _, status = run(self.held([self.updater("100mb")] + list(arguments)), self.work,
                                 preexec=loop.preexec)
        if status != 0:
            sys.exit("the rerun failed on the loop device (exit status %d)" % status)
        return seconds

    def resume(self):
        print("\nReruns on the write-throttled device (ext4 without journal on a loop device, "
              "%d MiB/s)" % (THROTTLE // MiB))
        files = release_files(self.payload("100mb"))
        fulls, cut, complete, kept, unchecked, reads = [], [], [], [], [], []
        try:
            # The device reads its image past the page cache, so that the reruns' reads
            # and the one read come from the disk.
            with loop_device(self.scratch, direct_io=True) as loop, write_throttle(loop) as how:
                print("  throttled by %s" % how if how else
                      "  not throttled: no cgroup v2 io controller nor cgroup v1 blkio rule here")
                for _ in range(max(3, self.runs // 3)):
                    fulls.extend(seconds for seconds, _, _ in self.loop_runs(loop, 1))
                    self.fresh_loop(loop)
                    self.cut_short(loop, int(0.9 * 1024))
                    cut.append(self.rerun(loop))
                    # The whole release is there now; its marker goes.
                    os.unlink(os.path.join(self.device, "version.log"))
                    complete.append(self.rerun(loop))
                    os.unlink(os.path.join(self.device, "version.log"))
                    kept.append(self.rerun(loop, keep_spill=True))
                    os.unlink(os.path.join(self.device, "version.log"))
                    unchecked.append(self.rerun(loop, ["--no-verify"]))
                    subprocess.run(["umount", self.device], check=True)
                    subprocess.run(["mount", loop.path, self.device], check=True)
                    seconds, way = read_past_cache([os.path.join(self.device, name)
                                                    for name in files])
                    reads.append(seconds)
        except Unavailable as error:
            print("  skipped: the machine does not allow a throttled loop device (%s)" % error)
            return
        finally:
            subprocess.run(["umount", "-l", self.device], stderr=subprocess.DEVNULL)
        full = statistics.median(fulls)
        one_read = statistics.median(reads)
        print("  full update: %.3f s; one read of the release past the cache (%s): %.3f s"
              % (full, way, one_read))
        print("  rerun after the update was cut short at 90 %%: %.3f s; / full update: %.2f"
              " (goal: at most 0.2)" % (statistics.median(cut), statistics.median(cut) / full))
        print("  rerun over the complete release without its marker: %.3f s; / one read: %.2f"
              " (goal: at most 1)" % (statistics.median(complete),
                                     statistics.median(complete) / one_read))
        print("  the same from the folder the run before spilled into, its upd@.zip kept:"
              " %.3f s; / one read: %.2f" % (statistics.median(kept),
                                             statistics.median(kept) / one_read))
        print("  the same with --no-verify: %.3f s; / one read: %.2f"
              % (statistics.median(unchecked), statistics.median(unchecked) / one_read))

    def throttled(self):
        print("\nWrite-throttled device (ext4 without journal on a loop device, %d MiB/s)"
              % (THROTTLE // MiB))
        total = sum_uncompressed(self.payload("100mb"))
        seen = {}

        def before_run():
            seen.update(ahead=0, last_move=None, longest_still=0.0, position=-1, checking=False,
                        before=loop.written())

        def on_line(at, line):
            # The bar's truth is the writing's: the read-back check that
            # follows runs the bar again over the bytes read.
            if line.startswith("title: Checking "):
                seen["checking"] = True
            if seen["checking"] or not line.startswith("progress:"):
                return
            position = int(line.split(":", 1)[1].split("/")[0])
            if position >= 1024:
                return
            device_bytes = loop.written() - seen["before"]
            seen["ahead"] = max(seen["ahead"], position / 1024 * total - device_bytes)
            if position != seen["position"] and position > 0:
                if seen["last_move"] is not None:
                    seen["longest_still"] = max(seen["longest_still"], at - seen["last_move"])
                seen["last_move"] = at
                seen["position"] = position

        ratios, aheads, stills = [], [], []
        try:
            with loop_device(self.scratch) as loop, write_throttle(loop) as how:
                if how:
                    print("  throttled by %s" % how)
                else:
                    # The bar's truth is still measured, on the same device unthrottled.
                    print("  not throttled: no cgroup v2 io controller nor cgroup v1 blkio rule here;")
                    print("  the time against the throttled rate is skipped, the bar's truth")
                    print("  measured unthrottled")
                for seconds, _, written in self.loop_runs(loop, max(3, self.runs // 3),
                                                          on_line=on_line, before_run=before_run):
                    ratios.append(seconds / (written / THROTTLE))
                    aheads.append(seen["ahead"])
                    stills.append(seen["longest_still"])
        except Unavailable as error:
            print("  skipped: the machine does not allow a throttled loop device (%s)" % error)
            return
        finally:
            subprocess.run(["umount", "-l", self.device], stderr=subprocess.DEVNULL)
        if how:
            print("  update / time its bytes take to write: %.3f (goal: at most 1.05)"
                  % statistics.median(ratios))
            if min(ratios) < 0.97:
                print("  (the device took the bytes faster than %d MiB/s: the throttle did not hold)"
                      % (THROTTLE // MiB))
        print("  bar ahead of the device at most: %.1f MiB (goal: at most 8 MiB)" % (max(aheads) / MiB))
        print("  bar still at most: %.2f s while writing, as the stream shows it "
              "(goal: moving at least every second)" % max(stills))

    def read_back(self, variant="100mb", packed="packed by our packer"):
        print("\nRead-back check (ext4 without journal on a loop device past the page cache, "
              "unthrottled), the 100 MB payload %s, medians of %d" % (packed, self.runs))
        usage = subprocess.run([self.updater(variant), "--help"], capture_output=True, text=True)
        if "--no-verify" not in usage.stdout:
            print("  skipped: this updater has no --no-verify")
            return
        files = release_files(self.payload(variant))
        checked, unchecked, reads, phases = [], [], [], []
        how = None
        phase = {}

        def on_line(at, line):
            # The check as the stream shows it: from its first file to the end.
            if line.startswith("title: Checking ") and "from" not in phase:
                phase["from"] = at
            elif line.startswith("ok:"):
                phase["to"] = at

        try:
            with loop_device(self.scratch, direct_io=True) as loop:
                if not loop.direct_io():
                    print("  (the loop device reads its image through the page cache here: the")
                    print("  reads past the device's cache come from memory)")
                for _ in range(self.runs):
                    phase.clear()
                    checked.extend(self.loop_runs(loop, 1, on_line=on_line, variant=variant))
                    if "from" in phase and "to" in phase:
                        phases.append(phase["to"] - phase["from"])
                    unchecked.extend(self.loop_runs(loop, 1, ["--no-verify"], variant=variant))
                    # The release the update without the check left, read once.
                    subprocess.run(["sync"])
                    seconds, how = read_past_cache([os.path.join(self.device, name)
                                                    for name in files])
                    reads.append(seconds)
        except Unavailable as error:
            print("  skipped: the machine does not allow a loop device (%s)" % error)
            return
        finally:
            subprocess.run(["umount", "-l", self.device], stderr=subprocess.DEVNULL)
        with_check = statistics.median(s for s, _, _ in checked)
        without = statistics.median(s for s, _, _ in unchecked)
        one_read = statistics.median(reads)
        size = sum_uncompressed(self.payload(variant))
        print("  update with the check:   %7.3f s   peak RSS %5.1f MB"
              % (with_check, max(r for _, r, _ in checked) / 1e6))
        print("  update with --no-verify: %7.3f s   peak RSS %5.1f MB"
              % (without, max(r for _, r, _ in unchecked) / 1e6))
        print("  one read of the release's %.0f MB past the cache (%s): %.3f s"
              % (size / 1e6, how, one_read))
        if phases:
            print("  the check as the stream shows it (its first file to the end): %.3f s"
                  % statistics.median(phases))
        print("  read-back check / one read of the release's bytes: %.2f (goal: at most 1.3)"
              % ((with_check - without) / one_read))
        inflation = self.held_inflation(variant)
        print("  the floor: the largest entry's inflation alone (%.3f s) and one read of the"
              " release (%.3f s)" % (inflation, one_read))
        print("  update with the check / the floor: %.2f (goal: at most 1.25)"
              % (with_check / (inflation + one_read)))

    def fresh_fleet(self, loops, count):
        """A fresh ext4 on each of the first count loop devices, mounted at a folder of its
        own and holding the old release folder, the other devices unmounted, and a fresh
        current directory."""
        for index, loop in enumerate(loops):
            folder = fleet_folder(self.scratch, index)
            subprocess.run(["umount", "-l", folder], stderr=subprocess.DEVNULL)
            if index >= count:
                continue
            # The inode tables are written here, not by the kernel in the background
            # while the update runs, where they would count as the update's bytes.
            subprocess.run(["mkfs.ext4", "-q", "-F", "-O", "^has_journal", "-E",
                            "lazy_itable_init=0", loop.path], check=True)
            os.makedirs(folder, exist_ok=True)
            subprocess.run(["mount", loop.path, folder], check=True)
            os.makedirs(os.path.join(folder, OLD_RELEASE))
        mount_tmpfs(self.work)
        subprocess.run(["sync"])

    def fleet_update(self, loops, arguments=(), bars=None):
        """Seconds and peak RSS of one update of the devices mounted on the loop devices,
        each device's bar watched (bars: {its folder: BarTruth}) from its prefixed lines."""
        def on_line(at, line):
            for folder, bar in bars.items():
                if line.startswith(folder + ": "):
                    bar.saw(at, line[len(folder) + 2:])

        seconds, rss, status = run(self.held([self.updater("100mb")] + list(arguments)),
                                   self.work, on_line=on_line if bars else None,
                                   preexec=loops[0].preexec)
        updated = [os.path.exists(os.path.join(fleet_folder(self.scratch, index), "version.log"))
                   for index in range(len(loops))]
        if status != 0 or not all(updated):
            sys.exit("the updater did not update the %d devices (exit status %d)"
                     % (len(loops), status))
        return seconds, rss

    def fleet(self):
        print("\n%d write-throttled devices at once (--all), against one of them alone (ext4"
              " without journal on loop devices, %d MiB/s each)" % (FLEET_SIZE, THROTTLE // MiB))
        usage = subprocess.run([self.updater("100mb"), "--help"], capture_output=True, text=True)
        if "--all" not in usage.stdout:
            print("  skipped: this updater has no --all")
            return
        total = sum_uncompressed(self.payload("100mb"))
        alone, together, bars, paces = [], [], [], []
        # The tmpfs device the other parts leave would be one device more.
        subprocess.run(["umount", "-l", self.device], stderr=subprocess.DEVNULL)
        try:
            with contextlib.ExitStack() as held:
                loops = [held.enter_context(loop_device(self.scratch, name="fleet-%d.img" % index))
                         for index in range(FLEET_SIZE)]
                how = held.enter_context(write_throttle(*loops))
                print("  throttled by %s" % how if how else
                      "  not throttled: no cgroup v2 io controller nor cgroup v1 blkio rule here")
                for _ in range(max(3, self.runs // 3)):
                    self.fresh_fleet(loops, 1)
                    before = loops[0].written()
                    alone.append(self.fleet_update(loops[:1]))
                    paces.append(alone[-1][0] / ((loops[0].written() - before) / THROTTLE))
                    self.fresh_fleet(loops, FLEET_SIZE)
                    watched = {fleet_folder(self.scratch, index): BarTruth(loop, total)
                               for index, loop in enumerate(loops)}
                    together.append(self.fleet_update(loops, ["--all"], watched))
                    bars.append(list(watched.values()))
        except Unavailable as error:
            print("  skipped: the machine does not allow %d loop devices (%s)"
                  % (FLEET_SIZE, error))
            return
        finally:
            for index in range(FLEET_SIZE):
                subprocess.run(["umount", "-l", fleet_folder(self.scratch, index)],
                               stderr=subprocess.DEVNULL)
        one = statistics.median(seconds for seconds, _ in alone)
        all_of_them = statistics.median(seconds for seconds, _ in together)
        one_rss = max(rss for _, rss in alone)
        all_rss = max(rss for _, rss in together)
        print("  one device alone:     %7.3f s   peak RSS %5.1f MB" % (one, one_rss / 1e6))
        print("  %d devices with --all: %7.3f s   peak RSS %5.1f MB"
              % (FLEET_SIZE, all_of_them, all_rss / 1e6))
        print("  %d devices / one alone: %.2f (goal: at most 1.15)"
              % (FLEET_SIZE, all_of_them / one))
        if how and min(paces) < 0.97:
            print("  (the device alone took the bytes faster than %d MiB/s: the throttle did not"
                  " hold)" % (THROTTLE // MiB))
        print("  peak RSS beyond the first device's, per further device: %.1f MB (goal: at most"
              " 8 MB)" % ((all_rss - one_rss) / (FLEET_SIZE - 1) / 1e6))
        print("  each device's bar ahead of it at most: %s MiB (goal: at most 8 MiB)"
              % ", ".join("%.1f" % (max(run[index].ahead for run in bars) / MiB)
                          for index in range(FLEET_SIZE)))
        print("  each device's bar still at most: %s s while writing"
              % ", ".join("%.2f" % max(run[index].longest_still for run in bars)
                          for index in range(FLEET_SIZE)))
        unseen = sorted({index for run in bars for index, bar in enumerate(run)
                         if bar.position < 0})
        if unseen:
            print("  (no progress line told of the devices %s: their bars are not measured)"
                  % ", ".join(str(index) for index in unseen))


def fleet_folder(scratch, index):
    """Where the fleet's index-th device is mounted."""
    return os.path.join(scratch, "fleet-%d" % index)


class BarTruth:
    """One device's bar against the bytes the device has taken, from the progress lines of
    one run that tell of it: how far its position ran ahead of them at most, and its
    longest stillness while they were written. The read-back check that follows the
    writing runs the bar again over the bytes read, so its lines are not looked at."""

    def __init__(self, loop, total):
        self.loop = loop
        self.total = total
        self.before = loop.written()
        self.ahead = 0
        self.longest_still = 0.0
        self.last_move = None
        self.position = -1
        self.checking = False

    def saw(self, at, line):
        if line.startswith("title: Checking "):
            self.checking = True
        if self.checking or not line.startswith("progress:"):
            return
        position = int(line.split(":", 1)[1].split("/")[0])
        if position >= 1024:
            return
        device_bytes = self.loop.written() - self.before
        self.ahead = max(self.ahead, position / 1024 * self.total - device_bytes)
        if position != self.position and position > 0:
            if self.last_move is not None:
                self.longest_still = max(self.longest_still, at - self.last_move)
            self.last_move = at
            self.position = position


class Unavailable(Exception):
    """The machine does not allow what a part of the bench needs."""


class LoopDevice:
    def __init__(self, path):
        self.path = path
        self.number = os.stat(path).st_rdev
        self.stat = "/sys/block/%s/stat" % os.path.basename(path)
        self.preexec = None  # run in the updater's child before it starts

    def direct_io(self):
        """Whether the device reads and writes its image past the page cache."""
        try:
            with open("/sys/block/%s/loop/dio" % os.path.basename(self.path)) as flag:
                return flag.read().strip() == "1"
        except OSError:
            return False

    def written(self):
        """Bytes written to the device so far."""
        with open(self.stat) as fields:
            return int(fields.read().split()[6]) * 512


@contextlib.contextmanager
def loop_device(scratch, direct_io=False, name="device.img"):
    """A loop device over an image (name) in the scratch folder. With direct_io the
    device reads and writes its image past the page cache, where the file
    system under the image allows it, so that a read past the device's own
    cache comes from the disk, not from the image's cached pages."""
    image = os.path.join(scratch, name)
    with open(image, "wb") as out:
        out.truncate(768 * MiB)
    path = None
    for options in (["--direct-io=on"], []) if direct_io else ([],):
        try:
            path = subprocess.run(["losetup", "-f", "--show"] + options + [image], check=True,
                                  capture_output=True, text=True).stdout.strip()
            break
        except (OSError, subprocess.CalledProcessError) as error:
            failure = error
    if not path:
        os.unlink(image)
        raise Unavailable(failure)
    try:
        yield LoopDevice(path)
    finally:
        subprocess.run(["umount", "-l", path], stderr=subprocess.DEVNULL)
        subprocess.run(["losetup", "-d", path])
        os.unlink(image)


@contextlib.contextmanager
def write_throttle(*loops):
    """Holds each loop device's writes to THROTTLE while it lasts; yields how, or nothing."""
    devices = ["%d:%d" % (os.major(loop.number), os.minor(loop.number)) for loop in loops]
    try:
        with open(os.path.join(CGROUP_ROOT, "cgroup.controllers")) as controllers:
            v2 = "io" in controllers.read().split()
    except OSError:
        v2 = False
    if v2:
        group = os.path.join(CGROUP_ROOT, "tovren-bench-%d" % os.getpid())
        try:
            with open(os.path.join(CGROUP_ROOT, "cgroup.subtree_control"), "w") as control:
                control.write("+io")
            os.mkdir(group)
        except OSError as error:
            raise Unavailable(error)
        try:
            try:
                for device in devices:
                    with open(os.path.join(group, "io.max"), "w") as limit:
                        limit.write("%s wbps=%d\n" % (device, THROTTLE))
            except OSError as error:
                raise Unavailable(error)

            def join_group():
                with open(os.path.join(group, "cgroup.procs"), "w") as procs:
                    procs.write(str(os.getpid()))

            for loop in loops:
                loop.preexec = join_group
            yield "cgroup v2 io.max"
        finally:
            for loop in loops:
                loop.preexec = None
            with contextlib.suppress(OSError):
                os.rmdir(group)
        return
    if not os.path.exists(V1_WRITE_LIMITS):
        yield None
        return
    try:
        for device in devices:
            with open(V1_WRITE_LIMITS, "w") as limits:
                limits.write("%s %d\n" % (device, THROTTLE))
        with open(V1_WRITE_LIMITS) as limits:
            taken = limits.read().splitlines()
        if any("%s %d" % (device, THROTTLE) not in taken for device in devices):
            raise OSError("the rule was not taken")
    except OSError as error:
        for device in devices:
            remove_v1_rule(device)
        print("  cgroup v1 blkio refused the rule (%s)" % error)
        yield None
        return
    try:
        yield "a cgroup v1 blkio rule on the root group"
    finally:
        for device in devices:
            remove_v1_rule(device)


def remove_v1_rule(device):
    # A limit of 0 removes the device's rule.
    with contextlib.suppress(OSError), open(V1_WRITE_LIMITS, "w") as limits:
        limits.write("%s 0\n" % device)


def release_files(zip_path):
    """The paths of the files the payload installs, as the device holds them."""
    with zipfile.ZipFile(zip_path) as archive:
        return [info.filename for info in archive.infolist() if not info.is_dir()]


def read_past_cache(paths):
    """Seconds one read of the files takes from the device past its page cache, and how.

    Each file is read with O_DIRECT in 1 MiB blocks into a page-aligned
    buffer; a file system that refuses O_DIRECT has the file's cached pages
    dropped (posix_fadvise DONTNEED) and is read plainly."""
    buffer = mmap.mmap(-1, MiB)
    ways = set()
    start = time.perf_counter()
    for path in paths:
        try:
            descriptor = os.open(path, os.O_RDONLY | os.O_DIRECT)
            direct = True
        except OSError as error:
            if error.errno != errno.EINVAL:
                raise
            descriptor = os.open(path, os.O_RDONLY)
            direct = False
        try:
            if not direct:
                os.posix_fadvise(descriptor, 0, 0, os.POSIX_FADV_DONTNEED)
            while True:
                try:
                    got = os.readv(descriptor, [buffer])
                except OSError as error:
                    # Some file systems take the flag and refuse the read.
                    if error.errno != errno.EINVAL or not direct:
                        raise
                    flags = fcntl.fcntl(descriptor, fcntl.F_GETFL)
                    fcntl.fcntl(descriptor, fcntl.F_SETFL, flags & ~os.O_DIRECT)
                    os.posix_fadvise(descriptor, 0, 0, os.POSIX_FADV_DONTNEED)
                    direct = False
                    continue
                if got == 0:
                    break
        finally:
            os.close(descriptor)
        ways.add("O_DIRECT" if direct else "page cache dropped")
    seconds = time.perf_counter() - start
    buffer.close()
    return seconds, ", ".join(sorted(ways))


def largest_inflation(build, zip_path):
    """Seconds the payload's largest entry takes to inflate alone with ISA-L,
    from memory into a buffer thrown away (the best of 5)."""
    with zipfile.ZipFile(zip_path) as archive:
        largest = max(archive.infolist(), key=lambda info: info.compress_size)
    with open(zip_path, "rb") as payload:
        payload.seek(largest.header_offset + 26)
        name_size, extra_size = struct.unpack("<HH", payload.read(4))
    start = largest.header_offset + 30 + name_size + extra_size
    result = subprocess.run([os.path.join(build, "tovren_bench_inflate"), zip_path, str(start),
                             str(largest.compress_size), "5"],
                            capture_output=True, text=True, check=True)
    return float(result.stdout.split()[0])


def sum_uncompressed(zip_path):
    with zipfile.ZipFile(zip_path) as archive:
        return sum(info.file_size for info in archive.infolist())


PARTS = ["tmpfs", "rss", "small-entries", "throttled", "resume", "read-back", "fleet"]


def run_parts(bench, parts):
    if "tmpfs" in parts:
        bench.report("Whole update onto a fresh tmpfs", "100mb", "at most 0.35 of bsdtar", floor=True)
        bench.report("Whole update onto a fresh tmpfs, the payload packed elsewhere (one deflate"
                     " stream a file)", "elsewhere", floor=True)
    # The peak RSS does not hang on the CPUs: measured once, with all of them.
    if "rss" in parts and not bench.cpus:
        rss = {}
        for variant in ("25mb", "100mb", "200mb"):
            bench.fresh()
            rss[variant] = max(bench.update_once(variant)[1] for _ in range(3))
        print("\nPeak RSS of the whole update (goal: at most 8 MB, flat)")
        for variant, value in rss.items():
            print("  %-6s payload: %5.1f MB" % (variant, value / 1e6))
    if "small-entries" in parts:
        figures = bench.report("100,000 small entries onto a fresh tmpfs", "small_entries",
                               "at most 0.8 of bsdtar, the read-back check included")
        entries = len(zipfile.ZipFile(bench.payload("small_entries")).infolist())
        print("  tovren's peak RSS: %.1f MB (goal: at most 8 MB + 64 bytes an entry, %.1f MB)"
              % (figures["tovren"][1] / 1e6, (8e6 + 64 * entries) / 1e6))
    if "throttled" in parts:
        bench.throttled()
    if "resume" in parts:
        bench.resume()
    if "read-back" in parts:
        bench.read_back()
        bench.read_back("elsewhere", "packed elsewhere (one deflate stream a file)")
    if "fleet" in parts:
        bench.fleet()


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    in_namespace()
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    parts = sys.argv[3:] or PARTS
    unknown = [part for part in parts if part not in PARTS]
    if unknown:
        sys.exit("no such part: %s (the parts: %s)" % (", ".join(unknown), ", ".join(PARTS)))
    bench = Bench(build, runs)
    passes = {"all": [None], "two": ["0,1"]}.get(os.environ.get("TOVREN_BENCH_CPUS"), [None, "0,1"])
    if "0,1" in passes and os.cpu_count() < 2:
        print("(one CPU only: the figures on two CPUs are skipped)")
        passes.remove("0,1")
    try:
        for cpus in passes:
            bench.cpus = cpus
            print("\n== %s" % ("held to two CPUs (taskset -c %s)" % cpus if cpus
                               else "all %d CPUs" % os.cpu_count()))
            run_parts(bench, parts)
    finally:
        for folder in (bench.device, bench.work):
            subprocess.run(["umount", "-l", folder], stderr=subprocess.DEVNULL)
        shutil.rmtree(bench.scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
