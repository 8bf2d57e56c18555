#!/usr/bin/env python3
"""The kind statement check on copies of the repository's files: the files as
they are pass; a kind added to the list (a 7-node triangle with the value 3)
fails every statement it makes untrue, one of the value 8 the sentence on
the values not assigned, and so does a table row or a comment that leaves a
kind out. Usage: check_kind_statements_test.py CHECK ROOT"""
import pathlib
import shutil
import subprocess
import sys
import tempfile

FILES = ["src/core/enums.h", "src/raster/raster_instances.h", "README.md", "docs/safety.md",
         "docs/elements.md", "docs/architecture.md", "include/pexal/pexal.h"]

TRI6 = "X(Tri6, 2, 6, Newton, __VA_ARGS__)"


def add_kind(tree, value=3):
    enums = tree / "src/core/enums.h"
    text = enums.read_text()
    line = next(l for l in text.splitlines() if TRI6 in l)
    new = line.replace(TRI6, f"X(Tri7, {value}, 7, Newton, __VA_ARGS__)")
    enums.write_text(text.replace(line, line + "\n" + new))


def drop_row(tree):
    page = tree / "docs/elements.md"
    page.write_text("\n".join(l for l in page.read_text().splitlines()
                              if not l.startswith("| 6 | Quad9 |")) + "\n")


def drop_from_header(tree):
    header = tree / "include/pexal/pexal.h"
    header.write_text(header.read_text().replace(", 6 Quad9;", ";"))


# (title, change, expected exit status, files the findings must name)
CASES = [
    ("the repository's files", None, 0, []),
    ("a seventh kind", add_kind, 1,
     ["README.md", "docs/safety.md", "docs/elements.md:", "drop the sentence",
      "node-order table", "docs/architecture.md:", "element routines per instance",
      "mesh_type", "connectivity"]),
    ("a seventh kind of the value 8", lambda tree: add_kind(tree, 8), 1,
     ["the values not assigned are 3 and 7"]),
    ("a table row left out", drop_row, 1, ["node-order table"]),
    ("a kind left out of the mesh_type comment", drop_from_header, 1, ["mesh_type"]),
]


def main(argv):
    check, root = argv[1], pathlib.Path(argv[2])
    failed = 0
    for title, change, expected, named in CASES:
        with tempfile.TemporaryDirectory() as tmp:
            tree = pathlib.Path(tmp)
            for name in FILES:
                (tree / name).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy(root / name, tree / name)
            if change:
                change(tree)
            run = subprocess.run([sys.executable, check, str(tree)], capture_output=True,
                                 text=True)
            missing = [n for n in named if n not in run.stdout]
            if run.returncode != expected or missing:
                failed += 1
                print(f"{title}: exit {run.returncode} (want {expected}), "
                      f"findings naming none of {missing}:\n{run.stdout}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
