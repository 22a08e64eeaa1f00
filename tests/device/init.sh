#!/bin/sh
# The first process of the test machine: loads the sticks' drivers, mounts
# each stick as the desktop does (under /media/anna/<its name>, for the user
# 1000), and does the steps the kernel command line names, in order:
#
#   tovren.sticks=NAME:fs,...  the sticks, each by the USB serial number
#                          qemu gives it, and its file system (vfat|exfat)
#   tovren.steps=a,b,...   seed     puts the old release on every stick
#                          update   runs the updater as the user, as lines
#                          inspect  lists every file on every stick
#   tovren.args=a,b        further options of the updater
#
# Everything the host reads is one line on the console starting with "@@";
# the updater's own lines are "| " and its line. Then it powers the machine
# off. A stick that goes away is unmounted (lazily, as the desktop does once
# the device is gone), and what is left beneath its mount point is listed.
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

for module in $(cat /modules/order); do insmod "/modules/$module"; done

sticks=KESTRIN:vfat steps= args=
for word in $(cat /proc/cmdline); do
  case $word in
    tovren.sticks=*) sticks=$(echo "${word#tovren.sticks=}" | tr , ' ') ;;
    tovren.steps=*) steps=$(echo "${word#tovren.steps=}" | tr , ' ') ;;
    tovren.args=*) args=$(echo "${word#tovren.args=}" | tr , ' ') ;;
  esac
done

finish() {
  sync
  echo "@@done"
  poweroff -f
}

# The disk (sda, ...) of the stick whose USB serial number is the name, or
# nothing while it has not appeared: the USB device above the disk in sysfs
# carries the number.
disk_of() {
  for block in /sys/block/sd*; do
    [ -e "$block/device" ] || continue
    above=$(readlink -f "$block/device")
    while [ -n "$above" ] && [ ! -f "$above/idVendor" ]; do above=${above%/*}; done
    if [ -n "$above" ] && [ "$(cat "$above/serial" 2>/dev/null)" = "$1" ]; then
      echo "${block##*/}"
      return
    fi
  done
}

# Runs the command with each stick's name, file system and disk, in the
# order the command line names them.
each_stick() {
  for stick in $sticks; do
    "$@" "${stick%%:*}" "${stick#*:}" "$(cat "/tmp/disk-${stick%%:*}")"
  done
}

for stick in $sticks; do
  name=${stick%%:*}
  waited=0
  while :; do
    disk=$(disk_of "$name")
    [ -n "$disk" ] && [ -b "/dev/$disk" ] && break
    waited=$((waited + 1))
    if [ $waited -gt 200 ]; then
      echo "@@error no stick $name appeared"
      finish
    fi
    usleep 50000
  done
  # The stick's size settles once the disk is read; the mount waits for it.
  while [ "$(cat "/sys/block/$disk/size" 2>/dev/null)" = 0 ]; do usleep 50000; done
  echo "$disk" >"/tmp/disk-$name"
done

mount_stick() {
  local mount_point=/media/anna/$1 options=uid=1000,gid=1000,utf8,errors=remount-ro,nosuid,nodev
  mkdir -p "$mount_point"
  [ "$2" = vfat ] && options=$options,shortname=mixed
  # A write-protected stick is mounted read-only, as the kernel does.
  [ "$(cat "/sys/block/$3/ro")" = 1 ] && options=$options,ro
  if ! mount -t "$2" -o "$options" "/dev/$3" "$mount_point"; then
    echo "@@error the stick $1 cannot be mounted: $(dmesg | tail -3 | tr '\n' ' ')"
  fi
  echo "@@mounted $1 $(grep " $mount_point " /proc/mounts | cut -d' ' -f4)"
}
each_stick mount_stick

# The desktop's part when a stick is pulled out.
watch_stick() {
  (
    while [ -b "/dev/$3" ]; do usleep 20000; done
    echo "@@removed $1"
    umount -l "/media/anna/$1"
    touch "/tmp/removed-$1"
  ) &
}
each_stick watch_stick

seed_stick() {
  local mount_point=/media/anna/$1
  local old=$mount_point/Vantrel/Maps/tur.it.2012.01
  mkdir -p "$old" "$mount_point/Vantrel/Maps/world"
  echo "the map of 2012.01" >"$old/tur.dbp"
  echo "kept from the old release" >"$old/Kept Notes.txt"
  echo "the old traffic library" >"$mount_point/Vantrel/TMC.dll"
  chmod a-w "$mount_point/Vantrel/TMC.dll"
  echo "the old world map" >"$mount_point/Vantrel/Maps/world/world.dbp"
  echo "traffic messages of the last drive" >"$mount_point/TMC_debug.log"
  printf '120101\r\n' >"$mount_point/version.log"
}

# What is seeded is on the stick itself before the update starts.
remount_stick() {
  umount "/media/anna/$1" && sync && mount_stick "$@"
}

seed() {
  each_stick seed_stick
  each_stick remount_stick
  echo "@@seeded"
}

update() {
  # One stick is named to the updater; with several, the further options
  # say which it takes (--all).
  local device=
  [ "$sticks" = "${sticks%% *}" ] && device=--device=/media/anna/${sticks%%:*}
  mkdir -p /work
  mount -t tmpfs -o size=400m,uid=1000,gid=1000 tmpfs /work
  cd /work
  (
    su -s /bin/sh anna -c "/tovren --ui=stream $device $args" </dev/null 2>&1
    echo $? >/tmp/status
  ) | sed 's/^/| /'
  echo "@@status $(cat /tmp/status 2>/dev/null)"
  [ -f /work/upd@.zip ] && echo "@@spill $(stat -c %s /work/upd@.zip)"
  cd /
}

inspect_stick() {
  local mount_point=/media/anna/$1
  echo "@@stick $1"
  if [ ! -b "/dev/$3" ]; then
    while [ ! -e "/tmp/removed-$1" ]; do usleep 20000; done
  fi
  if ! grep -q " $mount_point " /proc/mounts; then
    find "$mount_point" -mindepth 1 | sed 's/^/@@beneath /'
    return
  fi
  cd "$mount_point"
  find . -mindepth 1 -type d | sed 's/^\.\//@@folder /'
  find . -type f | while read -r file; do
    echo "@@file $(stat -c '%s %Y' "$file") $(sha256sum <"$file" | cut -c1-64) ${file#./}"
  done
  cd /
}

for step in $steps; do
  case $step in
    seed) seed ;;
    update) update ;;
    inspect) each_stick inspect_stick ;;
  esac
done
unmount_stick() {
  umount "/media/anna/$1" 2>/dev/null
}
each_stick unmount_stick
finish
