#!/usr/bin/python3
"""A device that fails as real ones do, for the whole-program tests.

A FUSE file system that passes everything through to a backing folder,
with the faults chosen on the command line:

  --capacity BYTES  a counterfeit card: only the first BYTES bytes of data
                    written to the device (counted across all files, in the
                    order written) are kept; every byte written past them is
                    stored as a zero, while the write reports success
  --flip NAME       one byte of a file is flipped (all its bits) on every
                    read; NAME is the file's last name or its path relative
                    to the device's root
  --flip-offset N   the byte to flip (by default the file's middle one)
  --hold-writes-until FILE
                    every write waits until FILE exists, as on a device
                    that has stalled: the writer is held in its write for
                    as long as a test needs (the first held write is told
                    in the log); a FILE that holds a number lets writes go
                    only while the data bytes let go stay within it, so that
                    a test sets the device's pace by raising the number,
                    however the machine schedules the test and the writer
  --fail-flushes    every fsync of a file or a folder fails with EIO, as a
                    device whose cache flush fails (the kernel's syncfs does
                    not reach a FUSE file system: it reports success)
  --gone-after-bytes BYTES
                    once BYTES bytes of data were written (counted across
                    all files), the device is gone: the write that goes
                    past them and every operation after it fail with EIO,
                    as on a stick pulled out
  --keep-cache      the kernel keeps a file's pages across opens, as it does
                    for a block device's file system: only a read past the
                    cache (O_DIRECT, or after the pages are dropped) sees the
                    faults then, while a plain read gets what was written
  --count-writes FILE
                    FILE holds the number of data bytes written to the
                    device's files so far, rewritten after every write
  --log FILE        a line where the capacity runs out, one for every read
                    that gets the flipped byte, one for the first held
                    write, and one where the device goes

It runs in the foreground, single-threaded, and ends once the mount point
is unmounted (or on SIGTERM or SIGINT, unmounting it itself). It needs
root, Debian's python3-fusepy and /dev/fuse.

Reads and writes go through the kernel's page cache, as on a real device
(no direct_io, kernel_cache or auto_cache). A read past it (O_DIRECT, or
after the file's pages are dropped with posix_fadvise) always reaches this
process and so shows both faults. By default the kernel drops a file's
pages whenever the file is opened, so that a plain read from a new open
shows them too; with --keep-cache only a read past the cache does.

It never runs the updater, and it mounts only inside a private mount
namespace (not the kernel's first one, nor PID 1's): mounted on the
machine, the faulty device would be one more volume that an updater run
there could find and write.

    faulty_device.py BACKING MOUNTPOINT [options]
Exit status 77: fusepy or /dev/fuse is missing; 2: not in a private mount
namespace.
"""

import argparse
import errno
import math
import os
import sys
import time

try:
    import fusepy
except ImportError:
    print("faulty_device: python3-fusepy is not installed", file=sys.stderr)
    sys.exit(77)

# The backing files are opened without these: the kernel has given every
# write its offset already, and the backing folder need not take direct I/O.
BACKING_OPEN_UNWANTED = os.O_APPEND | getattr(os, "O_DIRECT", 0)

STAT_FIELDS = ("st_mode", "st_ino", "st_nlink", "st_uid", "st_gid", "st_size", "st_rdev",
               "st_blksize", "st_blocks")
STATVFS_FIELDS = ("f_bsize", "f_frsize", "f_blocks", "f_bfree", "f_bavail", "f_files",
                  "f_ffree", "f_favail", "f_namemax")


