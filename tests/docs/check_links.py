#!/usr/bin/env python3
"""Checks the links of the documentation: every relative link of the README,
of the pages under docs/ and of the example READMEs names a file of the
repository (and, for a page, one of its headings when it names an anchor),
and the README links every page under docs/. Usage: check_links.py ROOT"""
import pathlib
import re
import sys

LINK = re.compile(r"\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#+ (.*)$")


def anchors(page):
    """The anchors a renderer makes of a page's headings: lower case,
    punctuation dropped, blanks turned into hyphens."""
    out = set()
    for line in page.read_text().splitlines():
        m = HEADING.match(line)
        if m:
            text = re.sub(r"[^\w\- ]", "", m.group(1).strip().lower())
            out.add(text.replace(" ", "-"))
    return out


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    pages = sorted(root.glob("docs/*.md"))
    sources = [root / "README.md", *pages, *sorted(root.glob("examples/**/README.md"))]
    faults = []
    for source in sources:
        in_code = False
        for number, line in enumerate(source.read_text().splitlines(), 1):
            if line.startswith("```"):
                in_code = not in_code
            if in_code or line.startswith("    "):
                continue
            for link in LINK.findall(line):
                if re.match(r"[a-z]+:", link):
                    continue
                path, _, anchor = link.partition("#")
                target = (source.parent / path).resolve() if path else source
                where = f"{source.relative_to(root)}:{number}: {link}"
                if not target.exists():
                    faults.append(f"{where}: no such file")
                elif root not in target.parents and target != root:
                    faults.append(f"{where}: outside the repository")
                elif anchor and target.suffix == ".md" and anchor not in anchors(target):
                    faults.append(f"{where}: no heading of that anchor")
    readme = (root / "README.md").read_text()
    for page in pages:
        if f"(docs/{page.name}" not in readme:
            faults.append(f"README.md links no docs/{page.name}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
