#!/usr/bin/env python3
"""Checks, with Python's own ZIP reader, that a sample release packed by the
payload packer is laid out the way release payloads are: the entries, their
order, host 0, the DOS attributes, no extra fields, deflated files, DOS
times, and the same bytes from the same tree in any time zone.

usage: payload_layout_test.py <tovren_sample_release> <tovren_pack_payload>
"""
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

GENERATOR, PACKER = sys.argv[1], sys.argv[2]
PAYLOAD_BYTES = 3_000_000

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


def make_payload(folder, name, time_zone):
    env = dict(os.environ, TZ=time_zone)
    tree = os.path.join(folder, name + ".tree")
    payload = os.path.join(folder, name + ".zip")
    for command in ([GENERATOR, tree, str(PAYLOAD_BYTES)], [PACKER, tree, payload]):
        result = run(command, env)
        if result.returncode != 0:
            raise AssertionError(f"{command} failed: {result.stderr}")
    return payload


class PayloadLayout(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.payload = make_payload(cls.scratch.name, "here", "UTC")
        with open(cls.payload, "rb") as f:
            cls.bytes = f.read()

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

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


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