class FaultyDevice(fusepy.Operations):
    # Times as whole nanoseconds, as the kernel gives them.
    use_ns = True

    def __init__(self, backing, capacity=None, flip=None, flip_offset=None, keep_cache=False,
                 log=None, hold_until=None, fail_flushes=False, gone_after=None,
                 count_writes=None):
        self.backing = os.path.realpath(backing)
        self.count_writes = count_writes
        self.bytes_written = 0  # data bytes written so far, for --count-writes
        self.fail_flushes = fail_flushes
        self.gone_after = gone_after
        self.gone = False
        self.written_before_gone = 0
        self.hold_until = hold_until
        self.held = False  # whether a write was held yet
        self.let_go = 0  # data bytes the hold let go so far
        self.keep_cache = keep_cache
        self.capacity = capacity
        self.flip = flip.strip("/") if flip else None
        self.flip_offset = flip_offset
        self.log = log
        self.written = 0  # data bytes written so far, across all files
        self.full = False  # whether a write went past the capacity yet

    # --- the faults ---

    # What the kernel asks of the file system itself, answered even once
    # the device is gone, so that it can still be unmounted.
    ALWAYS_ANSWERED = ("init", "destroy", "release", "releasedir")

    def __call__(self, op, *args):
        if self.gone and op not in self.ALWAYS_ANSWERED:
            raise fusepy.FuseOSError(errno.EIO)
        return super().__call__(op, *args)

    def goes_with(self, path, data):
        """Whether the device is gone with this write."""
        if self.gone_after is None:
            return False
        self.written_before_gone += len(data)
        if self.written_before_gone > self.gone_after:
            self.gone = True
            self.note("gone: with a write to %s" % path)
        return self.gone

    def flush_fails(self):
        if self.fail_flushes:
            raise fusepy.FuseOSError(errno.EIO)

    def note(self, line):
        if self.log:
            with open(self.log, "a") as out:
                out.write(line + "\n")

    def kept(self, path, data, offset):
        """What the device keeps of a write: past the capacity, zeros."""
        if self.capacity is None:
            return data
        room = max(0, min(len(data), self.capacity - self.written))
        self.written += len(data)
        if room == len(data):
            return data
        if not self.full:
            self.full = True
            self.note("capacity: full at byte %d of %s" % (offset + room, path))
        return data[:room] + bytes(len(data) - room)

    def count(self, data):
        """Tells the bytes written so far in the count file."""
        if self.count_writes is None:
            return
        self.bytes_written += len(data)
        with open(self.count_writes, "w") as out:
            out.write("%d\n" % self.bytes_written)

    def allowance(self):
        """The data bytes the file that lets writes go allows in all: none
        while it is missing, any number while it is empty."""
        try:
            with open(self.hold_until) as limit:
                text = limit.read().strip()
        except FileNotFoundError:
            return None
        return int(text) if text.isdigit() else math.inf

    def hold(self, path, size):
        """Waits until the file that lets writes go allows size more bytes."""
        if self.hold_until is None:
            return
        while True:
            allowed = self.allowance()
            if allowed is not None and self.let_go + size <= allowed:
                break
            if not self.held:
                self.held = True
                self.note("hold: a write to %s held" % path)
            time.sleep(0.01)
        self.let_go += size

    def is_flipped(self, path):
        if self.flip is None or path is None:
            return False
        relative = path.strip("/")
        return relative == self.flip or relative.rsplit("/", 1)[-1] == self.flip

    def as_read(self, path, fh, data, offset):
        """What a read gets: the chosen file's byte flipped."""
        if not data or not self.is_flipped(path):
            return data
        at = self.flip_offset
        if at is None:
            at = os.fstat(fh).st_size // 2
        if not offset <= at < offset + len(data):
            return data
        flipped = bytearray(data)
        flipped[at - offset] ^= 0xFF
        self.note("flip: byte %d of %s" % (at, path))
        return bytes(flipped)

    # --- passthrough ---

    def real(self, path):
        return os.path.join(self.backing, path.lstrip("/"))

    @staticmethod
    def attributes(status):
        attributes = {name: getattr(status, name) for name in STAT_FIELDS}
        attributes.update(st_atime=status.st_atime_ns, st_mtime=status.st_mtime_ns,
                          st_ctime=status.st_ctime_ns)
        return attributes

    def getattr(self, path, fh=None):
        if fh:
            return self.attributes(os.fstat(fh.fh))
        return self.attributes(os.lstat(self.real(path)))

    def access(self, path, amode):
        if not os.access(self.real(path), amode, follow_symlinks=False):
            raise fusepy.FuseOSError(errno.EACCES)

    def readlink(self, path):
        return os.readlink(self.real(path))

    def opendir(self, path):
        # Whether it may be listed at all, as an open of it would tell.
        os.close(os.open(self.real(path), os.O_RDONLY | os.O_DIRECTORY))
        return 0

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self.real(path))

    def fsyncdir(self, path, datasync, fh):
        self.flush_fails()
        descriptor = os.open(self.real(path), os.O_RDONLY | os.O_DIRECTORY)
        try:
            os.fsync(descriptor)
        finally:
            os.close(descriptor)

    def mknod(self, path, mode, dev):
        os.mknod(self.real(path), mode, dev)

    def mkdir(self, path, mode):
        os.mkdir(self.real(path), mode)

    def rmdir(self, path):
        os.rmdir(self.real(path))

    def unlink(self, path):
        os.unlink(self.real(path))

    def symlink(self, target, source):
        os.symlink(source, self.real(target))

    def link(self, target, source):
        os.link(self.real(source), self.real(target))

    def rename(self, old, new):
        os.rename(self.real(old), self.real(new))

    def chmod(self, path, mode):
        os.chmod(self.real(path), mode)

    def chown(self, path, uid, gid):
        os.chown(self.real(path), uid, gid, follow_symlinks=False)

    def truncate(self, path, length, fh=None):
        if fh:
            os.ftruncate(fh.fh, length)
        else:
            os.truncate(self.real(path), length)

    def utimens(self, path, times=None):
        os.utime(self.real(path), ns=times, follow_symlinks=False)

    def statfs(self, path):
        status = os.statvfs(self.real(path))
        return {name: getattr(status, name) for name in STATVFS_FIELDS}

    def cached_as_on_a_device(self, fi):
        # Reads and writes go through the page cache; it is dropped at every
        # open unless kept.
        fi.direct_io = 0
        fi.keep_cache = 1 if self.keep_cache else 0

    def open(self, path, fi):
        fi.fh = os.open(self.real(path), fi.flags & ~BACKING_OPEN_UNWANTED)
        self.cached_as_on_a_device(fi)
        return 0

    def create(self, path, mode, fi):
        fi.fh = os.open(self.real(path), (fi.flags & ~BACKING_OPEN_UNWANTED) | os.O_CREAT, mode)
        self.cached_as_on_a_device(fi)
        return 0

    def read(self, path, size, offset, fi):
        return self.as_read(path, fi.fh, os.pread(fi.fh, size, offset), offset)

    def write(self, path, data, offset, fi):
        self.hold(path, len(data))
        if self.goes_with(path, data):
            raise fusepy.FuseOSError(errno.EIO)
        self.count(data)
        return os.pwrite(fi.fh, self.kept(path, data, offset), offset)

    def flush(self, path, fi):
        return 0

    def fsync(self, path, datasync, fi):
        self.flush_fails()
        (os.fdatasync if datasync else os.fsync)(fi.fh)

    def release(self, path, fi):
        os.close(fi.fh)


