"""The updater on terminals of two widths and on one it does not know.

Each run goes through a pseudo-terminal, in a private mount namespace with
a tmpfs device made here, and what it draws is read back through a
terminal emulator (pyte), the way a user sees it:
  - the dialog's frame spans the terminal's whole width, 120 or 60 columns;
  - the longest message is shown whole: on one line at 120 columns,
    wrapped at a blank at 60;
  - a path too long for the line keeps its file name behind a leading "…";
  - once the dialog has ended, its last title and message stay on the
    terminal as plain lines;
  - a failure's reason (a device without room for the update) is shown
    beneath its message, wrapped whole inside the frame at 80 and 40
    columns; at 80x8 and at 20x5 the title, the message, the reason, the
    bar and OK still show, the banner and the about panel giving way, and
    at 40 columns the about panel is shown whole or not at all;
  - while an update runs on a slow device (the tests' FUSE device, paced
    here), the bytes the device has taken of the release, its pace and the
    time left are shown beneath the bar, in a shorter form at 40 columns,
    and gone once the update has ended;
  - standard error's line is never drawn over the dialog: it comes once
    the terminal is given back, before the last lines, which hold the
    reason too;
  - with a TERM the terminal database lacks, the run falls back to plain
    lines and still ends with the outcome's exit status;
  - three devices updated at once (--all), the last without room: at 80
    and 50 columns a row for each (its mount point cut at its start, its
    bar, its outcome), the failed one's reason beneath it, then the summary
    beside OK; on a short terminal the rows that fit and a line counting
    the rest; once the dialog has ended, every device's outcome and the
    summary stay on the terminal, and the exit status tells the failure.

    terminal_screen_test.py <updater>
Exit status 77 tells the test runner that pyte or namespaces are missing.
"""
import fcntl
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

try:
    import pyte
except ImportError:
    print("skipped: pyte is not installed")
    sys.exit(77)

UPDATER = os.path.realpath(sys.argv[1])
CAPTION = "Kestrin PND Update v120831"
NO_DEVICE = "No device to update detected ! Please connect your PND and retry !"
NAMESPACE = ["unshare", "-m", "--propagation", "private"] if os.geteuid() == 0 else \
    ["unshare", "-rm", "--propagation", "private"]
# Runs the updater in the namespace with a tmpfs device, mounted at a
# folder whose name is too long for the line: "none" (empty),
# "old+readonly" (the old release, and a read-only current directory, so
# that the spill's box holds the found-device headline on the screen),
# "old+small" (the old release on a device of 1 MB, too small for the
# update), or "old+paced" (the old release on the tests' FUSE device, whose
# writes wait while the file "$3.go" is missing, and then take no more
# bytes in all than the number it holds: the test paces the device by
# raising it).
IN_NAMESPACE = r'''
set -e
options=mode=0755
if [ "$1" = old+small ]; then options=$options,size=1m; fi
mount -t tmpfs -o "$options" tmpfs "$2"
if [ "$1" != none ]; then mkdir -p "$2/Vantrel/Maps/tur.it.2012.01"; fi
if [ "$1" = old+readonly ]; then
  mount -t tmpfs tmpfs "$3"
  mount -o remount,ro "$3"
fi
cd "$3"
# Several devices beneath the folder, the last too small for the update,
# all of them taken at once; nothing else the machine has mounted holds
# the release's folders.
if [ "$1" = fleet ]; then
  umount "$2"
  for i in 1 2 3; do
    mkdir -p "$2/KESTRIN$i"
    options=mode=0755
    if [ "$i" = 3 ]; then options=$options,size=1m; fi
    mount -t tmpfs -o "$options" tmpfs "$2/KESTRIN$i"
    mkdir -p "$2/KESTRIN$i/Vantrel/Maps/tur.it.2012.01"
  done
  exec "$4" --all
fi
# Only the device made here is seen, whatever the machine has mounted.
if [ "$1" != old+paced ]; then exec "$4" --device="$2"; fi
mkdir -p "$2.backing"
mount --move "$2" "$2.backing"
"$5" "$6" "$2.backing" "$2" --hold-writes-until "$3.go" &
for _ in $(seq 200); do [ "$(stat -f -c %T "$2")" != tmpfs ] && break; sleep 0.05; done
status=0
"$4" --device="$2" || status=$?
umount "$2"
wait
exit "$status"
'''
FAULTY_DEVICE = os.path.join(os.path.dirname(os.path.realpath(__file__)), "faulty_device.py")

failures = []


def check(condition, what, screen_text=""):
    if not condition:
        failures.append(what + ("\n--- screen ---\n" + screen_text if screen_text else ""))


