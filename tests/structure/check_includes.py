"""The include order of the code under src/: every #include "..." must go
to its own unit or to a lower layer of the table that holds the file, in
docs/ARCHITECTURE.md (section "Layers and their order": one table for the
system's code, one for the platform's). Every source file must be held by
a table, and the folders, joined by their includes, must have no circle. A
failure names the file, the line and the edge.

    python3 tests/structure/check_includes.py [SOURCE_DIR]
"""

import os
import re
import sys

HEADING = "## Layers and their order"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCES = (".h", ".cpp")


def read_tables(doc_path):
    """The tables under HEADING, each a list of (rank, name, [patterns]) in
    table order; a header row starts a new table. A pattern ending in '/'
    is a folder (every file below it that no other pattern names more
    closely); any other pattern is one file name, '*' standing for any
    characters but '/'."""
    with open(doc_path, encoding="utf-8") as f:
        text = f.read()
    at = text.find(HEADING)
    if at < 0:
        raise SystemExit("%s: no section %r" % (doc_path, HEADING))
    tables = []
    for line in text[at:].splitlines()[1:]:
        if line.startswith("## "):
            break
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) >= 3 and cells[0] == "Rank":
            tables.append([])
            continue
        if len(cells) < 3 or not cells[0].isdigit() or not tables:
            continue
        patterns = re.findall(r"`([^`]+)`", cells[2])
        tables[-1].append((int(cells[0]), cells[1].strip("`"), patterns))
    tables = [t for t in tables if t]
    if not tables:
        raise SystemExit("%s: the layer table is empty" % doc_path)
    return tables


def pattern_matches(pattern, path):
    if pattern.endswith("/"):
        return path.startswith(pattern)
    regex = "^" + "[^/]*".join(re.escape(p) for p in pattern.split("*")) + "$"
    return re.match(regex, path) is not None


def match(units, path):
    """The unit whose pattern names path most closely (a file pattern over
    a folder, a deeper folder over a shallower one) and how closely."""
    best = None
    best_score = -1
    for rank, name, patterns in units:
        for p in patterns:
            if pattern_matches(p, path):
                score = 10000 if not p.endswith("/") else len(p)
                if score > best_score:
                    best, best_score = (rank, name), score
    return best, best_score


def holder(tables, path):
    best, best_depth = None, -1
    for table in tables:
        for _, _, patterns in table:
            for p in patterns:
                if p.endswith("/") and path.startswith(p) and \
                        len(p) > best_depth:
                    best, best_depth = table, len(p)
    if best is None:
        for table in tables:
            if match(table, path)[0] is not None:
                return table
    return best


def source_files(source_dir):
    for dirpath, dirnames, names in os.walk(os.path.join(source_dir, "src")):
        dirnames.sort()
        for name in sorted(names):
            if name.endswith(SOURCES):
                yield os.path.relpath(os.path.join(dirpath, name),
                                      source_dir).replace(os.sep, "/")


def folder_circle(edges):
    """One circle of the folder graph as a list of folders (the first
    again at the end), or None. edges: {folder: {folder: where}}."""
    state = {}
    path = []

    def visit(node):
        state[node] = 1
        path.append(node)
        for nxt in sorted(edges.get(node, {})):
            if state.get(nxt) == 1:
                return path[path.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        path.pop()
        state[node] = 2
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def check(source_dir):
    tables = read_tables(os.path.join(source_dir, "docs", "ARCHITECTURE.md"))
    faults = []
    files = 0
    edges = {}
    for path in source_files(source_dir):
        # The table whose folder holds the file (the deepest such folder);
        # a file no folder holds, by the first table that names it. A file
        # named in another table is only a target there.
        table = holder(tables, path)
        if table is None:
            faults.append("%s: no layer of the tables holds this file" % path)
            continue
        here, _ = match(table, path)
        files += 1
        folder = os.path.dirname(path)
        with open(os.path.join(source_dir, path), encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = "src/" + m.group(1)
                there, _ = match(table, target)
                if there is None:
                    faults.append(
                        "%s:%d: includes %s, which no layer of its table "
                        "holds" % (path, number, m.group(1)))
                    continue
                if there[1] != here[1] and there[0] >= here[0]:
                    faults.append(
                        "%s:%d: %s (layer %d) includes %s of %s (layer %d); "
                        "only lower layers may be included"
                        % (path, number, here[1], here[0], m.group(1),
                           there[1], there[0]))
                target_folder = os.path.dirname(target)
                if target_folder != folder:
                    edges.setdefault(folder, {}).setdefault(
                        target_folder, "%s:%d" % (path, number))
    circle = folder_circle(edges)
    if circle:
        steps = ["%s -> %s (%s)" % (a, b, edges[a][b])
                 for a, b in zip(circle, circle[1:])]
        faults.append("the folders include each other in a circle: " +
                      ", ".join(steps))
    return files, faults


def main():
    source_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..")
    files, faults = check(source_dir)
    for fault in faults:
        print(fault)
    if files == 0:
        print("no source files found below src/")
        return 1
    print("%d files checked, %d faults" % (files, len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
