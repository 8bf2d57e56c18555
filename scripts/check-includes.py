#!/usr/bin/env python3
"""Checks the include order of the source folders.

CMakeLists.txt declares the folders of src/ in PEXAL_MODULES, lowest first,
and for each folder F the folders it uses in PEXAL_DEPS_F. This check holds
the code and the lists to each other:

  * every `#include "G/..."` (or <G/...>) in src/F/ names a folder G listed
    in PEXAL_DEPS_F, and G stands before F in PEXAL_MODULES (a folder never
    includes a header of a folder above it);
  * PEXAL_DEPS_F lists only folders that some file of src/F/ includes, and
    only folders before F;
  * every folder of src/ is in PEXAL_MODULES.

The build links a folder with its dependencies and theirs, so a list names
only what the folder includes itself. On failure every finding names the
file and line or the list to change, and the corrected lists are printed.

Usage: check-includes.py [--root DIR]   (default: the repository)
Exit status 0 when everything holds, 1 on findings, 2 on unreadable input.
"""
import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".inc", ".cpp", ".cc", ".c")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*[<"]([A-Za-z0-9_]+)/[^">]*[">]')
SET_RE = re.compile(r"^\s*set\s*\(\s*(PEXAL_MODULES|PEXAL_DEPS_([A-Za-z0-9_]+))\b([^)]*)\)",
                    re.MULTILINE)


def parse_lists(cmake_path):
    """Returns (modules, deps): the module order and each declared list."""
    with open(cmake_path, encoding="utf-8") as f:
        text = f.read()
    modules = None
    deps = {}
    for m in SET_RE.finditer(text):
        words = [w for w in m.group(3).replace('"', " ").split() if w]
        if m.group(1) == "PEXAL_MODULES":
            modules = words
        else:
            deps[m.group(2)] = words
    if modules is None:
        raise ValueError(f"{cmake_path}: no set(PEXAL_MODULES ...) line")
    return modules, deps


def scan_includes(src_dir, folders):
    """Yields (folder, path, line number, included folder) for every include
    of one source folder by a file of another."""
    for folder in sorted(folders):
        top = os.path.join(src_dir, folder)
        for dirpath, dirnames, filenames in os.walk(top):
            dirnames.sort()
            for name in sorted(filenames):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE_RE.match(line)
                        if m and m.group(1) in folders and m.group(1) != folder:
                            yield folder, path, number, m.group(1)


def deps_line(module, used, order):
    """The set(PEXAL_DEPS_...) line that lists exactly `used`, nearest first."""
    names = sorted(used, key=order.get, reverse=True)
    listed = " ".join(names) if names else '""'
    return f"set(PEXAL_DEPS_{module} {listed})"


def check(root):
    cmake_path = os.path.join(root, "CMakeLists.txt")
    src_dir = os.path.join(root, "src")
    modules, deps = parse_lists(cmake_path)
    order = {name: i for i, name in enumerate(modules)}
    on_disk = {d for d in os.listdir(src_dir) if os.path.isdir(os.path.join(src_dir, d))}
    findings = []

    for folder in sorted(on_disk - set(modules)):
        findings.append(f"src/{folder}/ is not in PEXAL_MODULES: add it to the list in "
                        f"CMakeLists.txt after every folder it includes")
    for name in modules:
        if name not in deps:
            findings.append(f"PEXAL_MODULES names {name} but CMakeLists.txt has no "
                            f"set(PEXAL_DEPS_{name} ...) line")

    folders = on_disk | set(modules)
    used = {name: set() for name in folders}
    for folder, path, number, target in scan_includes(src_dir, folders):
        used[folder].add(target)
        where = f"{os.path.relpath(path, root)}:{number}"
        if folder not in order or target not in order:
            continue  # reported above as a folder missing from PEXAL_MODULES
        if order[target] > order[folder]:
            findings.append(f"{where}: {folder} includes {target}/, which comes after {folder} "
                            f"in PEXAL_MODULES: a folder may use only the folders before it "
                            f"(move the shared part down, or include it from {target}/)")
        elif target not in deps.get(folder, []):
            findings.append(f"{where}: {folder} includes {target}/, which PEXAL_DEPS_{folder} "
                            f"does not list: add {target} to it")

    for name in modules:
        for dep in deps.get(name, []):
            if dep not in order:
                findings.append(f"PEXAL_DEPS_{name} lists {dep}, which is not in PEXAL_MODULES")
            elif order[dep] >= order[name]:
                findings.append(f"PEXAL_DEPS_{name} lists {dep}, which does not come before "
                                f"{name} in PEXAL_MODULES")
            elif dep not in used[name]:
                findings.append(f"PEXAL_DEPS_{name} lists {dep}, but no file in src/{name}/ "
                                f"includes {dep}/: remove it")
    return modules, deps, used, order, findings


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                        help="tree holding CMakeLists.txt and src/")
    args = parser.parse_args(argv)
    try:
        modules, deps, used, order, findings = check(args.root)
    except (OSError, ValueError) as e:
        print(f"check-includes: {e}", file=sys.stderr)
        return 2
    if not findings:
        print(f"check-includes: {len(modules)} folders follow PEXAL_MODULES and their "
              f"PEXAL_DEPS lists")
        return 0
    for line in findings:
        print(line, file=sys.stderr)
    fixes = []
    for name in modules:
        wanted = {d for d in used.get(name, set()) if d in order and order[d] < order[name]}
        if set(deps.get(name, [])) != wanted or name not in deps:
            fixes.append(deps_line(name, wanted, order))
    if fixes:
        print("The lists that match the includes (includes of later folders left out):",
              file=sys.stderr)
        for line in fixes:
            print("  " + line, file=sys.stderr)
    print(f"check-includes: {len(findings)} finding(s)", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
