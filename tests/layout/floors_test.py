#!/usr/bin/env python3
"""The client's and the server's folders are floors: a folder includes only from itself and
the folders below it on its own side; protocol/, which both sides share, lies below both and
includes from neither. No files include each other in a circle, and no units do either (a
header and its source are one unit: a.cpp including b.h while b.h includes a.h is a circle).
Prints every include that runs up or sideways and every circle, and fails if there is one."""
import pathlib
import re
import sys

# Each side from the top down; folders on one line are one floor and do not include each
# other. The last floor of each side is the shared one.
SHARED = ["protocol"]
CLIENT = [["app"], ["login", "lobby", "room"], ["ui"], ["lists"], ["net"], ["session"],
          ["platform"], SHARED]
SERVER = [["server"], ["server/cluster", "server/web"], ["server/chat"], ["server/wire"],
          ["server/store"], ["server/base"], SHARED]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([\w/]+)\.h"')


def below(side):
    """Each folder of the side and the folders it may include from."""
    allowed = {}
    for i, floor in enumerate(side):
        lower = {folder for f in side[i + 1:] for folder in f}
        for folder in floor:
            allowed[folder] = lower | {folder}
    return allowed


ALLOWED = {**below(SERVER), **below(CLIENT)}


def sources(root):
    """Every header and source of the folders above, by path from the root."""
    for folder in ALLOWED:
        for path in sorted((root / folder).glob("*")):
            if path.suffix in (".h", ".cpp"):
                yield path.relative_to(root).as_posix()


def includes(root, path):
    """(line number, line, included header's path) for each of our own headers."""
    text = (root / path).read_text(encoding="utf-8")
    for number, line in enumerate(text.splitlines(), 1):
        m = INCLUDE.match(line)
        if m:
            yield number, line.strip(), m.group(1) + ".h"


def folder_of(path):
    return path.rsplit("/", 1)[0] if "/" in path else ""


def wrong_way(root, files):
    bad = []
    for path in files:
        folder = folder_of(path)
        for number, line, header in includes(root, path):
            target = folder_of(header)
            if target in ALLOWED:
                if target not in ALLOWED[folder]:
                    bad.append(f"{path}:{number}: {line}")
            elif target.split("/")[0] in ALLOWED:
                bad.append(f"{path}:{number}: {line} (a folder without a floor)")
    return bad


def unplaced(root):
    """Folders of the server that hold code but no floor: their includes would go unchecked."""
    found = []
    for d in sorted(p for p in (root / "server").rglob("*") if p.is_dir()):
        folder = d.relative_to(root).as_posix()
        if folder not in ALLOWED and any(f.suffix in (".h", ".cpp") for f in d.iterdir()):
            found.append(f"{folder}/: a folder without a floor")
    return found


def file_graph(root, files):
    """Each file and the files of ours it includes."""
    return {path: sorted({h for _, _, h in includes(root, path) if (root / h).is_file()})
            for path in files}


def unit_graph(graph):
    """Each unit (a path without its suffix) and the other units its files include."""
    unit = lambda path: path.rsplit(".", 1)[0]
    units = {}
    for path, targets in graph.items():
        units.setdefault(unit(path), set()).update(unit(t) for t in targets)
    return {u: sorted(t - {u}) for u, t in units.items()}


def circles(graph):
    """Every set of nodes that include each other, directly or through others, as one path
    round the circle."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(graph.get(start, [])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, edges = work[-1]
            advanced = False
            for nxt in edges:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter
                    counter += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(graph.get(nxt, []))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1 or node in graph.get(node, []):
                    found.append(cycle_through(graph, set(component)))
    return found


def cycle_through(graph, component):
    """One path round the circle, from its first file back to it."""
    first = min(component)
    parent, queue = {first: None}, [first]
    while queue:
        node = queue.pop(0)
        for nxt in graph.get(node, []):
            if nxt == first:
                path = [node]
                while parent[path[-1]] is not None:
                    path.append(parent[path[-1]])
                return " -> ".join(list(reversed(path)) + [first])
            if nxt in component and nxt not in parent:
                parent[nxt] = node
                queue.append(nxt)
    return " <-> ".join(sorted(component))


def main(root):
    files = list(sources(root))
    bad = wrong_way(root, files) + unplaced(root)
    graph = file_graph(root, files)
    loops = circles(graph)
    # A circle of files is one of units too: each is said once.
    loops += [f"{c} (units)" for c in circles(unit_graph(graph))
              if not any(set(c.split(" -> ")) <= {p.rsplit(".", 1)[0] for p in loop.split(" -> ")}
                         for loop in loops)]
    for b in bad:
        print(b)
    print(f"{len(bad)} includes run up or sideways")
    for c in loops:
        print(f"circle: {c}")
    print(f"{len(loops)} circles of includes")
    return 1 if bad or loops else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()))