class Session:
    """The updater behind a pseudo-terminal of the given size."""

    def __init__(self, work, columns, rows=30, term="xterm", device="none"):
        self.device = os.path.join(work, "device-with-a-long-name-" + "n" * 60 + "-end")
        self.run = os.path.join(work, "run")
        os.makedirs(self.device, exist_ok=True)
        os.makedirs(self.run, exist_ok=True)
        self.screen = pyte.Screen(columns, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = b""
        self.status = None
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.environ.clear()
            os.environ.update({"TERM": term, "LANG": "C.UTF-8", "PATH": "/usr/bin:/bin"})
            os.execvp(NAMESPACE[0], NAMESPACE + ["bash", "-c", IN_NAMESPACE, "_", device,
                                                 self.device, self.run, UPDATER,
                                                 sys.executable, FAULTY_DEVICE])
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))

    def text(self):
        return "\n".join(self.screen.display)

    def read_for(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.fd], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                break
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                break
            if not data:
                break
            self.raw += data
            self.stream.feed(data)

    def wait_for(self, what, seconds=10):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if what in self.text():
                return True
            self.read_for(0.1)
        return what in self.text()

    def type(self, keys):
        os.write(self.fd, keys)

    def exit_status(self, seconds=10):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.read_for(0.05)
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.read_for(0.2)
                self.status = os.waitstatus_to_exitcode(status)
                return self.status
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        return -1


def frame_row(session):
    """The screen row that holds the frame's top: its caption."""
    for row in session.screen.display:
        if CAPTION in row:
            return row
    return ""


def inside_frame(session):
    """The screen's rows with the frame's sides taken off."""
    return [row[1:-1].strip() if row[:1] in "x│" else row.strip()
            for row in session.screen.display]


def no_device_at(work, columns):
    session = Session(work, columns)
    shown = session.wait_for("ERROR")
    check(shown, f"{columns} columns: no error shown", session.text())
    # The corners are line-drawing characters ("l" and "k" where the
    # emulator leaves the alternate character set untranslated).
    top = frame_row(session)
    check(len(top) == columns and top[0] in "┌l" and top[-1] in "┐k",
          f"{columns} columns: the frame does not span the width: {top!r}", session.text())
    rows = inside_frame(session)
    at = next((i for i, row in enumerate(rows) if row.startswith("No device")), None)
    if columns >= 100:
        check(at is not None and rows[at] == NO_DEVICE,
              f"{columns} columns: the message is not whole on one line", session.text())
    else:
        check(at is not None and rows[at] != NO_DEVICE and
              rows[at] + " " + rows[at + 1] == NO_DEVICE,
              f"{columns} columns: the message is not wrapped whole over two lines", session.text())
    session.type(b"\r")
    status = session.exit_status()
    check(status == 2, f"{columns} columns: exit status {status}, not 2", session.text())
    # What is written after the dialog's screen has gone stays in the
    # terminal's scrollback.
    tail = session.raw[session.raw.rfind(b"\x1b"):].decode("utf-8", "replace")
    check("ERROR\r\n" + NO_DEVICE in tail,
          f"{columns} columns: the last title and message were not left on the terminal: {tail!r}")


def long_path(work):
    session = Session(work, 80, device="old+readonly")
    shown = session.wait_for("Error retriving file upd@.zip")
    check(shown, "long path: no box for the failed spill", session.text())
    # Ticks go on behind the box and show the board.
    session.wait_for("Found device on")
    headline = next((row for row in inside_frame(session) if row.startswith("Found device on")), "")
    check(headline.startswith("Found device on …") and headline.endswith("n" * 20 + "-end") and
          len(headline) <= 78,
          f"long path: the headline does not keep the path's end behind an ellipsis: {headline!r}",
          session.text())
    session.type(b"\r")  # the box
    check(session.wait_for("Update error, please retry !"), "long path: no error after the box",
          session.text())
    session.type(b"\r")
    status = session.exit_status()
    check(status == 1, f"long path: exit status {status}, not 1", session.text())


UPDATE_ERROR = "Update error, please retry !"


