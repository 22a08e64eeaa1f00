#!/usr/bin/env python3
"""Checks that the updater executable holds the payload ZIP's bytes as one
unchanged block, in place.

usage: carries_payload_test.py <updater> <payload.zip>
"""
import sys

with open(sys.argv[1], "rb") as f:
    executable = f.read()
with open(sys.argv[2], "rb") as f:
    payload = f.read()

if not payload or executable.find(payload) < 0:
    sys.exit(f"{sys.argv[1]} does not carry the {len(payload)} bytes of {sys.argv[2]}")
print(f"{sys.argv[1]} carries {len(payload)} bytes of {sys.argv[2]}")
