"""A stick that keeps less than it claims, as counterfeit flash does: an NBD
export of twice the size of its backing file, whose upper half maps onto
its lower half. qemu attaches it over a Unix socket; nothing is mounted.

Only what qemu's NBD client needs is served: the fixed newstyle handshake
with NBD_OPT_GO (every other option is unsupported), and the simple
replies to READ, WRITE, FLUSH and DISC.
"""

import socket
import struct
import threading

OPTION_MAGIC = 0x49484156454F5054  # "IHAVEOPT"
REPLY_MAGIC = 0x3E889045565A9
REQUEST_MAGIC = 0x25609513
SIMPLE_REPLY_MAGIC = 0x67446698
OPT_EXPORT_NAME, OPT_ABORT, OPT_GO = 1, 2, 7
REP_ACK, REP_INFO, REP_ERR_UNSUP = 1, 3, 0x80000001
FLAG_FIXED_NEWSTYLE, FLAG_NO_ZEROES = 1, 2
TRANSMISSION_FLAGS = 1 | 4  # HAS_FLAGS | SEND_FLUSH
CMD_READ, CMD_WRITE, CMD_DISC, CMD_FLUSH = 0, 1, 2, 3
EINVAL = 22


class ShrunkStick:
    """Serves backing (a file) as an export of claimed bytes on the socket
    at path, from a thread of its own, for one connection."""

    def __init__(self, backing, claimed, path):
        self.backing = open(backing, "r+b")
        self.kept = self.backing.seek(0, 2)
        self.claimed = claimed
        self.listener = socket.socket(socket.AF_UNIX)
        self.listener.bind(str(path))
        self.listener.listen(1)
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        connection, _ = self.listener.accept()
        with connection:
            stream = connection.makefile("rwb")
            try:
                if self._handshake(stream):
                    self._transmit(stream)
            except (ConnectionError, struct.error, ValueError):
                pass

    def _handshake(self, stream):
        stream.write(b"NBDMAGIC" + struct.pack(">QH", OPTION_MAGIC,
                                               FLAG_FIXED_NEWSTYLE | FLAG_NO_ZEROES))
        stream.flush()
        (client_flags,) = struct.unpack(">I", read_exactly(stream, 4))
        while True:
            magic, option, length = struct.unpack(">QII", read_exactly(stream, 16))
            read_exactly(stream, length)
            if magic != OPTION_MAGIC or option == OPT_ABORT:
                return False
            if option == OPT_EXPORT_NAME:
                stream.write(struct.pack(">QH", self.claimed, TRANSMISSION_FLAGS))
                if not client_flags & FLAG_NO_ZEROES:
                    stream.write(bytes(124))
                stream.flush()
                return True
            if option == OPT_GO:
                info = struct.pack(">HQH", 0, self.claimed, TRANSMISSION_FLAGS)
                self._reply(stream, option, REP_INFO, info)
                self._reply(stream, option, REP_ACK, b"")
                return True
            self._reply(stream, option, REP_ERR_UNSUP, b"")

    @staticmethod
    def _reply(stream, option, kind, data):
        stream.write(struct.pack(">QIII", REPLY_MAGIC, option, kind, len(data)) + data)
        stream.flush()

    def _transmit(self, stream):
        while True:
            magic, _, kind, handle, offset, length = struct.unpack(
                ">IHHQQI", read_exactly(stream, 28))
            if magic != REQUEST_MAGIC or kind == CMD_DISC:
                return
            data = read_exactly(stream, length) if kind == CMD_WRITE else b""
            error = 0 if offset + length <= self.claimed else EINVAL
            payload = b""
            if not error and kind == CMD_READ:
                payload = b"".join(self._io(offset, length, None))
            elif not error and kind == CMD_WRITE:
                self._io(offset, length, data)
            elif not error and kind == CMD_FLUSH:
                self.backing.flush()
            stream.write(struct.pack(">IIQ", SIMPLE_REPLY_MAGIC, error, handle) +
                         (payload if not error else b""))
            stream.flush()

    def _io(self, offset, length, data):
        """Reads (data None) or writes length bytes at offset of the claimed
        size, each byte at its place modulo what the stick keeps."""
        pieces = []
        done = 0
        while done < length:
            place = (offset + done) % self.kept
            count = min(length - done, self.kept - place)
            self.backing.seek(place)
            if data is None:
                pieces.append(self.backing.read(count))
            else:
                self.backing.write(data[done:done + count])
            done += count
        return pieces

    def close(self):
        self.listener.close()
        self.backing.close()


def read_exactly(stream, count):
    data = stream.read(count)
    if len(data) != count:
        raise ConnectionError("the client went away")
    return data
