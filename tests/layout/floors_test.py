#!/usr/bin/env python3
"""The client's folders are floors: a folder includes only from itself and the folders
below it. Prints every include that runs up or sideways and fails if there is one."""
import pathlib
import re
import sys

# From the top down; folders on one line are one floor and do not include each other.
FLOORS = [["app"], ["login", "lobby", "room"], ["ui"], ["lists"], ["net"], ["session"],
          ["platform"]]
RANK = {folder: len(FLOORS) - i for i, floor in enumerate(FLOORS) for folder in floor}
INCLUDE = re.compile(r'^\s*#\s*include\s+"(\w+)/')


def main(root):
    bad = []
    for folder in RANK:
        for path in sorted((root / folder).glob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
                m = INCLUDE.match(line)
                if not m or m.group(1) not in RANK or m.group(1) == folder:
                    continue
                if RANK[m.group(1)] >= RANK[folder]:
                    bad.append(f"{path.relative_to(root)}:{number}: {line.strip()}")
    for b in bad:
        print(b)
    print(f"{len(bad)} includes run up or sideways")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()))
