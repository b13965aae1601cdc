#!/usr/bin/env python3
"""Fails on an include in src/ that the rooms' table of docs/architecture.md does not allow, on
an #if naming a platform's macro (the build chooses the platform, see docs/architecture.md), and on
an include circle between classes.

The table lies between the comments "<!-- rooms:" and "<!-- end of rooms -->"; each row names a
room (a folder under src/, a sub-folder, or a file at its top) in backticks and the rooms its files
may include. The row "every room" names what every room may include. A file belongs to the row
that is the longest prefix of its path, counted in whole path parts; so does an included file.
Naming a room allows its sub-rooms too, and a room may always include its own files.

A class is a header and the files beside it whose names start with its stem (the longest stem
wins: trafficpane.h, trafficpanegeometry.cpp, trafficpaneheld.cpp); a file no header's stem begins
is a class of its own, and so is one build's implementation (kernelroute_linux.cpp: the stem and
an underscore), which may use what the header's users do not. A private header, one whose name holds an underscore (socketlayer_raw.h),
belongs to a class whose header it includes and whose files include it: it is that class's state.

Usage: check-rooms.py <checkout>   (prints one line per problem, "file:line: ...", exits 1)
"""
import os
import re
import sys

SOURCE_ENDINGS = (".cpp", ".h", ".h.in")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
NAME = re.compile(r"`([^`]+)`")
# The build tells the code its platform through definitions of its own (VANTOREL_*), never these.
PLATFORM_IF = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif)\b.*?(Q_OS_\w*|_WIN32|__linux__|__GLIBC__|__APPLE__|__unix__)")
EVERY_ROOM = "every room"


class TableError(Exception):
    pass


def read_table(doc_path):
    """Returns ({room: set of rooms it may include}, set every room may include)."""
    with open(doc_path, encoding="utf-8") as doc:
        lines = doc.read().splitlines()
    start = next((i for i, line in enumerate(lines) if line.startswith("<!-- rooms:")), None)
    if start is None:
        raise TableError(f"{doc_path}: no rooms' table (a line starting \"<!-- rooms:\")")
    end = next((i for i in range(start, len(lines)) if lines[i].startswith("<!-- end of rooms")), None)
    if end is None:
        raise TableError(f"{doc_path}:{start + 1}: the rooms' table has no \"<!-- end of rooms -->\"")
    rooms = {}
    shared = set()
    for number in range(start + 1, end):
        line = lines[number].strip()
        if not line.startswith("|") or re.fullmatch(r"\|[\s|:-]*\|", line):
            continue
        cells = [cell.strip() for cell in line.strip("|").split("|")]
        if len(cells) != 2:
            raise TableError(f"{doc_path}:{number + 1}: a row needs two cells, room and what it may include")
        room_cell, uses_cell = cells
        uses = set(NAME.findall(uses_cell))
        if room_cell == EVERY_ROOM:
            shared |= uses
            continue
        names = NAME.findall(room_cell)
        if len(names) != 1:
            if room_cell.lower() == "room":
                continue  # the header
            raise TableError(f"{doc_path}:{number + 1}: a row names one room in backticks: {room_cell!r}")
        room = names[0].strip("/")
        if room in rooms:
            raise TableError(f"{doc_path}:{number + 1}: room `{room}` has two rows")
        rooms[room] = uses
    if not rooms:
        raise TableError(f"{doc_path}:{start + 1}: the rooms' table has no rows")
    return rooms, shared


def room_of(path, rooms):
    """The row that is the longest prefix of path (under src/, '/'-separated), or None."""
    parts = path.split("/")
    for length in range(len(parts), 0, -1):
        candidate = "/".join(parts[:length])
        if candidate in rooms:
            return candidate
    return None


def within(room, allowed):
    return room == allowed or room.startswith(allowed + "/")


def included_path(include, including_dir, src):
    """The included file's path under src/, or None for a header from outside (Qt, the system)."""
    beside = os.path.normpath(os.path.join(including_dir, include))
    if os.path.isfile(beside):
        relative = os.path.relpath(beside, src)
        if not relative.startswith(".."):
            return relative.replace(os.sep, "/")
        return None
    normal = os.path.normpath(include).replace(os.sep, "/")
    if normal.startswith(".."):
        return None
    first = normal.split("/")[0]
    if os.path.isfile(os.path.join(src, normal)) or os.path.isdir(os.path.join(src, first)) or os.path.isfile(
        os.path.join(src, normal + ".in")
    ):
        return normal
    return None


