#!/usr/bin/env python3
"""Reads a Wine registry hive file (system.reg, user.reg) for the Wine checks.

  wine_registry.py HIVE values KEY      the key's values, one "name=value" a line
                                        (exit 1 when the key does not exist)
  wine_registry.py HIVE merit-pins KEY  "merit pins" from the key's FilterData
  wine_registry.py HIVE string KEY NAME the text of a string value, its line ends as \\n
KEY is the path inside the hive with single backslashes, e.g. Software\\Classes\\CLSID\\{...}.
HIVE may also be a REGEDIT4 file (as `tarvilo registry export` writes), KEY then its full name.
"""
import sys


def read_key(hive, key):
    with open(hive, encoding="utf-8", errors="replace") as f:
        lines = f.read().split("\n")
    # A hive doubles the backslashes of its key names; a REGEDIT4 file does not.
    wanted = (key if lines[0].startswith("REGEDIT4") else key.replace("\\", "\\\\")).lower()
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("[") and "]" in line and line[1:line.rindex("]")].lower() == wanted:
            values = {}
            i += 1
            while i < len(lines) and lines[i] and not lines[i].startswith("["):
                entry = lines[i]
                while entry.endswith("\\") and i + 1 < len(lines):
                    i += 1
                    entry = entry[:-1] + lines[i].strip()
                if not entry.startswith("#") and "=" in entry:
                    name, _, value = entry.partition("=")
                    values[name.strip('"') if name != "@" else "@"] = value
                i += 1
            return values
        i += 1
    return None


def string_value(value):
    """A REG_SZ as a hive writes it ("text" with escapes) or as hex(1) bytes, as text."""
    if value is None:
        return None
    if value.startswith('"') and value.endswith('"'):
        out, i, body = [], 0, value[1:-1]
        while i < len(body):
            if body[i] == "\\" and i + 1 < len(body):
                out.append({"n": "\n", "r": "\r", "t": "\t", "0": "\0"}.get(body[i + 1], body[i + 1]))
                i += 2
            else:
                out.append(body[i])
                i += 1
        return "".join(out).rstrip("\0")
    if value.startswith("hex(1):"):
        raw = bytes(int(b, 16) for b in value[7:].split(",") if b.strip())
        return raw.decode("latin-1").rstrip("\0")
    return None


def main():
    hive, command, key = sys.argv[1:4]
    values = read_key(hive, key)
    if values is None:
        return 1
    if command == "values":
        for name, value in values.items():
            print(f"{name}={value}")
        return 0
    if command == "string":
        text = string_value(values.get(sys.argv[4]))
        if text is None:
            return 1
        print(text.replace("\\", "\\\\").replace("\n", "\\n"))
        return 0
    if command == "merit-pins":
        data = values.get("FilterData", "")
        if not data.startswith("hex:"):
            return 1
        raw = bytes(int(b, 16) for b in data[4:].split(",") if b)
        merit = int.from_bytes(raw[4:8], "little")
        pins = int.from_bytes(raw[8:12], "little")
        print(f"{merit:#x} {pins}")
        return 0
    return 2


sys.exit(main())
