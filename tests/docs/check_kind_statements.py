#!/usr/bin/env python3
"""Checks what the pages and the header say of the element kinds against the
kind list (PEXAL_ELEMENT_KINDS in src/core/enums.h), so that a kind added to
the list fails here until the prose is updated:

  * every "<number> element kinds" and "<number> kinds" of the README,
    docs/safety.md, docs/elements.md and docs/architecture.md is the number
    of kinds (in words or digits);
  * docs/elements.md: its node-order table has one row per kind, in list
    order, with the kind's mesh_type value, name and node count, and its
    sentence on the values not assigned names exactly the values below the
    largest kind value that no kind has;
  * docs/architecture.md: "K kinds x H shaders = R element routines per
    instance, T in all" holds K, H (the shader kind list), R = K H and
    T = R times the tile rasteriser instances (src/raster/raster_instances.h);
  * include/pexal/pexal.h: the comment of mesh_type lists every kind with its
    value, and that of connectivity every kind's node count, in list order.

Usage: check_kind_statements.py ROOT. Exit status 0 when all hold, 1 on
findings (each naming the file, line and what to write), 2 on unreadable
input."""
import pathlib
import re
import sys

KIND_ITEM = re.compile(r"X\(([A-Za-z0-9]+), ([0-9]+), ([0-9]+), ([A-Za-z]+), __VA_ARGS__\)")
SHADER_ITEM = re.compile(
    r"X\(([A-Za-z0-9]+), ([0-9]+), ([A-Za-z]+), ([A-Za-z0-9]+), ([0-9]+), __VA_ARGS__\)")
INSTANCE_LINE = re.compile(r"^ *[{]StatsLevel::[A-Za-z]+, BufferFamily::[A-Za-z]+[}],", re.M)

WORDS = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten",
         "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen",
         "eighteen", "nineteen", "twenty"]
NUMBER = r"(\d+|" + "|".join(WORDS) + r")"
COUNT = re.compile(r"\b" + NUMBER + r"(?:\s+element)?\s+kinds\b", re.I)
ROUTINES = re.compile(r"(\d+) kinds x (\d+) shaders = (\d+) element routines per instance,"
                      r"\s+(\d+) in\s+all")
TABLE_ROW = re.compile(r"^\| (\d+) \| ([A-Za-z0-9]+) \| (\d+) \|")
UNASSIGNED = re.compile(r"`mesh_type` ([0-9][0-9, and]*) (?:is|are) not assigned")
MESH_TYPE = re.compile(r"uint32_t mesh_type;\s*/\*([^;*]*)")
CONNECTIVITY = re.compile(r"ArrayDesc2D connectivity;\s*/\*[^(]*\(([0-9, ]+)\)")

COUNT_PAGES = ["README.md", "docs/safety.md", "docs/elements.md", "docs/architecture.md"]


def number_value(text):
    text = text.lower()
    return int(text) if text.isdigit() else WORDS.index(text)


def spelled(n):
    return WORDS[n] if n < len(WORDS) else str(n)


def values_text(values):
    """3, or 3 and 7, or 3, 7 and 8."""
    names = [str(v) for v in values]
    return names[0] if len(names) == 1 else ", ".join(names[:-1]) + " and " + names[-1]


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def read_lists(root):
    enums = (root / "src/core/enums.h").read_text()
    kinds = [(m.group(1), int(m.group(2)), int(m.group(3))) for m in KIND_ITEM.finditer(enums)]
    shaders = SHADER_ITEM.findall(enums)
    instances = INSTANCE_LINE.findall((root / "src/raster/raster_instances.h").read_text())
    if not kinds or not shaders or not instances:
        raise ValueError("no element kinds, shader kinds or raster instances found")
    return kinds, len(shaders), len(instances)


def check(root):
    kinds, shader_count, instance_count = read_lists(root)
    count = len(kinds)
    values = {value for _, value, _ in kinds}
    unassigned = [v for v in range(max(values)) if v not in values]
    faults = []

    for name in COUNT_PAGES:
        text = (root / name).read_text()
        for m in COUNT.finditer(text):
            if number_value(m.group(1)) != count:
                faults.append(f"{name}:{line_of(text, m.start())}: \"{m.group(0)}\": the list has "
                              f"{spelled(count)} element kinds")

    page = "docs/elements.md"
    text = (root / page).read_text()
    rows = [(m.group(2), int(m.group(1)), int(m.group(3)))
            for m in (TABLE_ROW.match(line) for line in text.splitlines()) if m]
    if rows != kinds:
        want = ", ".join(f"{v} {n} ({k} nodes)" for n, v, k in kinds)
        faults.append(f"{page}: the node-order table must list, in this order: {want}")
    said = UNASSIGNED.search(text)
    if unassigned and not said:
        faults.append(f"{page}: say that `mesh_type` {values_text(unassigned)} "
                      f"{'is' if len(unassigned) == 1 else 'are'} not assigned")
    elif said:
        named = [int(v) for v in re.findall(r"\d+", said.group(1))]
        if named != unassigned:
            where = f"{page}:{line_of(text, said.start())}"
            if unassigned:
                faults.append(f"{where}: the values not assigned are {values_text(unassigned)}")
            else:
                faults.append(f"{where}: every value up to the largest kind's is assigned now: "
                              f"drop the sentence")

    page = "docs/architecture.md"
    text = (root / page).read_text()
    m = ROUTINES.search(text)
    if not m:
        faults.append(f"{page}: no sentence \"K kinds x H shaders = R element routines per "
                      f"instance, T in all\"")
    else:
        k, h, r, t = (int(g) for g in m.groups())
        routines = count * shader_count
        want = (count, shader_count, routines, routines * instance_count)
        if (k, h, r, t) != want:
            faults.append(f"{page}:{line_of(text, m.start())}: write \"{want[0]} kinds x "
                          f"{want[1]} shaders = {want[2]} element routines per instance, "
                          f"{want[3]} in all\"")

    page = "include/pexal/pexal.h"
    text = (root / page).read_text()
    m = MESH_TYPE.search(text)
    listed = re.findall(r"(\d+) ([A-Za-z0-9]+)", m.group(1)) if m else []
    if [(n, int(v)) for v, n in listed] != [(n, v) for n, v, _ in kinds]:
        want = ", ".join(f"{v} {n}" for n, v, _ in kinds)
        faults.append(f"{page}: the comment of mesh_type must begin \"{want};\"")
    m = CONNECTIVITY.search(text)
    nodes = [int(v) for v in re.findall(r"\d+", m.group(1))] if m else []
    if nodes != [k for _, _, k in kinds]:
        want = ", ".join(str(k) for _, _, k in kinds)
        faults.append(f"{page}: the comment of connectivity must give the nodes per element "
                      f"({want})")
    return faults


def main(argv):
    if len(argv) != 2:
        print(__doc__)
        return 2
    try:
        faults = check(pathlib.Path(argv[1]).resolve())
    except (OSError, ValueError) as e:
        print(f"check_kind_statements: {e}")
        return 2
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
