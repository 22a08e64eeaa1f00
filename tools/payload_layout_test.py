#!/usr/bin/env python3
"""Checks, with Python's own ZIP reader, that a sample release packed by the
payload packer is laid out the way release payloads are: the entries, their
order, host 0, the DOS attributes, no extra fields but the segment index of
a large file, deflated files, DOS times, and the same bytes from the same
tree in any time zone. A large file's segments each inflate on their own,
cost little in size, and bsdtar, Info-ZIP unzip and Python's reader all
extract the payload byte for byte.

usage: payload_layout_test.py <tovren_sample_release> <tovren_pack_payload>
"""
import filecmp
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile
import zlib

GENERATOR, PACKER = sys.argv[1], sys.argv[2]
PAYLOAD_BYTES = 3_000_000
SEGMENT_INPUT = 2 << 20
SEGMENT_INDEX_ID = 0x7674

EXPECTED_ORDER = [
    "Vantrel/",
    "Vantrel/TMC.dll",
    "Vantrel/Maps/",
    "Vantrel/Maps/content.info",
    "Vantrel/Maps/content.lst",
    "Vantrel/Maps/tur.it.2012.08/",
    "Vantrel/Maps/tur.it.2012.08/tur.adr",
    "Vantrel/Maps/tur.it.2012.08/tur.cty",
    "Vantrel/Maps/tur.it.2012.08/tur.dbp",
    "Vantrel/Maps/world/",
    "Vantrel/Maps/world/world.dbp",
]


def run(command, env=None):
    return subprocess.run(command, capture_output=True, text=True, env=env)


def segment_index(info):
    """The (compressed, uncompressed) starts of an entry's segments from its
    central extra field, or None when it has no index."""
    extra = info.extra
    while len(extra) >= 4:
        block_id, size = struct.unpack_from("<HH", extra)
        if block_id == SEGMENT_INDEX_ID:
            data = extra[4:4 + size]
            assert data[0] == 1 and (len(data) - 1) % 8 == 0, data
            return [(0, 0)] + [struct.unpack_from("<II", data, at) for at in range(1, len(data), 8)]
        extra = extra[4 + size:]
    return None


def map_like_bytes(count, seed):
    """Bytes that compress about as map data does: words and numbers."""
    generator = random.Random(seed)
    words = [bytes(generator.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(generator.randint(3, 9)))
             for _ in range(4000)]
    parts = []
    size = 0
    while size < count:
        part = generator.choice(words) + b" %d;" % generator.randint(0, 99999)
        parts.append(part)
        size += len(part)
    return b"".join(parts)[:count]


def make_payload(folder, name, time_zone):
    env = dict(os.environ, TZ=time_zone)
    tree = os.path.join(folder, name + ".tree")
    payload = os.path.join(folder, name + ".zip")
    for command in ([GENERATOR, tree, str(PAYLOAD_BYTES)], [PACKER, tree, payload]):
        result = run(command, env)
        if result.returncode != 0:
            raise AssertionError(f"{command} failed: {result.stderr}")
    return payload


class PackedPayload(unittest.TestCase):
    """A payload packed in a scratch folder of the class's own: pack() gives
    its path."""

    @classmethod
    def pack(cls):
        raise NotImplementedError

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.payload = cls.pack()
        with open(cls.payload, "rb") as f:
            cls.bytes = f.read()

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()


class PayloadLayout(PackedPayload):
    @classmethod
    def pack(cls):
        return make_payload(cls.scratch.name, "here", "UTC")

    def test_entries_in_packing_order(self):
        with zipfile.ZipFile(self.payload) as archive:
            self.assertEqual([info.filename for info in archive.infolist()], EXPECTED_ORDER)
            self.assertIsNone(archive.testzip())
            self.assertEqual(archive.comment, b"")

    def test_every_entry_made_the_release_way(self):
        with zipfile.ZipFile(self.payload) as archive:
            for info in archive.infolist():
                with self.subTest(entry=info.filename):
                    folder = info.filename.endswith("/")
                    self.assertEqual(info.create_system, 0)
                    self.assertEqual(info.external_attr, 0x30 if folder else 0x20)
                    expected_extra = info.file_size > SEGMENT_INPUT
                    self.assertEqual(segment_index(info) is not None, expected_extra)
                    if not expected_extra:
                        self.assertEqual(info.extra, b"")
                    self.assertEqual(info.compress_type,
                                     zipfile.ZIP_STORED if folder else zipfile.ZIP_DEFLATED)
                    if folder:
                        self.assertEqual(info.file_size, 0)
                    self.assertEqual(info.date_time[:4], (2012, 8, 31, 9))
                    offset = info.header_offset
                    signature, = struct.unpack_from("<I", self.bytes, offset)
                    local_extra_length, = struct.unpack_from("<H", self.bytes, offset + 28)
                    self.assertEqual(signature, 0x04034B50)
                    self.assertEqual(local_extra_length, 0)

    def test_map_data_compresses_like_map_data(self):
        with zipfile.ZipFile(self.payload) as archive:
            largest = max(archive.infolist(), key=lambda info: info.compress_size)
            self.assertEqual(largest.filename, "Vantrel/Maps/tur.it.2012.08/tur.dbp")
            ratio = largest.file_size / largest.compress_size
            self.assertGreater(ratio, 1.5)
            self.assertLess(ratio, 4.0)
        self.assertGreater(len(self.bytes), PAYLOAD_BYTES * 0.85)
        self.assertLess(len(self.bytes), PAYLOAD_BYTES * 1.15)

    def test_same_tree_gives_same_bytes_in_any_time_zone(self):
        again = make_payload(self.scratch.name, "elsewhere", "Asia/Tokyo")
        with open(again, "rb") as f:
            self.assertEqual(f.read(), self.bytes)

    def test_more_entries_than_the_end_record_counts_get_zip64_end_records(self):
        tree = os.path.join(self.scratch.name, "many.tree")
        os.makedirs(os.path.join(tree, "Vantrel"))
        for i in range(65540):
            with open(os.path.join(tree, "Vantrel", "f%05d" % i), "w") as f:
                f.write(str(i))
        payload = os.path.join(self.scratch.name, "many.zip")
        result = run([PACKER, tree, payload])
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(payload, "rb") as f:
            data = f.read()
        # The end record counts what it can; the ZIP64 end record, found
        # through its locator just before, counts them all.
        self.assertEqual(data[-22:-18], b"PK\x05\x06")
        self.assertEqual(struct.unpack_from("<HH", data, len(data) - 14), (0xFFFF, 0xFFFF))
        self.assertEqual(data[-42:-38], b"PK\x06\x07")
        zip64_end, = struct.unpack_from("<Q", data, len(data) - 34)
        self.assertEqual(data[zip64_end:zip64_end + 4], b"PK\x06\x06")
        self.assertEqual(struct.unpack_from("<QQ", data, zip64_end + 24), (65541, 65541))
        with zipfile.ZipFile(payload) as archive:
            self.assertEqual(len(archive.infolist()), 65541)
            self.assertEqual(archive.read("Vantrel/f65539"), b"65539")

    def test_bad_input_is_refused_and_leaves_nothing(self):
        missing = os.path.join(self.scratch.name, "missing")
        output = os.path.join(self.scratch.name, "refused.zip")
        result = run([PACKER, missing, output])
        self.assertEqual(result.returncode, 1)
        self.assertIn("is not a folder", result.stderr)
        self.assertFalse(os.path.exists(output))
        self.assertFalse(os.path.exists(output + ".partial"))

        occupied = os.path.join(self.scratch.name, "here.tree")
        result = run([GENERATOR, occupied, str(PAYLOAD_BYTES)])
        self.assertEqual(result.returncode, 1)
        self.assertIn("already holds something", result.stderr)

        self.assertEqual(run([GENERATOR, missing, "lots"]).returncode, 2)


