#!/usr/bin/env python3
"""Checks that includes run down the floors of the source tree.

src/core is the floor of everything, src/platform stands on it, src/app on
both. Inside src/app the folders stand in floors of their own: shared value
types (model), then what every window uses (foundation, look), then the
subsystems, then the windows on top (settings, guides, shell and the process
entries). A file may include its own floor and the floors below it, never one
above. A folder that is not listed here fails the check until it is given a
floor, so a new subsystem is placed on purpose.

Usage: include_floors.py <source root>   (the folder that holds src/)
"""

import pathlib
import re
import sys

APP_FLOORS = {
    "model": 0,
    "foundation": 1,
    "look": 1,
    **{name: 2 for name in (
        "providers", "orb", "history", "canvas", "voice", "actions", "meetings",
        "search", "quick", "automation", "avatar", "skills")},
    **{name: 3 for name in ("settings", "guides", "shell")},
}
# Files directly in src/app (main.cpp, launcher_main.cpp) are process entries.
ENTRY_FLOOR = 3
TREE_FLOORS = {"core": 0, "platform": 1, "app": 2}

INCLUDE = re.compile(r'^\s*#\s*include\s+"((core|platform|app)/[^"]+)"')


def app_floor(parts):
    """Floor of a path inside src/app given as its parts after "app"."""
    if len(parts) == 1:
        return ENTRY_FLOOR, "(entry)"
    folder = parts[0]
    return APP_FLOORS.get(folder), folder


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    src = pathlib.Path(sys.argv[1]) / "src"
    problems = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        rel = path.relative_to(src).parts
        tree = rel[0]
        if tree not in TREE_FLOORS:
            continue
        if tree == "app":
            floor, folder = app_floor(rel[1:])
            if floor is None:
                problems.append(f"src/{'/'.join(rel)}: the folder app/{folder} has no floor in {sys.argv[0]}")
                continue
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1).split("/")
            where = f"src/{'/'.join(rel)}:{number}: {match.group(1)}"
            if TREE_FLOORS[target[0]] > TREE_FLOORS[tree]:
                problems.append(f"{where}: src/{tree} may not include src/{target[0]}")
                continue
            if tree != "app" or target[0] != "app":
                continue
            target_floor, target_folder = app_floor(target[1:])
            if target_floor is None:
                problems.append(f"{where}: the folder app/{target_folder} has no floor")
            elif target_floor > floor:
                problems.append(f"{where}: app/{folder} (floor {floor}) includes app/{target_folder} (floor {target_floor})")
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) run up a floor")
        return 1
    print("every include runs down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