def no_room_at(work, columns, rows):
    """A device without room for the update, on a terminal of columns x rows."""
    size = f"{columns}x{rows}"
    session = Session(work, columns, rows=rows, device="old+small")
    reason = re.compile(r"not enough space on " + re.escape(session.device) +
                        r": [0-9.]+ MB needed, [0-9.]+ MB free; the device was not changed")
    # The same without its blanks, as it reads joined from its lines.
    squeezed = re.compile(r"notenoughspaceon" + re.escape(session.device) +
                          r":[0-9.]+MBneeded,[0-9.]+MBfree;thedevicewasnotchanged")
    shown = session.wait_for("ERROR")
    session.read_for(0.3)
    check(shown, f"{size}: no error shown", session.text())
    check("tovren:" not in session.text(),
          f"{size}: standard error was drawn over the dialog", session.text())
    lines = inside_frame(session)
    title = next((i for i, row in enumerate(lines) if row == "ERROR"), None)
    bar = next((i for i, row in enumerate(lines) if row.startswith("[") and "OK" in row), None)
    check(title is not None and bar is not None and title < bar,
          f"{size}: the title or the bar and OK are missing", session.text())
    if title is None or bar is None:
        session.type(b"\r")
        session.exit_status()
        return
    between = [row for row in lines[title + 1:bar] if row]
    # The message first, then the reason: a path too long for a line is
    # broken inside it, so the reason's lines join without blanks. Where
    # the lines run short, each shows its start, a cut one ending in "…".
    start = next((i for i, row in enumerate(between) if row.startswith("not")), len(between))
    message, shown_reason = between[:start], between[start:]
    joined = "".join(shown_reason).replace(" ", "")
    if rows >= 24:
        check(message == [UPDATE_ERROR] and squeezed.fullmatch(joined) is not None,
              f"{size}: the message and the reason beneath it are not whole: {between!r}",
              session.text())
    else:
        check(message and UPDATE_ERROR.startswith(message[0]) and shown_reason and
              (squeezed.fullmatch(joined) is not None or shown_reason[-1].endswith("…")),
              f"{size}: the message and the reason beneath it do not show: {between!r}",
              session.text())
    about = "Release version 120831" in session.text()
    check(about == ("Kestrin Rova 50T" in session.text()),
          f"{size}: the about panel is cut", session.text())
    check(about == (rows >= 24), f"{size}: the about panel is {'' if about else 'not '}shown",
          session.text())
    session.type(b"\r")
    status = session.exit_status()
    check(status == 1, f"{size}: exit status {status}, not 1", session.text())
    tail = session.raw[session.raw.rfind(b"\x1b"):].decode("utf-8", "replace").split("\r\n")
    told = [i for i, line in enumerate(tail) if "tovren: not enough space" in line]
    last = [i for i, line in enumerate(tail)
            if line == UPDATE_ERROR and i + 1 < len(tail) and reason.fullmatch(tail[i + 1])]
    check(told and last and told[0] < last[0],
          f"{size}: standard error's line and then the message and the reason were not left "
          f"on the terminal: {tail!r}")


# The figures beneath the bar: the bytes, then the pace and the time left
# once they are known, in the full form or the short one.
FIGURES = re.compile(r"(?P<done>[0-9.]+)( MB of |/)5\.0 MB"
                     r"( · [0-9.]+ [kM]B/s( · (about )?[0-9]+ (s|min) left)?)?")


def let_go(go, allowed):
    """Lets the paced device take the bytes allowed in all (the number
    replaced whole, never read half-written)."""
    with open(go + ".new", "w") as limit:
        limit.write("%d\n" % allowed)
    os.replace(go + ".new", go)


def pace(session, go, seconds):
    """Lets the paced device take a steady 0.5 MB a second (a slow device,
    whatever the machine's own pace: it never takes more than it is let),
    until the time left is shown or the time runs out. True when it was
    shown."""
    start = time.monotonic()
    while time.monotonic() < start + seconds:
        _, row = figures_row(inside_frame(session))
        if "left" in row:
            return True
        let_go(go, int(0.5e6 * (time.monotonic() - start)))
        session.read_for(0.02)
    return False


def figures_row(lines):
    """The row beneath the bar and OK, and the bar's row."""
    bar = next((i for i, row in enumerate(lines) if row.startswith("[") and "OK" in row), None)
    if bar is None or bar + 1 >= len(lines):
        return None, ""
    return bar, lines[bar + 1]


def paced_update_at(work, columns):
    size = f"{columns} columns"
    if os.geteuid() != 0 or not os.access("/dev/fuse", os.R_OK | os.W_OK) or subprocess.run(
            [sys.executable, "-c", "import fusepy"], stderr=subprocess.DEVNULL).returncode != 0:
        print(f"skipped: {size}: a paced update (the FUSE device needs root and fusepy)")
        return
    session = Session(work, columns, rows=24, device="old+paced")
    go = session.run + ".go"
    # Held at its first write: the device has taken nothing yet, and no
    # pace is known.
    shown = session.wait_for("Updating", seconds=20)
    session.read_for(0.5)
    _, row = figures_row(inside_frame(session))
    check(shown and row in ("0.0 MB of 5.0 MB", "0.0/5.0 MB"),
          f"{size}: no bytes beneath the bar while the device holds the first write: {row!r}",
          session.text())
    paced = pace(session, go, 30)
    session.read_for(0.5)
    _, row = figures_row(inside_frame(session))
    match = FIGURES.fullmatch(row)
    check(paced and match is not None and float(match["done"]) < 5,
          f"{size}: the bytes, the pace and the time left are not beneath the bar: {row!r}",
          session.text())
    if columns >= 80:
        check(" MB of " in row and "about" in row, f"{size}: not the full form: {row!r}",
              session.text())
    else:
        check(len(row) <= columns - 4 and "about" not in row,
              f"{size}: not the short form inside the frame: {row!r}", session.text())
    open(go, "w").close()
    ended = session.wait_for("Update successful", seconds=30)
    session.read_for(0.3)
    check(ended, f"{size}: the paced update did not end", session.text())
    check(" MB" not in session.text(), f"{size}: the figures stayed after the run had ended",
          session.text())
    session.type(b"\r")
    status = session.exit_status()
    check(status == 0, f"{size}: after the paced update, exit status {status}, not 0",
          session.text())


