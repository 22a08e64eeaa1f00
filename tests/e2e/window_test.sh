#!/bin/bash
# The updater's window as a desktop user meets it: a virtual X server with a
# small window manager (openbox), the updater run in a private mount
# namespace against tmpfs devices made here, and the mouse and screenshots
# to tell what happened. At 96 dots per inch and at 192 (from the screen's
# size in millimetres, and from Xft.dpi):
#   - the window has its icon (_NET_WM_ICON) and the size the layout gives;
#   - the longest message ("No device to update detected ! ...") is drawn
#     inside its box, not cut at the box's edge;
#   - the spill's message box carries its whole caption; its OK, clicked
#     with the mouse, closes it; the dialog's OK looks different while
#     disabled (behind the box) and once enabled;
#   - after an update, a click on OK ends the updater with exit status 0;
#     after no device, a click on OK or Enter ends it with 2;
#   - a failure's reason is drawn beneath its message, the window grown
#     for it and OK moved down with the bar;
#   - while an update runs on a slow device (the tests' FUSE device, holding
#     its writes and then letting a few go now and then), the bytes, the
#     pace and the time left are drawn beneath the bar, the window grown for
#     them, and gone with the grown band once the update has ended;
#   - a close clicked in the title bar while the device changes is held and
#     said so in the caption; when the update then fails (the tests' FUSE
#     device flips a byte of the map, which the read-back catches), the
#     window stays, with the failure and its reason, until OK;
#   - three devices updated at once (--all), the last too small: the window
#     grows for a row per device, their outcomes drawn in their colours,
#     and OK, beneath the rows, clicked once every run has ended, ends the
#     updater with 1; with twelve devices at 192 dots per inch the window
#     stays on the screen, and the last device's row comes into view under
#     the mouse wheel;
#   - a close clicked while one of three devices is being changed is held
#     and said so; once the device has taken its writes, the run ends by
#     itself with every device updated.
# Screenshots are kept in the artifacts folder.
#
#   window_test.sh <updater> <artifacts folder> <python> <faulty_device.py>
# Exit status 77 tells the test runner that the tools or namespaces are
# missing.
set -u
updater=$(realpath "$1")
artifacts=$2
python=$3
faulty_device=$(realpath "$4")
caption='Kestrin PND Update v120831'

for tool in Xvfb openbox xdotool xprop xwininfo xrdb import convert compare unshare; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
if [ "$(id -u)" -eq 0 ]; then
  namespace=(unshare -m --propagation private)
else
  namespace=(unshare -rm --propagation private)
fi
"${namespace[@]}" true 2>/dev/null || { echo "skipped: no private mount namespace here"; exit 77; }

