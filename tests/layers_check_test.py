#!/usr/bin/env python3
"""The layer check on small source trees: each fault it must find, and none
in a tree that keeps to the order."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import layers_check  # noqa: E402

README = """# x

## Layout

The layers run one way:

    front -> store -> screen -> common <- tty      (src/main.cpp above all)

## Next
"""

# A tree that keeps to the order: one way within a layer and down the layers.
CLEAN = {
    "src/main.cpp": '#include "front/entry.h"\n#include "tty/term.h"\n',
    "src/front/entry.h": "#pragma once\n",
    "src/front/entry.cpp": '#include "front/entry.h"\n#include "front/batch.h"\n#include "common/text.h"\n',
    "src/front/batch.h": '#pragma once\n#include "store/units.h"\n',
    "src/front/batch.cpp": '#include "front/batch.h"\n#include <string>\n',
    "src/store/units.h": '#pragma once\n#include "screen/box.h"\n',
    "src/store/units.cpp": '#include "store/units.h"\n#include "tools/builder.h"\n',
    "src/screen/box.h": '#pragma once\n#include "common/text.h"\n',
    "src/common/text.h": "#pragma once\n",
    "src/common/text.cpp": '#include "common/text.h"\n',
    "src/tty/term.h": '#pragma once\n#include "common/text.h"\n',
    "src/tty/term.cpp": '#include "tty/term.h"\n',
    # Tests and their machinery may reach anywhere.
    "src/common/text_test.cpp": '#include "front/entry.h"\n',
    "src/common/text_testing.h": '#include "store/units.h"\n',
    "CMakeLists.txt": "zk_subsystem(zk_common src/common)\n"
    "zk_subsystem(zk_tty src/tty zk_common PkgConfig::NCURSESW)\n"
    "zk_subsystem(zk_screen src/screen zk_common)\n"
    "zk_subsystem(zk_store src/store zk_screen)\n"
    "zk_subsystem(zk_front src/front zk_store nlohmann_json::nlohmann_json)\n",
}


def faults_of(changes):
    """The check's faults for CLEAN with `changes` (path -> text, None removes)."""
    files = dict(CLEAN, **{"README.md": README})
    for path, text in changes.items():
        if text is None:
            files.pop(path, None)
        else:
            files[path] = text
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        return layers_check.check(root)


class LayersCheck(unittest.TestCase):
    def test_a_tree_that_keeps_the_order_passes(self):
        self.assertEqual(faults_of({}), [])

    def test_faults_are_found_and_named(self):
        cases = [
            # Two modules, each including the other's header from its source.
            ("circle of two",
             {"src/front/batch.cpp": '#include "front/batch.h"\n#include "front/entry.h"\n'},
             ["include circle among front/batch, front/entry:",
              "src/front/batch.cpp:2 includes front/entry.h",
              "src/front/entry.cpp:2 includes front/batch.h"]),
            # Three modules, closed by a header.
            ("circle through headers",
             {"src/common/text.h": '#pragma once\n#include "common/a.h"\n',
              "src/common/a.h": '#include "common/b.h"\n',
              "src/common/b.h": "#pragma once\n",
              "src/common/b.cpp": '#include "common/text.h"\n'},
             ["include circle among common/a, common/b, common/text:"]),
            ("lower layer includes a higher one",
             {"src/common/text.cpp": '#include "common/text.h"\n#include "store/units.h"\n'},
             ["src/common/text.cpp:2: common may not include store/units.h (store is not below it)"]),
            ("side branch includes a layer beside it",
             {"src/tty/term.cpp": '#include "tty/term.h"\n  #  include "store/units.h"\n'},
             ["src/tty/term.cpp:2: tty may not include store/units.h"]),
            ("layer below includes the side branch",
             {"src/front/entry.cpp": '#include "tty/term.h"\n'},
             ["src/front/entry.cpp:1: front may not include tty/term.h"]),
            ("folder outside the order",
             {"src/gui/win.cpp": '#include "common/text.h"\n'},
             ["src/gui/win.cpp: folder gui/ is in no layer"]),
            ("library linked against the order",
             {"CMakeLists.txt": CLEAN["CMakeLists.txt"] + "zk_subsystem(zk_common src/common zk_store)\n"},
             ["CMakeLists.txt: zk_common links zk_store against the README's layer order"]),
        ]
        for name, changes, expected in cases:
            with self.subTest(name):
                text = "\n".join(faults_of(changes))
                for part in expected:
                    self.assertIn(part, text)

    def test_the_order_is_read_from_the_readme(self):
        # Turned round, the same tree breaks it everywhere it goes down.
        readme = README.replace("front -> store -> screen -> common", "common -> screen -> store -> front")
        text = "\n".join(faults_of({"README.md": readme}))
        self.assertIn("src/screen/box.h:2: screen may not include common/text.h", text)
        self.assertIn("src/front/batch.h:2: front may not include store/units.h", text)

    def test_a_readme_without_the_order_stops_the_check(self):
        with self.assertRaises(SystemExit) as stop:
            faults_of({"README.md": "# x\n\n## Layout\n\nNo drawing.\n"})
        self.assertIn("no layer order", str(stop.exception.code))


if __name__ == "__main__":
    unittest.main()