def check(checkout):
    """Returns the list of problems, each "file:line: text"."""
    src = os.path.join(checkout, "src")
    rooms, shared = read_table(os.path.join(checkout, "docs", "architecture.md"))
    problems = []
    includes = []  # (file, line, included file), paths under src/
    for folder, subfolders, files in os.walk(src):
        subfolders.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_ENDINGS):
                continue
            full = os.path.join(folder, name)
            path = os.path.relpath(full, src).replace(os.sep, "/")
            shown = "src/" + path
            own = room_of(path[: -len(".in")] if path.endswith(".in") else path, rooms)
            if own is None:
                problems.append(f"{shown}:1: no row of the rooms' table holds this file")
                continue
            allowed = rooms[own] | shared
            with open(full, encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    platform = PLATFORM_IF.match(line)
                    if platform:
                        problems.append(
                            f"{shown}:{number}: #{platform.group(1)} on the platform's {platform.group(2)}: "
                            "the build chooses the platform (a source file, a VANTOREL_* definition)"
                        )
                        continue
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    include = match.group(2)
                    target = included_path(include, folder, src)
                    if target is None:
                        continue
                    includes.append((path, number, target))
                    target_room = room_of(target, rooms)
                    if target_room is None:
                        problems.append(f'{shown}:{number}: "{include}" is in no room of the rooms\' table')
                    elif not (within(target_room, own) or any(within(target_room, a) for a in allowed)):
                        problems.append(
                            f'{shown}:{number}: room `{own}` may not include "{include}" (room `{target_room}`); '
                            f"it may include {', '.join(f'`{a}`' for a in sorted(allowed)) or 'no other room'}"
                        )
    return problems + circles(includes)


def stem(path):
    name = path.rsplit("/", 1)[-1]
    for ending in SOURCE_ENDINGS:
        if name.endswith(ending):
            return name[: -len(ending)]
    return name


def classes_of(paths, includes):
    """{file: its class}, a class named by its folder and stem ("relay/socketcontrol")."""
    headers = {}
    for path in paths:
        if path.endswith((".h", ".h.in")):
            headers.setdefault(os.path.dirname(path), []).append(stem(path))
    owner = {}
    for path in paths:
        folder = os.path.dirname(path)
        own = stem(path)
        # name_linux.cpp: one build's own implementation, not the class's (below).
        stems = [s for s in headers.get(folder, []) if own.startswith(s) and own[len(s) : len(s) + 1] != "_"]
        owner[path] = (folder + "/" if folder else "") + (max(stems, key=len) if stems else own)
    for path in sorted(paths):
        if "_" not in stem(path) or not path.endswith(".h"):
            continue
        reached = {owner[t] for f, _, t in includes if f == path} - {owner[path]}
        reaching = {owner[f] for f, _, t in includes if t == path}
        both = sorted(reached & reaching)
        if both:
            owner[path] = both[0]
    return owner


def circles(includes):
    """One problem per include that is part of a circle between classes."""
    paths = {f for f, _, _ in includes} | {t for _, _, t in includes}
    owner = classes_of(paths, includes)
    edges = {}
    for f, _, t in includes:
        if owner[f] != owner[t]:
            edges.setdefault(owner[f], set()).add(owner[t])

    def reaches(start, goal):
        seen, todo = {start}, [start]
        while todo:
            for nxt in edges.get(todo.pop(), ()):
                if nxt == goal:
                    return True
                if nxt not in seen:
                    seen.add(nxt)
                    todo.append(nxt)
        return False

    problems = []
    for f, number, t in sorted(includes):
        a, b = owner[f], owner[t]
        if a != b and reaches(b, a):
            problems.append(
                f'src/{f}:{number}: "{t}" is in an include circle: class `{a}` includes class `{b}`, '
                f"which includes `{a}` again"
            )
    return problems


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    try:
        problems = check(argv[1])
    except TableError as error:
        print(error)
        return 1
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
