#!/bin/bash
# The updater's window under a virtual X server: it appears with its
# caption; after a run that finds no device OK is enabled, and Enter closes
# the window with exit status 1. A screenshot of the window is kept.
#
#   window_smoke_test.sh <updater> <artifacts folder>
# Exit status 77 tells the test runner that the tools are missing.
set -u
updater=$1
artifacts=$2
caption='Kestrin PND Update v120831'

for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
xvfb=
updater_pid=
cleanup() {
  [ -n "$updater_pid" ] && kill -9 "$updater_pid" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- updater output ---"; cat "$work/out" "$work/err" 2>/dev/null; exit 1; }

# Xvfb picks a free display and writes its number to descriptor 3.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -1 "$work/display")"

# A current directory of its own; no device is connected on this machine's
# drives as the test sees them.
mkdir "$work/run"
(cd "$work/run" && exec "$updater" </dev/null >"$work/out" 2>"$work/err") &
updater_pid=$!

# Xvfb runs no window manager: the caption is the window's name.
window=$(timeout 10 xdotool search --sync --onlyvisible --name "^$caption\$" | head -1)
[ -n "$window" ] || fail "no window named '$caption'"

# The no-device outcome comes with the first tick; give it time to be drawn.
sleep 1
mkdir -p "$artifacts"
import -window "$window" "$artifacts/window.png" || fail "no screenshot"
size=$(identify -format '%wx%h' "$artifacts/window.png")
[ "$size" = "396x251" ] || fail "the window is $size, not the template's 396x251"

kill -0 "$updater_pid" 2>/dev/null || fail "the updater ended by itself"
# A key goes to the focused window, and nothing focuses one without a
# window manager.
xdotool windowfocus --sync "$window" || fail "cannot focus the window"
xdotool key Return
for _ in $(seq 100); do kill -0 "$updater_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$updater_pid" 2>/dev/null && fail "Enter did not close the window"
wait "$updater_pid"
status=$?
updater_pid=
[ "$status" -eq 1 ] || fail "exit status $status, not 1"
echo "window shown, closed by Enter, exit status 1; screenshot: $artifacts/window.png"