# The kernel's first mount namespace, the machine's own, has this number.
INITIAL_MOUNT_NAMESPACE = "mnt:[4026531832]"


def in_private_mount_namespace():
    """True when this process's mounts are neither the kernel's first ones
    nor those of PID 1 (a container's own), where that can be read."""
    try:
        own = os.readlink("/proc/self/ns/mnt")
    except OSError:
        return False
    if own == INITIAL_MOUNT_NAMESPACE:
        return False
    try:
        return own != os.readlink("/proc/1/ns/mnt")
    except OSError:
        return True


def main():
    parser = argparse.ArgumentParser(description="A FUSE device with faults.")
    parser.add_argument("backing")
    parser.add_argument("mountpoint")
    parser.add_argument("--capacity", type=int)
    parser.add_argument("--flip")
    parser.add_argument("--flip-offset", type=int)
    parser.add_argument("--keep-cache", action="store_true")
    parser.add_argument("--fail-flushes", action="store_true")
    parser.add_argument("--gone-after-bytes", type=int)
    parser.add_argument("--hold-writes-until")
    parser.add_argument("--log")
    parser.add_argument("--count-writes")
    arguments = parser.parse_args()
    if not in_private_mount_namespace():
        print("faulty_device: refusing to mount outside a private mount namespace "
              "(unshare -m first)", file=sys.stderr)
        sys.exit(2)
    if not os.access("/dev/fuse", os.R_OK | os.W_OK):
        print("faulty_device: /dev/fuse cannot be opened", file=sys.stderr)
        sys.exit(77)
    device = FaultyDevice(arguments.backing, arguments.capacity, arguments.flip,
                          arguments.flip_offset, arguments.keep_cache, arguments.log,
                          arguments.hold_writes_until, arguments.fail_flushes,
                          arguments.gone_after_bytes, arguments.count_writes)
    # hard_remove: a file removed while open goes at once, leaving no hidden
    # file behind on the device; use_ino: the backing files' own numbers;
    # big_writes: writes of up to 128 KiB a request rather than 4 KiB.
    fusepy.FUSE(device, arguments.mountpoint, raw_fi=True, foreground=True, nothreads=True,
                fsname="faulty_device", subtype="faulty_device", hard_remove=True, use_ino=True,
                default_permissions=True, big_writes=True)


if __name__ == "__main__":
    main()
