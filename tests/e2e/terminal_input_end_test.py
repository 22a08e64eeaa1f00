"""The updater drawn on a terminal whose input goes away while it runs.

Standard input and output are two pseudo-terminals, and the one on standard
input is closed once the dialog is drawn (as a terminal that hangs up, with
no signal to tell it): nobody can answer any more, so the run goes on to
its end by itself, the last title and message stay on the terminal (with a
word on unplugging the device), and the program ends with the outcome's exit status instead of waiting for a key
that cannot come (or reading the ended input over and over). It runs in a
private mount namespace with a tmpfs device that needs the update.

    terminal_input_end_test.py <updater>
Exit status 77 tells the test runner that namespaces are missing.
"""
import os
import select
import signal
import subprocess
import sys
import tempfile
import time

UPDATER = os.path.realpath(sys.argv[1])
CAPTION = b"Kestrin PND Update v120831"
NAMESPACE = ["unshare", "-m", "--propagation", "private"] if os.geteuid() == 0 else \
    ["unshare", "-rm", "--propagation", "private"]
# The device, the run from a folder of its own, and the marker kept for the
# test once the run has ended.
IN_NAMESPACE = r'''
set -e
mount -t tmpfs -o mode=0755 tmpfs "$1"
mkdir -p "$1/Vantrel/Maps/tur.it.2012.01"
echo traffic >"$1/TMC_debug.log"
cd "$2"
set +e
"$3" --device="$1"
status=$?
cat "$1/version.log" >"$2/marker" 2>/dev/null
exit $status
'''

if subprocess.run(NAMESPACE + ["true"], stderr=subprocess.DEVNULL).returncode != 0:
    print("skipped: no private mount namespace here")
    sys.exit(77)


def read_into(fd, shown, until):
    """Reads what the program draws into shown until until(), the program
    closes its side, or 60 s have passed."""
    deadline = time.monotonic() + 60
    while not until() and time.monotonic() < deadline:
        if select.select([fd], [], [], 0.1)[0]:
            try:
                shown += os.read(fd, 65536)
            except OSError:
                break
    return until()


with tempfile.TemporaryDirectory() as work:
    device, run = os.path.join(work, "device"), os.path.join(work, "run")
    os.makedirs(device)
    os.makedirs(run)
    keys, keys_side = os.openpty()
    screen, screen_side = os.openpty()
    program = subprocess.Popen(
        NAMESPACE + ["bash", "-c", IN_NAMESPACE, "_", device, run, UPDATER],
        stdin=keys_side, stdout=screen_side, stderr=screen_side, process_group=0,
        env={"TERM": "xterm", "LANG": "C.UTF-8", "PATH": "/usr/bin:/bin"})
    os.close(keys_side)
    os.close(screen_side)
    shown = bytearray()
    failures = []
    if not read_into(screen, shown, lambda: CAPTION in shown):
        failures.append("the dialog was not drawn")
    os.close(keys)
    # Everything it writes, up to its end.
    read_into(screen, shown, lambda: False)
    try:
        if program.wait(timeout=5) != 0:
            failures.append("exit status %d" % program.returncode)
    except subprocess.TimeoutExpired:
        os.killpg(program.pid, signal.SIGKILL)  # the updater with the shell
        program.wait()
        failures.append("still running 60 s after its input ended")
    text = shown.decode("utf-8", "replace")
    # What the dialog leaves behind, after the screen it was drawn on.
    if "\r\nINFORMATION\r\nUpdate successful\r\n" not in text:
        failures.append("the outcome is not left on the terminal")
    # Standard error is a terminal too: it is told how to unplug the device.
    if "the device can be unplugged once it is unmounted (--eject does it)" not in text:
        failures.append("no word on unplugging the device")
    marker = os.path.join(run, "marker")
    if not os.path.exists(marker) or open(marker, "rb").read() != b"120831\r\n":
        failures.append("the device holds no marker of the release")
    for failure in failures:
        print("FAIL: " + failure)
    if failures:
        print("--- terminal ---\n" + text[-2000:])
        sys.exit(1)
    print("passed")