def unknown_terminal(work):
    session = Session(work, 80, term="xterm-kitty-unknown-here")
    status = session.exit_status()
    drawn = session.raw.decode("utf-8", "replace")
    check("Error opening terminal" not in drawn, "unknown TERM: the terminal library gave up")
    check("dialog: " + CAPTION in drawn and "end: failed" in drawn,
          "unknown TERM: no fallback to plain lines:\n" + drawn)
    check(status == 2, f"unknown TERM: exit status {status}, not 2")


def fleet_at(work, columns, rows):
    """Three devices at once on a terminal of columns x rows, the third
    without room for the update."""
    size = f"{columns}x{rows}"
    session = Session(work, columns, rows=rows, device="fleet")
    shown = session.wait_for("2 updated, 1 failed", seconds=20)
    session.read_for(0.3)
    check(shown, f"{size}: no summary of the devices' outcomes", session.text())
    lines = inside_frame(session)
    summary = next((row for row in lines if row.startswith("2 updated, 1 failed")), "")
    check(re.fullmatch(r"2 updated, 1 failed +\[ *OK *\]", summary) is not None,
          f"{size}: the summary is not beside OK: {summary!r}", session.text())
    device_rows = {}
    for i in (1, 2, 3):
        row = next((n for n, row in enumerate(lines) if f"/KESTRIN{i} [" in row), None)
        if row is not None:
            device_rows[i] = row
    if rows >= 20:
        # Every row: the mount point (too long for its column, so its end
        # behind "…"), the bar, the outcome.
        for i, outcome in ((1, "updated"), (2, "updated"), (3, "failed")):
            at = device_rows.get(i)
            check(at is not None and re.fullmatch(
                rf"…\S*/KESTRIN{i} \[[#-]+\] {outcome}", lines[at]) is not None,
                  f"{size}: no row for device {i} {outcome}: "
                  f"{lines[at] if at is not None else None!r}", session.text())
        at = device_rows.get(3)
        beneath = lines[at + 1] if at is not None and at + 1 < len(lines) else ""
        check(beneath.startswith("not enough space on " + session.device[:10]),
              f"{size}: the failed device's reason is not beneath its row: {beneath!r}",
              session.text())
        check(not any("more" in row for row in lines), f"{size}: rows were left out",
              session.text())
    else:
        # The first rows that fit, then the rest counted.
        more = next((row for row in lines if row.startswith("… and ")), "")
        left_out = int(more.split()[2]) if re.fullmatch(r"… and [0-9]+ more", more) else 0
        check(left_out > 0 and sorted(device_rows) == list(range(1, 4 - left_out)),
              f"{size}: not the first rows and the rest counted: {more!r}, "
              f"rows of {sorted(device_rows)}", session.text())
    session.type(b"\r")
    status = session.exit_status()
    check(status == 1, f"{size}: after one device failed, exit status {status}, not 1",
          session.text())
    tail = session.raw[session.raw.rfind(b"\x1b"):].decode("utf-8", "replace").split("\r\n")
    told = [line for line in tail
            if re.fullmatch(r".*/KESTRIN[123]: (updated|failed: not enough space on .*)", line)]
    check(len(told) == 3 and "2 updated, 1 failed" in tail,
          f"{size}: every device's outcome and the summary were not left on the terminal: "
          f"{tail!r}")


def main():
    if shutil.which("unshare") is None or subprocess.run(
            NAMESPACE + ["true"], stderr=subprocess.DEVNULL).returncode != 0:
        print("skipped: no private mount namespace here")
        return 77
    cases = [lambda w: no_device_at(w, 120), lambda w: no_device_at(w, 60), long_path,
             unknown_terminal, lambda w: paced_update_at(w, 80),
             lambda w: paced_update_at(w, 40)] + [lambda w, c=c, r=r: no_room_at(w, c, r)
                                  for c, r in [(80, 24), (40, 24), (40, 12), (80, 8), (20, 5)]]
    cases += [lambda w, c=c, r=r: fleet_at(w, c, r) for c, r in [(80, 24), (50, 24), (80, 9)]]
    for case in cases:
        with tempfile.TemporaryDirectory() as work:
            case(work)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
