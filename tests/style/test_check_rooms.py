#!/usr/bin/env python3
"""The rooms' check on small made-up checkouts: what it allows, what it names, and where."""
import importlib.util
import os
import tempfile
import unittest

spec = importlib.util.spec_from_file_location(
    "check_rooms", os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-rooms.py")
)
check_rooms = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check_rooms)

TABLE = """# Rooms

<!-- rooms: test -->
| Room | May include |
|---|---|
| `main.cpp` | `window` |
| `window` | `relay`, `panes` |
| `panes` | `ui` |
| `panes/store` | |
| `panes/view` | `panes/store` |
| `ui` | |
| `relay` | |
| `text` | |
| every room | `text` |
<!-- end of rooms -->
"""


def make_checkout(root, files, table=TABLE):
    os.makedirs(os.path.join(root, "docs"))
    with open(os.path.join(root, "docs", "architecture.md"), "w", encoding="utf-8") as doc:
        doc.write(table)
    for path, text in files.items():
        full = os.path.join(root, "src", path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as source:
            source.write(text)


# Files every case has, so that every include below names a file that is there.
BASE = {
    "main.cpp": '#include "window/form1.h"\n#include <QApplication>\n',
    "window/form1.h": "#pragma once\n",
    "relay/relay.h": "#pragma once\n",
    "relay/socket.h": "#pragma once\n",
    "panes/trafficpane.h": "#pragma once\n",
    "panes/store/panestore.h": "#pragma once\n",
    "panes/storefront.h": "#pragma once\n",
    "panes/view/painter.h": "#pragma once\n",
    "ui/seam.h": "#pragma once\n",
    "text/leadingnumber.h": "#pragma once\n",
}

# (sentence, the file added, its text, the problems expected as (file:line, words in the line))
CASES = [
    ("a window file may include the relay", "window/form1.cpp", '#include "relay/relay.h"\n', []),
    ("every room may include text", "relay/relay.cpp", '\n#include "text/leadingnumber.h"\n', []),
    ("a room may include its own files", "relay/relay.cpp", '#include "relay/socket.h"\n#include "socket.h"\n', []),
    ("Qt and system headers are not rooms", "relay/relay.cpp", "#include <QObject>\n#include <sys/socket.h>\n", []),
    (
        "the relay may not include the window",
        "relay/relay.cpp",
        '#include <QObject>\n#include "relay/socket.h"\n#include "window/form1.h"\n',
        [("src/relay/relay.cpp:3", "`relay` may not include \"window/form1.h\"")],
    ),
    (
        "an include written relative to the file is judged by the file it reaches",
        "relay/relay.cpp",
        '#include "../ui/seam.h"\n',
        [("src/relay/relay.cpp:1", "(room `ui`)")],
    ),
    (
        "an include with spaces after the hash is still an include",
        "ui/seam.cpp",
        '#  include "panes/trafficpane.h"\n',
        [("src/ui/seam.cpp:1", "`ui` may not include")],
    ),
    ("naming a room allows its sub-rooms", "window/form1.cpp", '#include "panes/store/panestore.h"\n', []),
    ("a sub-room may include what its row names", "panes/view/painter.cpp", '#include "panes/store/panestore.h"\n', []),
    (
        "a sub-room has its own row, not its room's",
        "panes/store/panestore.cpp",
        '#include "ui/seam.h"\n',
        [("src/panes/store/panestore.cpp:1", "room `panes/store` may not include")],
    ),
    (
        "a sub-room matches whole path parts: storefront.h is in panes, not panes/store",
        "panes/view/painter.cpp",
        '#include "panes/storefront.h"\n',
        [("src/panes/view/painter.cpp:1", "(room `panes`)")],
    ),
    (
        "a sub-room may not include its room's other files unless its row says so",
        "panes/store/panestore.cpp",
        '#include "panes/view/painter.h"\n',
        [("src/panes/store/panestore.cpp:1", "(room `panes/view`)")],
    ),
    (
        "a file in no room of the table fails",
        "bits/helper.cpp",
        "int x;\n",
        [("src/bits/helper.cpp:1", "no row of the rooms' table holds this file")],
    ),
    (
        "an include into no room of the table fails",
        "window/form1.cpp",
        '#include "bits/helper.h"\n',
        [
            ("src/bits/helper.h:1", "no row of the rooms' table holds this file"),
            ("src/window/form1.cpp:1", '"bits/helper.h" is in no room'),
        ],
    ),
    (
        "every wrong include is named, each with its line",
        "ui/seam.cpp",
        '#include "relay/relay.h"\n#include "text/leadingnumber.h"\n#include "window/form1.h"\n',
        [("src/ui/seam.cpp:1", "\"relay/relay.h\""), ("src/ui/seam.cpp:3", "\"window/form1.h\"")],
    ),
]


class CheckRooms(unittest.TestCase):
    def test_cases(self):
        for sentence, path, text, expected in CASES:
            with self.subTest(sentence), tempfile.TemporaryDirectory() as root:
                files = dict(BASE)
                files[path] = text
                if "bits/helper.h" in text:
                    files["bits/helper.h"] = "#pragma once\n"
                make_checkout(root, files)
                problems = check_rooms.check(root)
                self.assertEqual(len(problems), len(expected), problems)
                for problem, (place, words) in zip(problems, expected):
                    self.assertTrue(problem.startswith(place + ":"), problem)
                    self.assertIn(words, problem)

    def test_table_faults(self):
        faults = [
            ("no table at all", "# Rooms\n"),
            ("a table without its end", "<!-- rooms: x -->\n| `relay` | |\n"),
            ("a room with two rows", "<!-- rooms: x -->\n| `relay` | |\n| `relay` | `ui` |\n<!-- end of rooms -->\n"),
            ("a row of three cells", "<!-- rooms: x -->\n| `relay` | | x |\n<!-- end of rooms -->\n"),
        ]
        for sentence, table in faults:
            with self.subTest(sentence), tempfile.TemporaryDirectory() as root:
                make_checkout(root, {"relay/relay.h": "#pragma once\n"}, table)
                with self.assertRaises(check_rooms.TableError):
                    check_rooms.check(root)


if __name__ == "__main__":
    unittest.main()
