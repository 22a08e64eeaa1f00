#!/bin/bash
# A run of the real updater that a newcomer can watch, on a throwaway
# device: a tmpfs in a private mount namespace holding the old release
# folder, a read-only file and the traffic debug log. The updater is told
# to look at that device only (--device), and writes its spill file in a
# throwaway folder too; it shows the run in the window when a display is
# there, else in the terminal, else as lines. Afterwards this lists what the
# device holds and its version marker. Nothing outlives the namespace.
#
#   demo.sh <updater>
# Exits with the updater's status, or 77 where no namespace can be made.
set -u
updater=$(realpath "$1")
if [ "$(id -u)" -eq 0 ]; then
  namespace=(unshare -m --propagation private)
else
  namespace=(unshare -rm --propagation private)
fi
if ! "${namespace[@]}" true 2>/dev/null; then
  echo "demo: no private mount namespace can be made here (unshare -m as root, unshare -rm" \
       "as a user), so there is no throwaway device to show the update on" >&2
  exit 77
fi

place=$(mktemp -d "${TMPDIR:-/tmp}/tovren-demo.XXXXXX")
trap 'rm -rf "$place"' EXIT
mkdir -p "$place/KESTRIN" "$place/work"

"${namespace[@]}" bash -c '
  set -e
  updater=$1 device=$2 work=$3
  mount -t tmpfs -o size=64m,mode=0755 tmpfs "$device"
  mount -t tmpfs -o size=64m tmpfs "$work"
  mkdir -p "$device/Vantrel/Maps/tur.it.2012.01"
  echo "the map of 2012.01" >"$device/Vantrel/Maps/tur.it.2012.01/tur.dbp"
  echo "the old traffic library" >"$device/Vantrel/TMC.dll"
  chmod a-w "$device/Vantrel/TMC.dll"
  echo "traffic messages of the last drive" >"$device/TMC_debug.log"

  listing() {
    (cd "$device" && find . -mindepth 1 -printf "%M %8s  %P\n" | sort -k3)
  }
  echo "The throwaway device at $device holds:"
  listing
  echo
  echo "Running: $updater --device=$device  (in $work)"
  set +e
  (cd "$work" && "$updater" --device="$device")
  status=$?
  set -e
  echo
  case $status in
    0) meaning="updated, or already up to date" ;;
    1) meaning="the update failed" ;;
    2) meaning="no device, several devices, or volumes that cannot be read" ;;
    *) meaning="see tovren --help" ;;
  esac
  echo "The updater ended with exit status $status ($meaning)."
  echo "The device now holds:"
  listing
  if [ -f "$device/version.log" ]; then
    echo "Its version marker, version.log: $(tr -d "\r" <"$device/version.log")"
  else
    echo "It has no version marker (version.log)."
  fi
  exit "$status"' _ "$updater" "$place/KESTRIN" "$place/work"
