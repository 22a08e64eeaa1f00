#!/bin/sh
# The first process of the test machine: loads the stick's drivers, mounts
# the stick as the desktop does (under /media/anna/KESTRIN, for the user
# 1000), and does the steps the kernel command line names, in order:
#
#   tovren.fs=vfat|exfat   the stick's file system
#   tovren.steps=a,b,...   seed     puts the old release on the stick
#                          update   runs the updater as the user, as lines
#                          inspect  lists every file on the stick
#   tovren.args=a,b        further options of the updater
#
# Everything the host reads is one line on the console starting with "@@";
# the updater's own lines are "| " and its line. Then it powers the machine
# off. A stick that goes away is unmounted (lazily, as the desktop does once
# the device is gone), and what is left beneath the mount point is listed.
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

for module in $(cat /modules/order); do insmod "/modules/$module"; done

fs=vfat steps= args=
for word in $(cat /proc/cmdline); do
  case $word in
    tovren.fs=*) fs=${word#tovren.fs=} ;;
    tovren.steps=*) steps=$(echo "${word#tovren.steps=}" | tr , ' ') ;;
    tovren.args=*) args=$(echo "${word#tovren.args=}" | tr , ' ') ;;
  esac
done

finish() {
  sync
  echo "@@done"
  poweroff -f
}

waited=0
while [ ! -b /dev/sda ]; do
  waited=$((waited + 1))
  if [ $waited -gt 200 ]; then
    echo "@@error no stick appeared as /dev/sda"
    finish
  fi
  usleep 50000
done
# The stick's size settles once the disk is read; the mount waits for it.
while [ "$(cat /sys/block/sda/size 2>/dev/null)" = 0 ]; do usleep 50000; done

mount_point=/media/anna/KESTRIN
mkdir -p "$mount_point"
mount_stick() {
  options=uid=1000,gid=1000,utf8,errors=remount-ro,nosuid,nodev
  [ "$fs" = vfat ] && options=$options,shortname=mixed
  # A write-protected stick is mounted read-only, as the kernel does.
  [ "$(cat /sys/block/sda/ro)" = 1 ] && options=$options,ro
  if ! mount -t "$fs" -o "$options" /dev/sda "$mount_point"; then
    echo "@@error the stick cannot be mounted: $(dmesg | tail -3 | tr '\n' ' ')"
  fi
  echo "@@mounted $(grep " $mount_point " /proc/mounts | cut -d' ' -f4)"
}
mount_stick

# The desktop's part when the stick is pulled out.
(
  while [ -b /dev/sda ]; do usleep 20000; done
  echo "@@removed"
  umount -l "$mount_point"
  touch /tmp/removed
) &

seed() {
  old=$mount_point/Vantrel/Maps/tur.it.2012.01
  mkdir -p "$old" "$mount_point/Vantrel/Maps/world"
  echo "the map of 2012.01" >"$old/tur.dbp"
  echo "kept from the old release" >"$old/Kept Notes.txt"
  echo "the old traffic library" >"$mount_point/Vantrel/TMC.dll"
  chmod a-w "$mount_point/Vantrel/TMC.dll"
  echo "the old world map" >"$mount_point/Vantrel/Maps/world/world.dbp"
  echo "traffic messages of the last drive" >"$mount_point/TMC_debug.log"
  printf '120101\r\n' >"$mount_point/version.log"
  # What is seeded is on the stick itself before the update starts.
  umount "$mount_point" && sync && mount_stick
  echo "@@seeded"
}

update() {
  mkdir -p /work
  mount -t tmpfs -o size=400m,uid=1000,gid=1000 tmpfs /work
  cd /work
  (
    su -s /bin/sh anna -c "/tovren --ui=stream --device=$mount_point $args" </dev/null 2>&1
    echo $? >/tmp/status
  ) | sed 's/^/| /'
  echo "@@status $(cat /tmp/status 2>/dev/null)"
  [ -f /work/upd@.zip ] && echo "@@spill $(stat -c %s /work/upd@.zip)"
  cd /
}

inspect() {
  if [ ! -b /dev/sda ]; then
    while [ ! -e /tmp/removed ]; do usleep 20000; done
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
    inspect) inspect ;;
  esac
done
umount "$mount_point" 2>/dev/null
finish
