#!/usr/bin/env python3
"""The rooms' check on small made-up checkouts: what it allows, what it names, and where."""
import importlib.util
import os
import tempfile
import unittest

module_spec = importlib.util.spec_from_file_location(
    "check_rooms", os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-rooms.py")
)
check_rooms = importlib.util.module_from_spec(module_spec)
module_spec.loader.exec_module(check_rooms)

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

# (sentence, the files added, the problems expected as (file:line, words in the line))
MORE_CASES = [
    (
        "an #if on a platform's macro fails, each with its line; the build's own and a header's do not",
        {
            "ui/font.cpp": "#ifdef Q_OS_WIN\n#endif\n#  if defined(__linux__) && 1\n#elif __APPLE__\n"
            "#endif\n#ifndef _WIN32\n#endif\n#if defined(__GLIBC__)\n#endif\n#if __unix__\n#endif\n"
            "#if defined(VANTOREL_MALLOC_TRIM)\n#endif\n#ifdef TIOCOUTQ\n#endif\n"
            "// on Q_OS_WIN, once: #ifdef _WIN32\nint q_os_win;\n",
        },
        [
            ("src/ui/font.cpp:1", "Q_OS_WIN"),
            ("src/ui/font.cpp:3", "__linux__"),
            ("src/ui/font.cpp:4", "#elif on the platform's __APPLE__"),
            ("src/ui/font.cpp:6", "#ifndef on the platform's _WIN32"),
            ("src/ui/font.cpp:8", "__GLIBC__"),
            ("src/ui/font.cpp:10", "__unix__"),
        ],
    ),
    (
        "a platform's #if in a header fails too",
        {"relay/socket.h": "#pragma once\n#if defined(Q_OS_LINUX)\n#endif\n"},
        [("src/relay/socket.h:2", "Q_OS_LINUX")],
    ),
    (
        "two classes that include each other fail, through a class's .cpp file as well",
        {"relay/relay.h": '#include "relay/socket.h"\n', "relay/socketread.cpp": '#include "relay/relay.h"\n'},
        [
            ("src/relay/relay.h:1", "class `relay/relay` includes class `relay/socket`"),
            ("src/relay/socketread.cpp:1", "class `relay/socket` includes class `relay/relay`"),
        ],
    ),
    (
        "a circle through three classes fails at each of its includes",
        {
            "relay/a.h": '#include "relay/b.h"\n',
            "relay/b.h": '#include "relay/c.h"\n',
            "relay/c.cpp": '#include "relay/a.h"\n',
            "relay/c.h": "#pragma once\n",
        },
        [("src/relay/a.h:1", "`relay/b`"), ("src/relay/b.h:1", "`relay/c`"), ("src/relay/c.cpp:1", "`relay/a`")],
    ),
    (
        "a file belongs to the header with the longest stem its name starts with",
        {
            "relay/socket.h": '#include "relay/socketlayer.h"\n',
            "relay/socketlayer.h": "#pragma once\n",
            "relay/socketlayer.cpp": '#include "relay/socket.h"\n#include "relay/socketlayer.h"\n',
        },
        [
            ("src/relay/socket.h:1", "class `relay/socket` includes class `relay/socketlayer`"),
            ("src/relay/socketlayer.cpp:1", "class `relay/socketlayer` includes class `relay/socket`"),
        ],
    ),
    (
        "a private header with the class's state, which includes the class, is the class's",
        {
            "relay/socket.cpp": '#include "relay/socket.h"\n#include "relay/socketlayer_raw.h"\n',
            "relay/socketlayer_raw.h": '#include "relay/socket.h"\n',
        },
        [],
    ),
    (
        "a header named otherwise in the same place is a class of its own",
        {
            "relay/socket.cpp": '#include "relay/socket.h"\n#include "relay/layer.h"\n',
            "relay/layer.h": '#include "relay/socket.h"\n',
        },
        [("src/relay/layer.h:1", "`relay/socket`"), ("src/relay/socket.cpp:2", "`relay/layer`")],
    ),
    (
        "one build's implementation (name_linux.cpp) is a class of its own, and may use its users",
        {
            "relay/pump.h": '#include "relay/route.h"\n',
            "relay/route.h": "#pragma once\n",
            "relay/route_linux.cpp": '#include "relay/pump.h"\n#include "relay/route.h"\n',
        },
        [],
    ),
    (
        "a class's own .cpp file may not",
        {
            "relay/pump.h": '#include "relay/route.h"\n',
            "relay/route.h": "#pragma once\n",
            "relay/routelinux.cpp": '#include "relay/pump.h"\n',
        },
        [("src/relay/pump.h:1", "`relay/route`"), ("src/relay/routelinux.cpp:1", "`relay/pump`")],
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

    def test_platforms_and_circles(self):
        for sentence, added, expected in MORE_CASES:
            with self.subTest(sentence), tempfile.TemporaryDirectory() as root:
                files = dict(BASE)
                files.update(added)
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
