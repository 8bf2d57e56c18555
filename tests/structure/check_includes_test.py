#!/usr/bin/env python3
"""The include-order check on small trees: a clean tree passes, and each
planted fault (an upward include, a list that misses or overstates a use, a
folder outside the module list) fails with a finding that says what to change.

Usage: check_includes_test.py PATH/TO/check-includes.py
"""
import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = None

# A three-folder tree: base <- mid <- top, each using the one below.
CLEAN_CMAKE = """\
set(PEXAL_MODULES base mid top)
set(PEXAL_DEPS_base "")
set(PEXAL_DEPS_mid base)
set(PEXAL_DEPS_top mid base)
"""
CLEAN_FILES = {
    "src/base/a.h": "#pragma once\n#include <vector>\n#include \"base/b.h\"\n",
    "src/base/b.h": "#pragma once\n#include \"pexal/pexal.h\"\n",
    "src/mid/m.cpp": "#include \"mid/m.h\"\n#include \"base/a.h\"\n",
    "src/mid/m.h": "#pragma once\n",
    "src/top/t.cpp": "#include \"mid/m.h\"\n",
    "src/top/sub/u.cpp": "#include <base/a.h>\n",
}


def run_checker(cmake, files):
    with tempfile.TemporaryDirectory() as root:
        with open(os.path.join(root, "CMakeLists.txt"), "w") as f:
            f.write(cmake)
        for rel, text in files.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        p = subprocess.run([sys.executable, CHECKER, "--root", root], capture_output=True,
                           text=True)
        return p.returncode, p.stdout + p.stderr


def with_file(rel, text):
    files = dict(CLEAN_FILES)
    files[rel] = text
    return files


class IncludeCheck(unittest.TestCase):
    def test_clean_tree_passes(self):
        code, out = run_checker(CLEAN_CMAKE, CLEAN_FILES)
        self.assertEqual(code, 0, out)

    def test_planted_faults_fail_with_the_fix(self):
        # (what is planted, CMakeLists.txt, files, texts the findings must hold)
        cases = [
            ("upward include", CLEAN_CMAKE,
             with_file("src/mid/m.h", "#pragma once\n\n#include \"top/t.h\"\n"),
             ["src/mid/m.h:3: mid includes top/, which comes after mid in PEXAL_MODULES"]),
            ("upward include in a subfolder", CLEAN_CMAKE,
             with_file("src/base/deep/x.cpp", "  #  include <mid/m.h>\n"),
             ["src/base/deep/x.cpp:1: base includes mid/, which comes after base"]),
            ("lower folder not listed", CLEAN_CMAKE.replace("set(PEXAL_DEPS_top mid base)",
                                                            "set(PEXAL_DEPS_top mid)"),
             CLEAN_FILES,
             ["src/top/sub/u.cpp:1: top includes base/, which PEXAL_DEPS_top does not list: "
              "add base to it", "set(PEXAL_DEPS_top mid base)"]),
            ("listed folder unused", CLEAN_CMAKE,
             with_file("src/mid/m.cpp", "#include \"mid/m.h\"\n"),
             ["PEXAL_DEPS_mid lists base, but no file in src/mid/ includes base/: remove it",
              "set(PEXAL_DEPS_mid \"\")"]),
            ("list names a later folder",
             CLEAN_CMAKE.replace("set(PEXAL_DEPS_mid base)", "set(PEXAL_DEPS_mid top base)"),
             CLEAN_FILES,
             ["PEXAL_DEPS_mid lists top, which does not come before mid in PEXAL_MODULES"]),
            ("folder outside the module list", CLEAN_CMAKE,
             with_file("src/stray/s.cpp", "#include \"base/a.h\"\n"),
             ["src/stray/ is not in PEXAL_MODULES"]),
            ("module without a list", CLEAN_CMAKE.replace("set(PEXAL_DEPS_base \"\")\n", ""),
             CLEAN_FILES, ["no set(PEXAL_DEPS_base ...) line"]),
        ]
        for name, cmake, files, expected in cases:
            with self.subTest(name):
                code, out = run_checker(cmake, files)
                self.assertEqual(code, 1, out)
                for text in expected:
                    self.assertIn(text, out)

    def test_missing_module_list_is_an_input_error(self):
        code, out = run_checker("project(x)\n", CLEAN_FILES)
        self.assertEqual(code, 2, out)
        self.assertIn("no set(PEXAL_MODULES ...) line", out)


if __name__ == "__main__":
    CHECKER = os.path.abspath(sys.argv.pop(1))
    unittest.main()
