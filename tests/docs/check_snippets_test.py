#!/usr/bin/env python3
"""The snippet check on small trees: a page that shows its program passes;
a changed line, a region left off the page and a block naming a region the
program lacks each fail, and --update mends a changed line. Usage:
check_snippets_test.py CHECK_SNIPPETS"""
import pathlib
import subprocess
import sys
import tempfile

PROGRAM = """int main(void) {
    /* [first] */
    int a = 1;
    /* [end first] */
    /* [second] */
    return a;
    /* [end second] */
}
"""

BLOCK = "<!-- snippet: prog.c {name} -->\n```c\n{text}\n```\n"


def page(blocks):
    return "# Page\n\n" + "\n".join(BLOCK.format(name=n, text=t) for n, t in blocks)


CASES = [
    ("the page shows every region", [("first", "int a = 1;"), ("second", "return a;")], 0),
    ("a changed line", [("first", "int a = 2;"), ("second", "return a;")], 1),
    ("a region left off the page", [("first", "int a = 1;")], 1),
    ("an unknown region", [("first", "int a = 1;"), ("second", "return a;"), ("third", "x")], 1),
]


def main(argv):
    check = argv[1]
    failed = 0
    for title, blocks, expected in CASES:
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp)
            (root / "prog.c").write_text(PROGRAM)
            (root / "page.md").write_text(page(blocks))
            rc = subprocess.run([sys.executable, check, str(root), "page.md"],
                                capture_output=True, text=True).returncode
            if rc != expected:
                print(f"{title}: exit status {rc}, expected {expected}")
                failed = 1
            if title == "a changed line":
                # --update writes the program's code into the page.
                subprocess.run([sys.executable, check, "--update", str(root), "page.md"], check=True)
                rc = subprocess.run([sys.executable, check, str(root), "page.md"],
                                    capture_output=True).returncode
                if rc != 0:
                    print(f"{title}: the check still fails after --update")
                    failed = 1
    return failed


if __name__ == "__main__":
    sys.exit(main(sys.argv))