class SegmentedFiles(PackedPayload):
    """Files of one segment, of one byte more, ending on a segment's edge,
    and of many segments."""

    SIZES = {"one.dat": SEGMENT_INPUT, "two.dat": SEGMENT_INPUT + 1,
             "edge.dat": 2 * SEGMENT_INPUT, "many.dat": 9 * SEGMENT_INPUT + 12345}

    @classmethod
    def pack(cls):
        cls.tree = os.path.join(cls.scratch.name, "tree")
        os.makedirs(os.path.join(cls.tree, "Vantrel"))
        cls.data = {}
        for seed, (name, size) in enumerate(sorted(cls.SIZES.items())):
            cls.data[name] = map_like_bytes(size, seed)
            with open(os.path.join(cls.tree, "Vantrel", name), "wb") as f:
                f.write(cls.data[name])
        payload = os.path.join(cls.scratch.name, "segmented.zip")
        result = run([PACKER, cls.tree, payload])
        assert result.returncode == 0, result.stderr
        return payload

    def test_each_segment_inflates_on_its_own(self):
        with zipfile.ZipFile(self.payload) as archive:
            for info in archive.infolist():
                name = info.filename.rsplit("/", 1)[-1]
                if name not in self.data:
                    continue
                with self.subTest(entry=name):
                    data = self.data[name]
                    index = segment_index(info)
                    expected = -(-len(data) // SEGMENT_INPUT)
                    self.assertEqual(len(index or [(0, 0)]), expected)
                    if index is None:
                        continue
                    self.assertEqual([u for _, u in index],
                                     [i * SEGMENT_INPUT for i in range(expected)])
                    start = info.header_offset + 30 + struct.unpack_from(
                        "<HH", self.bytes, info.header_offset + 26)[0] + struct.unpack_from(
                        "<H", self.bytes, info.header_offset + 28)[0]
                    ends = index[1:] + [(info.compress_size, info.file_size)]
                    for (c, u), (c_end, u_end) in zip(index, ends):
                        inflater = zlib.decompressobj(-15)
                        out = inflater.decompress(self.bytes[start + c:start + c_end])
                        self.assertEqual(out, data[u:u_end], f"segment at {u}")
                    self.assertTrue(inflater.eof, "the last segment ends the stream")

    def test_segments_cost_little_in_size(self):
        with zipfile.ZipFile(self.payload) as archive:
            info = archive.getinfo("Vantrel/many.dat")
        one_stream = zlib.compressobj(6, zlib.DEFLATED, -15, 8)
        whole = len(one_stream.compress(self.data["many.dat"]) + one_stream.flush())
        self.assertLessEqual(info.compress_size, whole * 1.005)

    def test_other_readers_extract_every_byte(self):
        readers = {
            "bsdtar": lambda out: ["bsdtar", "-xf", self.payload, "-C", out],
            "unzip": lambda out: ["unzip", "-q", self.payload, "-d", out],
            "zipfile": lambda out: [sys.executable, "-m", "zipfile", "-e", self.payload, out],
        }
        for reader, command in readers.items():
            with self.subTest(reader=reader):
                if shutil.which(command("x")[0]) is None:
                    self.fail(f"{reader} is not installed")
                out = os.path.join(self.scratch.name, reader)
                os.makedirs(out)
                result = run(command(out))
                self.assertEqual(result.returncode, 0, result.stderr)
                for name in self.data:
                    self.assertTrue(filecmp.cmp(os.path.join(self.tree, "Vantrel", name),
                                                os.path.join(out, "Vantrel", name), shallow=False),
                                    name)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
