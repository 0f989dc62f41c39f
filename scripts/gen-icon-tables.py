#!/usr/bin/env python3
"""Generates the name -> code point tables of the two icon fonts as C++ sources.

The tables come from the metadata that ships with each font package and are checked against the
vendored font files, so a name is only kept when the committed font really has its glyph.

Inputs (unpacked packages, see assets/velmar/README.md for the exact versions):
  --mdi       the @mdi/font package folder (reads scss/_variables.scss)
  --material  the Material Icons metadata file: usr/share/fonts-material-design-icons-iconfont/
              scss/_variables.scss from Debian's fonts-material-design-icons-iconfont, or any
              _variables.scss / codepoints file of the same font

Outputs: src/platform/ui/icon_table_mdi.inc and src/platform/ui/icon_table_material.inc.

MDI names are turned from kebab-case into lowerCamelCase (sail-boat -> sailBoat, numeric-1-box ->
numeric1Box); Material Icons names stay snake_case (wifi_off).

Format of a table: a blob of names, each followed by one space, sorted by byte value, and an array of
code points in the same order. Icon names never contain a space. icon_font.cpp computes the name
offsets at compile time, so the blob and the array are the single source of truth.

Python 3 standard library only.
"""

import argparse
import pathlib
import re
import struct
import sys

REPO = pathlib.Path(__file__).resolve().parent.parent
FONTS = REPO / "assets" / "velmar" / "fonts"
OUT_DIR = REPO / "src" / "platform" / "ui"

SCSS_ENTRY = re.compile(r'^\s*"(?P<name>[^"]+)"\s*:\s*(?P<code>[0-9A-Fa-f]+)\s*,?\s*$')
CODEPOINTS_ENTRY = re.compile(r"^(?P<name>\S+)\s+(?P<code>[0-9A-Fa-f]+)\s*$")
MDI_VERSION = re.compile(r'^\$mdi-version:\s*"(?P<version>[^"]+)"', re.MULTILINE)

LINE_WIDTH = 116


def fail(message):
    print(f"gen-icon-tables: {message}", file=sys.stderr)
    sys.exit(1)


def read_entries(path):
    """Reads "name": hex pairs from an scss map, or `name hex` lines from a codepoints file."""
    text = path.read_text(encoding="utf-8")
    entries = []
    for line in text.splitlines():
        match = SCSS_ENTRY.match(line) or CODEPOINTS_ENTRY.match(line)
        if match:
            entries.append((match["name"], int(match["code"], 16)))
    if not entries:
        fail(f"no icon entries found in {path}")
    return text, entries


def kebab_to_lower_camel(name):
    parts = name.split("-")
    if any(not part for part in parts):
        fail(f"unexpected MDI name {name!r}")
    return parts[0] + "".join(part[0].upper() + part[1:] for part in parts[1:])


def font_code_points(path):
    """The code points mapped by the font's Unicode cmap (formats 4 and 12)."""
    data = path.read_bytes()
    (num_tables,) = struct.unpack_from(">H", data, 4)
    tables = {}
    for i in range(num_tables):
        tag, _, offset, length = struct.unpack_from(">4sIII", data, 12 + 16 * i)
        tables[tag] = (offset, length)
    if b"cmap" not in tables:
        fail(f"{path} has no cmap table")
    cmap, _ = tables[b"cmap"]
    (_, count) = struct.unpack_from(">HH", data, cmap)
    subtables = {}
    for i in range(count):
        platform, encoding, offset = struct.unpack_from(">HHI", data, cmap + 4 + 8 * i)
        subtables[(platform, encoding)] = cmap + offset

    points = set()
    for key in ((3, 10), (0, 4), (3, 1), (0, 3)):
        if key not in subtables:
            continue
        at = subtables[key]
        (fmt,) = struct.unpack_from(">H", data, at)
        if fmt == 12:
            (groups,) = struct.unpack_from(">I", data, at + 12)
            for g in range(groups):
                start, end, glyph = struct.unpack_from(">III", data, at + 16 + 12 * g)
                points.update(c for c in range(start, end + 1) if glyph + c - start)
        elif fmt == 4:
            (seg_x2,) = struct.unpack_from(">H", data, at + 6)
            segs = seg_x2 // 2
            ends = struct.unpack_from(f">{segs}H", data, at + 14)
            starts = struct.unpack_from(f">{segs}H", data, at + 16 + seg_x2)
            deltas = struct.unpack_from(f">{segs}h", data, at + 16 + 2 * seg_x2)
            range_at = at + 16 + 3 * seg_x2
            range_offsets = struct.unpack_from(f">{segs}H", data, range_at)
            for s in range(segs):
                for c in range(starts[s], ends[s] + 1):
                    if c == 0xFFFF:
                        continue
                    if range_offsets[s] == 0:
                        glyph = (c + deltas[s]) & 0xFFFF
                    else:
                        glyph_at = range_at + 2 * s + range_offsets[s] + 2 * (c - starts[s])
                        (glyph,) = struct.unpack_from(">H", data, glyph_at)
                        if glyph:
                            glyph = (glyph + deltas[s]) & 0xFFFF
                    if glyph:
                        points.add(c)
        else:
            continue
    if not points:
        fail(f"{path} has no Unicode cmap this script reads")
    return points


