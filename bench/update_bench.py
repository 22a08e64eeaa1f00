#!/usr/bin/env python3
"""The whole update against the fastest extractors, measured side by side.

    update_bench.py <bench-build-folder> [runs]

Run by `make bench`. Every measurement starts from a fresh tmpfs device (and
a fresh tmpfs current directory for the spill file) in a private mount
namespace of its own: `unshare -m` as root, `unshare -rm` otherwise. Each
figure is the median of <runs> runs (default 9), the three programs taking
turns, and is printed as a ratio to `bsdtar -xf` and `unzip -o -qq` of the
same payload measured in the same run, with each program's peak RSS:

- the whole update of the 100 MB map-like payload (11 entries);
- peak RSS at 25, 100 and 200 MB of payload;
- the 100 MB payload's bytes in 100,000 small entries;
- a write-throttled device (ext4 without journal on a loop device held to
  20 MiB/s by the cgroup v2 io.max controller), where the machine allows it:
  the update against the time its bytes take to write, and the bar's truth
  (how far its position ran ahead of what the device had taken, and its
  longest stillness while bytes were written).
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

MiB = 1 << 20
THROTTLE = 20 * MiB  # bytes a second
OLD_RELEASE = os.path.join("Vantrel", "Maps", "tur.it.2012.01")


def in_namespace():
    if os.environ.get("TOVREN_BENCH_INSIDE") == "1":
        return
    command = ["unshare", "-m", "--propagation", "private"] if os.geteuid() == 0 else ["unshare", "-rm"]
    env = dict(os.environ, TOVREN_BENCH_INSIDE="1")
    try:
        sys.exit(subprocess.call(command + [sys.executable] + sys.argv, env=env))
    except OSError as error:
        sys.exit("cannot make a private mount namespace: %s" % error)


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
        self.scratch = tempfile.mkdtemp(prefix="tovren-bench-")
        self.device = os.path.join(self.scratch, "device")
        self.work = os.path.join(self.scratch, "work")

    def fresh(self):
        mount_tmpfs(self.device)
        mount_tmpfs(self.work)

    def updater(self, variant):
        return os.path.join(self.build, "tovren_bench_updater_" + variant)

    def payload(self, variant):
        name = {"100mb": "full_scale_payload.zip"}.get(variant, "payload_%s.zip" % variant)
        if variant == "small_entries":
            name = "small_entries_payload.zip"
        return os.path.join(self.build, name)

    def update_once(self, variant):
        self.fresh()
        os.makedirs(os.path.join(self.device, OLD_RELEASE))
        seconds, rss, status = run([self.updater(variant)], self.work)
        if status != 0 or not os.path.exists(os.path.join(self.device, "version.log")):
            sys.exit("the updater %s did not update the device (exit status %d)" % (variant, status))
        return seconds, rss

    def extract_once(self, command):
        """Seconds and peak RSS; nothing when the extractor cannot read the payload."""
        self.fresh()
        seconds, rss, status = run(command, self.work)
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

    def report(self, title, variant, goal=None):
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
        return figures

    def throttled(self):
        print("\nWrite-throttled device (ext4 without journal on a loop device, %d MiB/s)"
              % (THROTTLE // MiB))
        root = "/sys/fs/cgroup"
        throttle = True
        try:
            with open(os.path.join(root, "cgroup.controllers")) as controllers:
                if "io" not in controllers.read().split():
                    raise OSError("the io controller is not enabled")
        except OSError as error:
            # The bar's truth is still measured, on the same device unthrottled.
            print("  not throttled: no cgroup v2 io controller here (%s);" % error)
            print("  the time against the throttled rate is skipped, the bar's truth measured unthrottled")
            throttle = False
        image = os.path.join(self.scratch, "device.img")
        loop = None
        group = os.path.join(root, "tovren-bench-%d" % os.getpid())
        try:
            with open(image, "wb") as out:
                out.truncate(768 * MiB)
            loop = subprocess.run(["losetup", "-f", "--show", image], check=True,
                                  capture_output=True, text=True).stdout.strip()
            if throttle:
                with open(os.path.join(root, "cgroup.subtree_control"), "w") as control:
                    control.write("+io")
                os.mkdir(group)
                number = os.stat(loop).st_rdev
                with open(os.path.join(group, "io.max"), "w") as limit:
                    limit.write("%d:%d wbps=%d\n" % (os.major(number), os.minor(number), THROTTLE))
        except (OSError, subprocess.CalledProcessError) as error:
            print("  skipped: the machine does not allow a throttled loop device (%s)" % error)
            if loop:
                subprocess.run(["losetup", "-d", loop])
            return
        stat = "/sys/block/%s/stat" % os.path.basename(loop)

        def written():
            with open(stat) as fields:
                return int(fields.read().split()[6]) * 512

        def join_group():
            with open(os.path.join(group, "cgroup.procs"), "w") as procs:
                procs.write(str(os.getpid()))

        total = sum_uncompressed(self.payload("100mb"))
        ratios, aheads, stills = [], [], []
        try:
            for _ in range(max(3, self.runs // 3)):
                subprocess.run(["umount", "-l", self.device], stderr=subprocess.DEVNULL)
                subprocess.run(["mkfs.ext4", "-q", "-F", "-O", "^has_journal", loop], check=True)
                os.makedirs(self.device, exist_ok=True)
                subprocess.run(["mount", loop, self.device], check=True)
                os.makedirs(os.path.join(self.device, OLD_RELEASE))
                mount_tmpfs(self.work)
                subprocess.run(["sync"])
                before = written()
                seen = {"ahead": 0, "last_move": None, "longest_still": 0.0, "position": -1}

                def on_line(at, line):
                    if not line.startswith("progress:"):
                        return
                    position = int(line.split(":", 1)[1].split("/")[0])
                    if position >= 1024:
                        return
                    device_bytes = written() - before
                    seen["ahead"] = max(seen["ahead"], position / 1024 * total - device_bytes)
                    if position != seen["position"] and position > 0:
                        if seen["last_move"] is not None:
                            seen["longest_still"] = max(seen["longest_still"], at - seen["last_move"])
                        seen["last_move"] = at
                        seen["position"] = position

                seconds, _, status = run([self.updater("100mb")], self.work, on_line=on_line,
                                         preexec=join_group if throttle else None)
                if status != 0:
                    sys.exit("the updater failed on the loop device (exit status %d)" % status)
                bytes_written = written() - before
                ratios.append(seconds / (bytes_written / THROTTLE))
                aheads.append(seen["ahead"])
                stills.append(seen["longest_still"])
        finally:
            subprocess.run(["umount", "-l", self.device], stderr=subprocess.DEVNULL)
            subprocess.run(["losetup", "-d", loop])
            if throttle:
                try:
                    os.rmdir(group)
                except OSError:
                    pass
        if throttle:
            print("  update / time its bytes take to write: %.3f (goal: at most 1.05)"
                  % statistics.median(ratios))
        print("  bar ahead of the device at most: %.1f MiB (goal: at most 8 MiB)" % (max(aheads) / MiB))
        print("  bar still at most: %.2f s while writing, as the stream shows it "
              "(goal: moving at least every second)" % max(stills))


def sum_uncompressed(zip_path):
    import zipfile
    with zipfile.ZipFile(zip_path) as archive:
        return sum(info.file_size for info in archive.infolist())


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    in_namespace()
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    bench = Bench(build, runs)
    try:
        bench.report("Whole update onto a fresh tmpfs", "100mb", "at most 0.5 of bsdtar")
        rss = {}
        for variant in ("25mb", "100mb", "200mb"):
            bench.fresh()
            rss[variant] = max(bench.update_once(variant)[1] for _ in range(3))
        print("\nPeak RSS of the whole update (goal: at most 8 MB, flat)")
        for variant, value in rss.items():
            print("  %-6s payload: %5.1f MB" % (variant, value / 1e6))
        bench.report("100,000 small entries onto a fresh tmpfs", "small_entries", "at most 0.7 of bsdtar")
        bench.throttled()
    finally:
        for folder in (bench.device, bench.work):
            subprocess.run(["umount", "-l", folder], stderr=subprocess.DEVNULL)
        shutil.rmtree(bench.scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