work=$(mktemp -d)
mkdir -p "$artifacts"
servers=()
updater_pid=
backing=
cleanup() {
  [ -n "$updater_pid" ] && kill -9 "$updater_pid" 2>/dev/null
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Starts a virtual X server at the resolution and a window manager on it,
# and sets DISPLAY.
start_display() {
  local dpi=$1
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi "$dpi" -nolisten tcp \
    3>"$work/display" 2>>"$work/xvfb.log" &
  servers+=($!)
  # Waits for readiness are generous: a loaded machine (the sanitizer
  # builds run many tests at once) can take seconds to start a server.
  for _ in $(seq 300); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { echo "FAIL: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
  export DISPLAY=":$(head -1 "$work/display")"
  openbox >>"$work/openbox.log" 2>&1 &
  servers+=($!)
  for _ in $(seq 300); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return
    sleep 0.1
  done
  echo "FAIL: the window manager did not start"; exit 1
}

# Starts the updater in a namespace of its own (the device's files, as the
# updater's namespace has them, in backing beneath /proc/$updater_pid/root
# where it is a FUSE device): device is "none", "old"
# (the old release), "old+readonly" (and a read-only current directory,
# so that the spill fails), "old+faulty" (the old release on the tests'
# FUSE device, which holds every write until "$work/writes-go" exists and
# flips a byte of the map on every read; it tells the held write in
# "$work/device.log") or "old+held" (the same without the flipped byte).
start_updater() {
  local setting=$1
  local run=$work/run.$RANDOM device=$work/device.$RANDOM
  backing=$device.backing
  mkdir -p "$run" "$device" "$device.backing"
  rm -f "$work/writes-go" "$work/device.log"
  "${namespace[@]}" bash -c '
    set -e
    mount -t tmpfs -o mode=0755 tmpfs "$2"
    if [ "$1" != none ]; then
      mkdir -p "$2/Vantrel/Maps/tur.it.2012.01"
      echo "old map" >"$2/Vantrel/Maps/tur.it.2012.01/tur.dbp"
    fi
    if [ "$1" = old+readonly ]; then
      mount -t tmpfs tmpfs "$3"
      mount -o remount,ro "$3"
    fi
    cd "$3"
    # Only the device made here is seen, whatever the machine has mounted.
    case "$1" in old+faulty) flip=(--flip tur.dbp) ;; old+held) flip=() ;;
      *) exec "$4" --device="$2" ;; esac
    mount --move "$2" "$2.backing"
    "$5" "$6" "$2.backing" "$2" "${flip[@]}" --hold-writes-until "$7/writes-go" \
      --log "$7/device.log" &
    for _ in $(seq 200); do [ "$(stat -f -c %T "$2")" != tmpfs ] && break; sleep 0.05; done
    status=0
    "$4" --device="$2" || status=$?
    umount "$2"
    wait
    exit "$status"' _ "$setting" "$device" "$run" "$updater" "$python" "$faulty_device" "$work" \
    </dev/null >"$work/out" 2>"$work/err" &
  updater_pid=$!
}

# Starts the updater with --all in a namespace of its own, on count tmpfs
# devices (KESTRIN1 ...) beneath a folder made here, each with the old
# release. last is "small" (the last device has no room for the update) or
# "held" (the last device is the tests' FUSE device over a plain folder,
# holding every write until "$work/writes-go" exists, and telling the held
# write in "$work/device.log").
start_fleet_updater() {
  local count=$1 last=$2
  local run=$work/run.$RANDOM devices=$work/fleet.$RANDOM
  mkdir -p "$run" "$devices"
  rm -f "$work/writes-go" "$work/device.log"
  "${namespace[@]}" bash -c '
    set -e
    for i in $(seq "$1"); do
      root=$2/KESTRIN$i
      mkdir -p "$root"
      if [ "$i" = "$1" ] && [ "$3" = held ]; then
        root=$root.backing
      else
        options=mode=0755
        if [ "$i" = "$1" ] && [ "$3" = small ]; then options=$options,size=1m; fi
        mount -t tmpfs -o "$options" tmpfs "$root"
      fi
      mkdir -p "$root/Vantrel/Maps/tur.it.2012.01"
      echo "old map" >"$root/Vantrel/Maps/tur.it.2012.01/tur.dbp"
    done
    cd "$4"
    # Only the devices made here hold the release'"'"'s folders.
    if [ "$3" != held ]; then exec "$5" --all; fi
    last=$2/KESTRIN$1
    "$6" "$7" "$last.backing" "$last" --hold-writes-until "$8/writes-go" --log "$8/device.log" &
    for _ in $(seq 200); do mountpoint -q "$last" && break; sleep 0.05; done
    status=0
    "$5" --all || status=$?
    umount "$last"
    wait
    exit "$status"' _ "$count" "$devices" "$last" "$run" "$updater" "$python" "$faulty_device" \
    "$work" </dev/null >"$work/out" 2>"$work/err" &
  updater_pid=$!
}

# Waits for the updater to end and sets status to its exit status (-1 when
# it did not end). Not run in a subshell, which could not wait for it.
wait_updater() {
  for _ in $(seq 300); do kill -0 "$updater_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$updater_pid" 2>/dev/null; then
    status=-1
    return
  fi
  wait "$updater_pid"
  status=$?
  updater_pid=
}