def build_table(entries, font, name_pattern):
    """Sorted (name, code point) pairs; names whose glyph is missing from the font are dropped."""
    in_font = font_code_points(font)
    table = {}
    missing = []
    for name, code in entries:
        if not re.fullmatch(name_pattern, name):
            fail(f"name {name!r} does not fit {name_pattern}")
        if name in table and table[name] != code:
            fail(f"name {name!r} maps to both U+{table[name]:X} and U+{code:X}")
        if code not in in_font:
            missing.append(name)
            continue
        table[name] = code
    if missing:
        print(f"gen-icon-tables: {font.name}: {len(missing)} names without a glyph dropped: "
              + ", ".join(missing[:10]) + (" ..." if len(missing) > 10 else ""), file=sys.stderr)
    return sorted(table.items(), key=lambda item: item[0].encode("ascii"))


def wrap(items, indent, width=LINE_WIDTH):
    lines, line = [], indent
    for item in items:
        if len(line) + len(item) > width and line.strip():
            lines.append(line.rstrip())
            line = indent
        line += item
    if line.strip():
        lines.append(line.rstrip())
    return lines


def render(table, prefix, source):
    names = [name + " " for name, _ in table]
    chunks = []
    chunk = ""
    for name in names:
        if len(chunk) + len(name) > LINE_WIDTH - 6 and chunk:
            chunks.append(chunk)
            chunk = ""
        chunk += name
    if chunk:
        chunks.append(chunk)
    out = [
        f"// Generated by scripts/gen-icon-tables.py from {source}. Do not edit.",
        f"// {len(table)} icons: names in byte order, each followed by one space; code points in the same order.",
        "",
        f"constexpr int k{prefix}IconCount = {len(table)};",
        "",
        f"constexpr char k{prefix}IconNames[] =",
    ]
    out += [f'    "{c}"' for c in chunks]
    out[-1] += ";"
    out += ["", f"constexpr char32_t k{prefix}IconCodePoints[k{prefix}IconCount] = {{"]
    out += wrap([f"0x{code:X}, " for _, code in table], "    ")
    out += ["};", ""]
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--mdi", required=True, type=pathlib.Path, help="unpacked @mdi/font package folder")
    parser.add_argument("--material", required=True, type=pathlib.Path, help="Material Icons _variables.scss")
    parser.add_argument("--material-source", default="Material Icons",
                        help="package and version of the Material Icons file, for the generated header")
    parser.add_argument("--out-dir", type=pathlib.Path, default=OUT_DIR)
    args = parser.parse_args()

    mdi_text, mdi_entries = read_entries(args.mdi / "scss" / "_variables.scss")
    version = MDI_VERSION.search(mdi_text)
    mdi_source = "@mdi/font " + (version["version"] if version else "(unknown version)")
    mdi = build_table([(kebab_to_lower_camel(n), c) for n, c in mdi_entries],
                      FONTS / "materialdesignicons-webfont.ttf", r"[a-z0-9][A-Za-z0-9]*")

    _, material_entries = read_entries(args.material)
    material = build_table(material_entries, FONTS / "MaterialIcons-Regular.ttf", r"[a-z0-9_]+")

    outputs = {
        "icon_table_mdi.inc": render(mdi, "Mdi", mdi_source + " (scss/_variables.scss)"),
        "icon_table_material.inc": render(material, "Material", f"{args.material_source} ({args.material.name})"),
    }
    for file_name, text in outputs.items():
        (args.out_dir / file_name).write_text(text, encoding="ascii")
        print(f"gen-icon-tables: wrote {file_name}")


if __name__ == "__main__":
    main()
