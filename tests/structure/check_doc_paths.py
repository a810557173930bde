"""Every file or folder the documents name must exist: a path in backticks
or a link, or a repository path anywhere in the text. Files move and the
prose that names them is easily left behind; a failure names the document,
the line and the path.

    python3 tests/structure/check_doc_paths.py [SOURCE_DIR]

A path is looked for beside the document, from the top of the tree, from
src/ and src/platform/ (the documents name the system's files as the
includes do), and a bare file name anywhere in the tree. Paths outside the
tree (absolute, in a build folder, with <placeholders>) are not checked;
bench/HISTORY.md is a record of the past and may name what has gone.
"""

import glob
import os
import re
import sys

TOP = ("src", "tests", "tools", "bench", "scripts", "docs", "fuzz", "cmake",
       "samples")
# Where a path in backticks may start: the tree's own folders, src/'s and
# src/platform/'s (the documents name the system's files as the includes
# do). Other paths in backticks are examples: member names, test names.
STARTS = TOP + ("common", "dosfile", "extract", "image", "inflate", "shell",
                "target", "ui", "platform", "bytes", "posix", "win32",
                "winsys")
# Endings of the files a document may name without a folder (a bare .txt
# or .json is an example more often than a file of ours).
ENDINGS = (".cpp", ".h", ".c", ".py", ".cmake", ".md", ".sh", ".asm")
# Lines of a fenced block that are commands to type; the rest is output.
COMMANDS = ("bash ", "python3 ", "cmake ", "ctest ", "export ", "cd ", "sh ")
SKIP_DOCS = ("bench/HISTORY.md",)
SKIP_DIRS = (".git", "build")

TICKED = re.compile(r"`([^`\n]+)`")
LINKED = re.compile(r"\]\(([^)\s]+)\)")
BARE = re.compile(r"(?<![\w/.-])((?:%s)/[\w./*{},-]*)" % "|".join(TOP))


def documents(root):
    for here, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs
                   if d not in SKIP_DIRS and not d.startswith("build")]
        for name in files:
            if name.endswith(".md"):
                path = os.path.relpath(os.path.join(here, name), root)
                if path not in SKIP_DOCS:
                    yield path


def file_names(root):
    names = set()
    for here, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs
                   if d not in SKIP_DIRS and not d.startswith("build")]
        names.update(files)
    return names


def expand(path):
    """a/{b,c}.h gives a/b.h and a/c.h."""
    m = re.search(r"\{([^{}]*)\}", path)
    if not m:
        return [path]
    out = []
    for part in m.group(1).split(","):
        out += expand(path[:m.start()] + part + path[m.end():])
    return out


def candidate(token, kind):
    """The path a token names, or None when it is no path of the tree.
    kind: "link" (a link's target), "tick" (in backticks) or "text"."""
    token = token.strip().rstrip(".,;:)")
    if not token or " " in token or token.startswith(("/", "~", "-", "http")):
        return None
    if any(c in token for c in "<>$=:\\\"'@%"):
        return None
    token = token.split("#")[0]
    if token.startswith(("build/", "./build")) or not token:
        return None
    if kind in ("link", "text"):
        return token
    if "/" in token:
        return token if token.split("/")[0] in STARTS else None
    if token.endswith(ENDINGS) and not token.startswith("."):
        return token
    return None


def exists(root, doc, path, names):
    bases = [os.path.dirname(os.path.join(root, doc)), root,
             os.path.join(root, "src"), os.path.join(root, "src", "platform")]
    for one in expand(path):
        found = False
        for base in bases:
            full = os.path.normpath(os.path.join(base, one))
            if ("*" in one and glob.glob(full)) or os.path.exists(full):
                found = True
                break
        if not found and "/" not in one.rstrip("/"):
            pattern = re.compile(re.escape(one).replace(r"\*", ".*") + "$")
            found = any(pattern.match(n) for n in names)
        if not found:
            return False
    return True


def check(root):
    names = file_names(root)
    problems = []
    for doc in sorted(documents(root)):
        fenced = False
        with open(os.path.join(root, doc), encoding="utf-8") as f:
            lines = f.read().splitlines()
        for number, line in enumerate(lines, 1):
            if line.lstrip().startswith("```"):
                fenced = not fenced
                continue
            if fenced and not line.lstrip().startswith(COMMANDS):
                continue
            tokens = [(t, "tick") for t in TICKED.findall(line)]
            tokens += [(t, "link") for t in LINKED.findall(line)]
            tokens += [(t, "text") for t in BARE.findall(line)]
            seen = set()
            for token, kind in tokens:
                path = candidate(token, kind)
                if path is None or path in seen:
                    continue
                seen.add(path)
                if not exists(root, doc, path, names):
                    problems.append("%s:%d: %s does not exist"
                                    % (doc, number, path))
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..")
    problems = check(os.path.abspath(root))
    for problem in problems:
        print(problem)
    print("%d path(s) named in the documents missing" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