# The window named $1, waited for while the updater runs (a machine busy
# with the rest of the tests can take many seconds to map a first window).
find_window() {
  local found
  for _ in $(seq 90); do
    found=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1)
    [ -n "$found" ] && { echo "$found"; return; }
    kill -0 "$updater_pid" 2>/dev/null || break
    sleep 1
  done
}

# What the updater of the failed check printed, and whether it still runs.
updater_output() {
  if kill -0 "$updater_pid" 2>/dev/null; then echo "  (the updater still runs)"; else echo "  (the updater has ended)"; fi
  sed 's/^/  out: /' "$work/out"
  sed 's/^/  err: /' "$work/err"
}

# The pixel geometry of dialog units at a scale: "x y width height" of a
# rectangle given in units, the way the window lays its parts out.
pixels() {
  local scale=$1 x=$2 y=$3 w=$4 h=$5
  awk -v s="$scale" -v x="$x" -v y="$y" -v w="$w" -v h="$h" 'function r(v) { return int(v + 0.5) }
    BEGIN { print r(x * 6 * s / 4), r(y * 13 * s / 8), r(w * 6 * s / 4), r(h * 13 * s / 8) }'
}

click_at() {  # window, x, y
  xdotool mousemove --window "$1" "$2" "$3" click 1
}

# The ink of an area: "right bottom" edges of what is not background, or
# nothing when the area is blank.
ink_edges() {  # image, x y w h
  convert "$1" -crop "${4}x${5}+${2}+${3}" +repage -fuzz 25% -trim -format '%@' info: 2>/dev/null |
    awk -F'[x+]' '$1 > 1 { print $3 + $1, $4 + $2 }'
}

# No device: the longest message, the icon and the window's size; then OK,
# with the mouse or with Enter.
check_no_device() {
  local label=$1 scale=$2 press=${3:-click}
  start_updater none
  local window
  window=$(find_window "$caption")
  [ -n "$window" ] || { fail "$label: no window named '$caption'"; updater_output; kill "$updater_pid"; return; }
  local shot=$artifacts/window-no-device-$label.png
  # The message shows from the first tick on; a loaded machine may paint late.
  read -r x y w h < <(pixels "$scale" 9 119 240 17)
  for _ in $(seq 40); do
    sleep 0.5
    import -window "$window" "$shot" || continue
    [ -n "$(ink_edges "$shot" "$x" "$y" "$w" "$h")" ] && break
  done
  [ -s "$shot" ] || fail "$label: no screenshot"
  check_reason_shown "$label" "$scale" "$shot"
  xprop -id "$window" _NET_WM_ICON | grep -q 'Icon (' || fail "$label: the window has no icon"
  # The message line's box runs from the message down to the bar.
  read -r right bottom < <(ink_edges "$shot" "$x" "$y" "$w" "$h")
  if [ -z "${right:-}" ]; then
    fail "$label: the message line is blank"
  elif [ "$right" -ge "$((w - 1))" ] || [ "$bottom" -ge "$h" ]; then
    fail "$label: the message runs to the edge of its box (ink to $right of $w, $bottom of $h)"
  fi
  read -r okx oky okw okh < <(pixels "$scale" 207 136 50 13)
  oky=$((oky + grown))
  if [ "$press" = enter ]; then
    xdotool windowactivate --sync "$window" key Return
  else
    click_at "$window" "$((okx + okw / 2))" "$((oky + okh / 2))"
  fi
  wait_updater
  [ "$status" -eq 2 ] || fail "$label: OK ($press) after no device gave exit status $status, not 2"
}

