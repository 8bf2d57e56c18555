#!/usr/bin/env python3
"""Checks that the code blocks of a documentation page are the code of the
program they come from.

A page marks a block with an HTML comment on the line before its fence:

    <!-- snippet: examples/function_shaders.c checker -->
    ```c
    ...
    ```

and the program marks the same code with two comments of their own lines:

    /* [checker] */
    ...
    /* [end checker] */

Every marked block must equal its region (both with their common
indentation removed), and every region of the named programs must be shown
on the page. Usage: check_snippets.py [--update] ROOT PAGE...; --update
writes the regions into the pages' blocks instead of comparing."""
import pathlib
import re
import sys
import textwrap

MARK = re.compile(r"^<!-- snippet: (\S+) (\S+) -->\s*$")
REGION = re.compile(r"^\s*/\* \[(end )?([A-Za-z0-9_]+)\] \*/\s*$")


def regions(path):
    """Name -> text of the marked regions of one program."""
    found, current, lines = {}, None, []
    for number, line in enumerate(path.read_text().splitlines(), 1):
        m = REGION.match(line)
        if not m:
            if current:
                lines.append(line)
            continue
        end, name = m.group(1), m.group(2)
        if not end:
            if current:
                raise SystemExit(f"{path}:{number}: region {name} opens inside {current}")
            if name in found:
                raise SystemExit(f"{path}:{number}: region {name} marked twice")
            current, lines = name, []
        else:
            if name != current:
                raise SystemExit(f"{path}:{number}: end of {name} outside its region")
            found[name] = textwrap.dedent("\n".join(lines)).strip("\n")
            current = None
    if current:
        raise SystemExit(f"{path}: region {current} never ends")
    return found


def blocks(page):
    """(program, region, text, line) of every marked block of a page."""
    lines = page.read_text().splitlines()
    out = []
    i = 0
    while i < len(lines):
        m = MARK.match(lines[i])
        if not m:
            i += 1
            continue
        if i + 1 >= len(lines) or not lines[i + 1].startswith("```"):
            raise SystemExit(f"{page}:{i + 1}: a snippet mark must be followed by a code fence")
        j = i + 2
        while j < len(lines) and not lines[j].startswith("```"):
            j += 1
        if j == len(lines):
            raise SystemExit(f"{page}:{i + 2}: code fence never closes")
        text = textwrap.dedent("\n".join(lines[i + 2 : j])).strip("\n")
        out.append((m.group(1), m.group(2), text, i + 1))
        i = j + 1
    return out


def update(page, root):
    """Rewrites every marked block of a page with its region."""
    lines = page.read_text().splitlines()
    cache = {}
    for program, region, _, line in reversed(blocks(page)):
        if program not in cache:
            cache[program] = regions(root / program)
        j = line + 1
        while not lines[j].startswith("```"):
            j += 1
        if region not in cache[program]:
            raise SystemExit(f"{page}:{line}: {program} has no region {region}")
        lines[line + 1 : j] = cache[program][region].splitlines()
    page.write_text("\n".join(lines) + "\n")


def main(argv):
    fix = len(argv) > 1 and argv[1] == "--update"
    if fix:
        argv = argv[:1] + argv[2:]
    if len(argv) < 3:
        raise SystemExit(__doc__)
    root = pathlib.Path(argv[1])
    if fix:
        for name in argv[2:]:
            update(root / name, root)
        return 0
    failures = []
    for name in argv[2:]:
        page = root / name
        marked = blocks(page)
        if not marked:
            failures.append(f"{name}: no marked code block")
        programs = {}
        shown = set()
        for program, region, text, line in marked:
            if program not in programs:
                programs[program] = regions(root / program)
            code = programs[program].get(region)
            if code is None:
                failures.append(f"{name}:{line}: {program} has no region {region}")
            elif code != text:
                failures.append(f"{name}:{line}: the block differs from {program} region {region}")
            shown.add((program, region))
        for program, found in programs.items():
            for region in found:
                if (program, region) not in shown:
                    failures.append(f"{name}: {program} region {region} is not on the page")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
