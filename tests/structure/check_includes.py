"""The include order of the system's code: every #include "..." of the
system's folders must go to its own unit or to a lower layer of the table
in docs/ARCHITECTURE.md (section "Layers and their order"). A failure names
the file, the line and the edge.

    python3 tests/structure/check_includes.py [SOURCE_DIR]
"""

import os
import re
import sys

HEADING = "## Layers and their order"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_layers(doc_path):
    """The table under HEADING: rank, unit name and the files each unit
    holds, as (rank, name, [patterns]) in table order. A pattern ending in
    '/' is a folder (every file below it that no other pattern names more
    closely); any other pattern is one file name, '*' allowed."""
    with open(doc_path, encoding="utf-8") as f:
        text = f.read()
    at = text.find(HEADING)
    if at < 0:
        raise SystemExit("%s: no section %r" % (doc_path, HEADING))
    units = []
    for line in text[at:].splitlines()[1:]:
        if line.startswith("## "):
            break
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 3 or not cells[0].isdigit():
            continue
        patterns = re.findall(r"`([^`]+)`", cells[2])
        units.append((int(cells[0]), cells[1].strip("`"), patterns))
    if not units:
        raise SystemExit("%s: the layer table is empty" % doc_path)
    return units


def pattern_matches(pattern, path):
    if pattern.endswith("/"):
        return path.startswith(pattern)
    regex = "^" + ".*".join(re.escape(p) for p in pattern.split("*")) + "$"
    return re.match(regex, path) is not None


def unit_of(units, path):
    """The unit whose pattern names path most closely (a file pattern over
    a folder, a deeper folder over a shallower one)."""
    best = None
    best_score = -1
    for rank, name, patterns in units:
        for p in patterns:
            if pattern_matches(p, path):
                score = 10000 if not p.endswith("/") else len(p)
                if score > best_score:
                    best, best_score = (rank, name), score
    return best


def check(source_dir):
    units = read_layers(os.path.join(source_dir, "docs", "ARCHITECTURE.md"))
    system = sorted({p for _, _, ps in units for p in ps
                     if p.endswith("/") and not p.startswith("src/platform")})
    faults = []
    files = 0
    for folder in system:
        root = os.path.join(source_dir, folder)
        if not os.path.isdir(root):
            faults.append("%s: a folder of the layer table does not exist"
                          % folder)
            continue
        for dirpath, _, names in os.walk(root):
            for name in sorted(names):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.relpath(os.path.join(dirpath, name),
                                       source_dir).replace(os.sep, "/")
                here = unit_of(units, path)
                files += 1
                with open(os.path.join(source_dir, path),
                          encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = "src/" + m.group(1)
                        there = unit_of(units, target)
                        if there is None:
                            faults.append(
                                "%s:%d: includes %s, which no layer holds"
                                % (path, number, m.group(1)))
                        elif there[1] != here[1] and there[0] >= here[0]:
                            faults.append(
                                "%s:%d: %s (layer %d) includes %s of %s "
                                "(layer %d); only lower layers may be "
                                "included" % (path, number, here[1], here[0],
                                              m.group(1), there[1], there[0]))
    return files, faults


def main():
    source_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..")
    files, faults = check(source_dir)
    for fault in faults:
        print(fault)
    if files == 0:
        print("no source files found below the system's folders")
        return 1
    print("%d files checked, %d edges against the order" % (files, len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