# A failure's screenshot: the window as wide as the layout and taller by
# the reason, whose lines are ink beneath the message's box, above the bar.
# Sets grown to the pixels the window grew by.
check_reason_shown() {
  local label=$1 scale=$2 shot=$3
  local width height expected_width expected_height
  read -r width height < <(identify -format '%w %h' "$shot")
  read -r _ _ expected_width expected_height < <(pixels "$scale" 0 0 264 155)
  grown=$((height - expected_height))
  [ "$width" = "$expected_width" ] || fail "$label: the window is $width wide, not $expected_width"
  if [ "$grown" -le 0 ]; then
    fail "$label: the window did not grow for the reason (${width}x$height)"
    grown=0
    return
  fi
  local x y w
  read -r x y w _ < <(pixels "$scale" 9 136 240 0)
  [ -n "$(ink_edges "$shot" "$x" "$y" "$w" "$grown")" ] ||
    fail "$label: nothing is drawn beneath the message, where the reason goes"
}

# The spill fails: its box, clicked away; OK disabled behind it, enabled
# after it, moved down with the reason that came with the failure.
check_spill_box() {
  local label=$1 scale=$2
  start_updater old+readonly
  local box
  box=$(find_window "Application Upgrade")
  if [ -z "$box" ]; then
    fail "$label: no message box with its whole caption"
    updater_output
    kill "$updater_pid"
    return
  fi
  local window
  window=$(find_window "$caption")
  sleep 0.5
  import -window "$window" "$work/disabled.png"
  import -window root "$artifacts/spill-box-$label.png"
  read -r bw bh < <(xwininfo -id "$box" |
    awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')
  click_at "$box" "$((bw / 2))" "$((bh - 28 * ${scale%.*}))"
  local open=yes
  for _ in $(seq 20); do
    sleep 0.5
    xdotool search --onlyvisible --name '^Application Upgrade$' >/dev/null 2>&1 || { open=; break; }
  done
  [ -z "$open" ] || fail "$label: a click on the box's OK did not close it"
  sleep 0.5
  local after=$artifacts/window-after-spill-$label.png
  import -window "$window" "$after"
  check_reason_shown "$label" "$scale" "$after"
  read -r okx oky okw okh < <(pixels "$scale" 207 136 50 13)
  convert "$work/disabled.png" -crop "${okw}x${okh}+${okx}+${oky}" +repage "$work/ok-disabled.png"
  oky=$((oky + grown))
  convert "$after" -crop "${okw}x${okh}+${okx}+${oky}" +repage "$work/ok-enabled.png"
  local differ
  differ=$(compare -metric AE "$work/ok-disabled.png" "$work/ok-enabled.png" null: 2>&1)
  [ "${differ%% *}" -gt 20 ] 2>/dev/null ||
    fail "$label: OK looks the same disabled and enabled ($differ pixels differ)"
  cp "$work/disabled.png" "$artifacts/window-ok-disabled-$label.png"
  click_at "$window" "$((okx + okw / 2))" "$((oky + okh / 2))"
  wait_updater
  [ "$status" -eq 1 ] || fail "$label: after the failed spill, exit status $status, not 1"
}

# An update: OK clicked with the mouse once it is enabled ends with 0.
check_update() {
  local label=$1 scale=$2
  start_updater old
  local window
  window=$(find_window "$caption")
  [ -n "$window" ] || { fail "$label: no window"; updater_output; kill "$updater_pid"; return; }
  read -r okx oky okw okh < <(pixels "$scale" 207 136 50 13)
  # A click on a disabled OK does nothing: click until the run has ended.
  for _ in $(seq 60); do
    kill -0 "$updater_pid" 2>/dev/null || break
    import -window "$window" "$artifacts/window-update-$label.png" 2>/dev/null
    click_at "$window" "$((okx + okw / 2))" "$((oky + okh / 2))" 2>/dev/null
    sleep 0.3
  done
  wait_updater
  [ "$status" -eq 0 ] ||
    fail "$label: a click on OK after the update gave exit status $status, not 0"
}

# Whether the tests' FUSE device can be had here.
faulty_device_usable() {
  [ "$(id -u)" -eq 0 ] && "$python" -c 'import fusepy' 2>/dev/null && [ -w /dev/fuse ]
}

# Starts the updater on the tests' FUSE device (setting: old+faulty or
# old+held) and waits until the device holds the installation's first
# write: the device is being changed. Sets window; where that cannot be,
# says why the check ($3) is skipped, or fails, and returns 1.
start_held_update() {
  local setting=$1 label=$2 what=$3
  if ! faulty_device_usable; then
    echo "skipped: $label: $what (the FUSE device needs root and fusepy)"
    return 1
  fi
  start_updater "$setting"
  window=$(find_window "$caption")
  [ -n "$window" ] || { fail "$label: no window"; updater_output; kill "$updater_pid"; return 1; }
  for _ in $(seq 200); do grep -q '^hold: ' "$work/device.log" 2>/dev/null && break; sleep 0.05; done
  grep -q '^hold: ' "$work/device.log" 2>/dev/null ||
    { fail "$label: the device never held a write"; touch "$work/writes-go"; updater_output; return 1; }
}

# Clicks the close button at the right end of the window's title bar, as
# the window manager draws it (a square button as high as the bar, less a
# margin).
click_close_box() {
  local window=$1 x y width left right top
  read -r x y width < <(xwininfo -id "$window" |
    awk '/Absolute upper-left X:/ { x = $4 } /Absolute upper-left Y:/ { y = $4 }
         /Width:/ { w = $2 } END { print x, y, w }')
  read -r left right top _ < <(xprop -id "$window" _NET_FRAME_EXTENTS |
    awk -F' = ' '{ gsub(",", ""); print $2 }')
  xdotool mousemove "$((x + width + right - top / 2))" "$((y - top / 2))" click 1
}

# A close clicked while the device changes is held and said so; the
# update then fails (the read-back finds a flipped byte): the window stays,
# showing the failure and its reason, until OK is clicked.
check_held_close_failure() {
  local label=$1 scale=$2 window
  start_held_update old+faulty "$label" "a held close and a failure" || return
  click_close_box "$window"
  [ -n "$(find_window 'Closing once the update has finished')" ] ||
    fail "$label: the close clicked during the update was not held, or not said"
  touch "$work/writes-go"
  # The update fails once it has ended; the window stays, with the caption
  # back and the failure shown.
  local shot=$artifacts/window-failure-after-held-close-$label.png
  for _ in $(seq 100); do
    kill -0 "$updater_pid" 2>/dev/null || break
    grep -q '^tovren: ' "$work/err" && break
    sleep 0.1
  done
  sleep 1
  if ! kill -0 "$updater_pid" 2>/dev/null; then
    fail "$label: the failure after a held close ended the updater by itself"
    updater_output
    return
  fi
  window=$(find_window "$caption")
  [ -n "$window" ] || { fail "$label: the window lost its caption after the failure"; updater_output; kill "$updater_pid"; return; }
  import -window "$window" "$shot"
  check_reason_shown "$label" "$scale" "$shot"
  read -r okx oky okw okh < <(pixels "$scale" 207 136 50 13)
  click_at "$window" "$((okx + okw / 2))" "$((oky + grown + okh / 2))"
  wait_updater
  [ "$status" -eq 1 ] || fail "$label: OK after the failure gave exit status $status, not 1"
  grep -q '^tovren: the device does not hold what was written to .*tur.dbp' "$work/err" ||
    { fail "$label: not the failure the test made"; updater_output; }
}

# The area beneath the bar and OK, down to the window's bottom: "x y w h".
beneath_bar() {  # scale, window height
  local x y w h
  read -r x y w h < <(pixels "$1" 7 149 250 0)
  echo "$x" "$y" "$w" "$(($2 - y))"
}

# An update on a device that holds its writes: the figures are ink beneath
# the bar, the window grown for them, first while the device has taken
# nothing, then while a few writes go now and then (the pace and the time
# left shown); once the update has ended, the band is gone.
check_figures() {
  local label=$1 scale=$2 window
  start_held_update old+held "$label" "the figures of a slow update" || return
  sleep 0.5
  local expected_height width height
  read -r _ _ _ expected_height < <(pixels "$scale" 0 0 264 155)
  local shot=$artifacts/window-figures-held-$label.png
  import -window "$window" "$shot"
  read -r width height < <(identify -format '%w %h' "$shot")
  [ "$height" -gt "$expected_height" ] ||
    fail "$label: the window did not grow for the figures while the update runs (${width}x$height)"
  [ -n "$(ink_edges "$shot" $(beneath_bar "$scale" "$height"))" ] ||
    fail "$label: nothing is drawn beneath the bar while the device holds a write"
  # A slow device: let take 0.75 MB a second for two seconds (the device
  # takes no more bytes in all than the number the file holds, however the
  # machine schedules this and the writer).
  "$python" -c 'import os, sys, time
start = time.monotonic()
while time.monotonic() < start + 2:
    with open(sys.argv[1] + ".new", "w") as limit:
        limit.write("%d\n" % (0.75e6 * (time.monotonic() - start)))
    os.replace(sys.argv[1] + ".new", sys.argv[1])
    time.sleep(0.05)' "$work/writes-go"
  sleep 0.3
  shot=$artifacts/window-figures-$label.png
  import -window "$window" "$shot"
  read -r width height < <(identify -format '%w %h' "$shot")
  [ -n "$(ink_edges "$shot" $(beneath_bar "$scale" "$height"))" ] ||
    fail "$label: nothing is drawn beneath the bar while the update runs slowly"
  : >"$work/writes-go"  # empty: every write goes
  # Once the update has ended the window is its own size again.
  shot=$artifacts/window-figures-ended-$label.png
  for _ in $(seq 100); do
    import -window "$window" "$shot" 2>/dev/null &&
      read -r width height < <(identify -format '%w %h' "$shot") &&
      [ "$height" -eq "$expected_height" ] && break
    sleep 0.2
  done
  [ "$height" -eq "$expected_height" ] ||
    fail "$label: the window kept the figures' band once the update had ended (${width}x$height)"
  read -r okx oky okw okh < <(pixels "$scale" 207 136 50 13)
  click_at "$window" "$((okx + okw / 2))" "$((oky + okh / 2))"
  wait_updater
  [ "$status" -eq 0 ] || fail "$label: OK after the slow update gave exit status $status, not 0"
}

# The pixels of an image near a colour (text drawn smoothed keeps some).
colour_pixels() {  # image, colour
  convert "$1" -alpha off -fuzz 12% -fill black +opaque "$2" -fill white -opaque "$2" \
    -format '%[fx:round(mean*w*h)]' info: 2>/dev/null
}

# Screenshots of the window into shot until two in a row are alike: the
# runs have ended, and nothing changes any more.
settled_shot() {  # window, shot
  local previous=$work/settling.png
  rm -f "$previous"
  for _ in $(seq 60); do
    if import -window "$1" "$2" 2>/dev/null; then
      [ -s "$previous" ] &&
        [ "$(compare -metric AE "$previous" "$2" null: 2>&1 | cut -d' ' -f1)" = 0 ] && return 0
      cp "$2" "$previous"
    fi
    sleep 0.5
  done
  return 1
}

# OK's place in a window with devices' rows, beneath them: "x y" of its
# middle, from the window's height.
fleet_ok() {  # scale, window height
  local okx oky okw okh base
  read -r okx oky okw okh < <(pixels "$1" 207 136 50 13)
  read -r _ _ _ base < <(pixels "$1" 0 0 264 155)
  echo "$((okx + okw / 2))" "$(($2 - (base - oky - okh) - okh / 2))"
}

# Several devices at once, the last without room: the window grown for a
# row each, their outcomes in their colours, on the screen whatever their
# number; the list scrolling under the wheel where it is too long for the
# screen; OK clicked ends the updater with 1.
check_fleet() {
  local label=$1 scale=$2 count=$3 window
  start_fleet_updater "$count" small
  window=$(find_window "$caption")
  [ -n "$window" ] || { fail "$label: no window for $count devices"; updater_output; kill "$updater_pid"; return; }
  local shot=$artifacts/window-fleet-$count-$label.png
  settled_shot "$window" "$shot" || fail "$label: the window of $count devices never settled"
  local width height expected_height
  read -r width height < <(identify -format '%w %h' "$shot")
  read -r _ _ _ expected_height < <(pixels "$scale" 0 0 264 155)
  # A row is three lines of text: 40 pixels at 96 dots per inch at least;
  # the screen has room for three at 192.
  local rows=$((count < 3 ? count : 3))
  [ "$height" -ge "$((expected_height + rows * 40 * ${scale%.*}))" ] ||
    fail "$label: the window did not grow for $count devices' rows (${width}x$height)"
  [ "$height" -le 1024 ] || fail "$label: the window of $count devices is taller than the screen ($height)"
  [ "$(colour_pixels "$shot" 'rgb(0,120,40)')" -gt 20 ] ||
    fail "$label: no device's row says it was updated"
  if [ "$count" -gt 3 ]; then
    # The last device's row, which failed, is beneath the list's end: the
    # wheel over the list, in the window's lower part, brings it up.
    [ "$(colour_pixels "$shot" 'rgb(190,0,0)')" -lt 10 ] ||
      fail "$label: the list of $count devices does not scroll: its last row is in view"
    xdotool mousemove --window "$window" "$((width / 2))" "$((height * 3 / 4))"
    xdotool click --repeat 30 --delay 40 5
    sleep 0.5
    shot=$artifacts/window-fleet-$count-scrolled-$label.png
    import -window "$window" "$shot"
  fi
  [ "$(colour_pixels "$shot" 'rgb(190,0,0)')" -gt 10 ] ||
    fail "$label: the failed device's row does not say it failed, or cannot be scrolled to"
  read -r okx oky < <(fleet_ok "$scale" "$height")
  click_at "$window" "$okx" "$oky"
  wait_updater
  [ "$status" -eq 1 ] ||
    fail "$label: OK after $count devices, one failed, gave exit status $status, not 1"
}

# A close clicked while one of three devices is being changed (the tests'
# FUSE device holds its writes) is held and said so in the caption; once
# the device takes its writes, every device ends updated and the updater
# with 0, by itself.
check_fleet_held_close() {
  local label=$1 scale=$2 window
  if ! faulty_device_usable; then
    echo "skipped: $label: a held close of several devices (the FUSE device needs root and fusepy)"
    return
  fi
  start_fleet_updater 3 held
  window=$(find_window "$caption")
  [ -n "$window" ] || { fail "$label: no window for 3 devices"; updater_output; kill "$updater_pid"; return; }
  for _ in $(seq 200); do grep -q '^hold: ' "$work/device.log" 2>/dev/null && break; sleep 0.05; done
  grep -q '^hold: ' "$work/device.log" 2>/dev/null ||
    { fail "$label: the device never held a write"; touch "$work/writes-go"; updater_output; return; }
  sleep 1
  import -window "$window" "$artifacts/window-fleet-held-$label.png"
  click_close_box "$window"
  [ -n "$(find_window 'Closing once the update has finished')" ] ||
    fail "$label: the close clicked while a device of three changes was not held, or not said"
  import -window "$window" "$artifacts/window-fleet-close-held-$label.png"
  touch "$work/writes-go"
  wait_updater
  [ "$status" -eq 0 ] ||
    { fail "$label: after a held close of 3 devices, exit status $status, not 0"; updater_output; }
}

start_display 96
check_no_device 96dpi 1
check_spill_box 96dpi 1
check_update 96dpi 1
check_held_close_failure 96dpi 1
check_figures 96dpi 1
check_fleet 96dpi 1 3
check_fleet_held_close 96dpi 1
echo 'Xft.dpi: 192' | xrdb -merge
check_no_device xft-192dpi 2 enter
start_display 192
check_no_device 192dpi 2
check_spill_box 192dpi 2
check_figures 192dpi 2
check_fleet 192dpi 2 12

[ "$failures" -eq 0 ] || exit 1
echo "window checks passed at 96 and 192 dpi; screenshots in $artifacts"
