#!/usr/bin/python3
"""Checks the layering of the sources: every quoted #include under src/ (and
of python/module.cpp) is an edge from one file to another, and

  - no file includes a file of a higher layer;
  - the include graph among the files has no cycle;
  - within outputs/, a subfolder (text, csv, netcdf, report, summary,
    columns) includes another subfolder only where ALLOWED_SIBLINGS says so;
    files directly in outputs/ are shared by the subfolders and include none
    of them.

Layers, from the bottom: util, format, decode, analysis, schema, outputs,
run, cli (a folder of src/ each; one without files is simply empty), then
python/ on top of everything.

    /usr/bin/python3 tools/checkLayers.py [PROJECT_DIR]

Prints the offending edges and exits 1 when there are any, else prints a
one-line tally and exits 0.
"""

import os
import re
import sys

LAYERS = ["util", "format", "decode", "analysis", "schema", "outputs", "run", "cli", "python"]

# The subfolders of outputs/ that may include another one's files, as
# (includer, included). Anything not listed here is refused, and the list
# holds no pair both ways, so the outputs cannot include each other round.
ALLOWED_SIBLINGS = {
    # The review page shows the recording's summary, and the overview page
    # lists each recording's: both are made from its RecordingSummary.
    ("report", "summary"),
    # The NetCDF export writes the summary's figures as attributes of the
    # file's root group.
    ("netcdf", "summary"),
}

# Edges that break the rules above and are let through for now, as
# (includer, included), paths relative to the project. Each one needs a
# comment saying why it is there.
ALLOWED_EDGES = set()

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc")


def source_files(root):
    """The files whose includes are checked, relative to root."""
    files = []
    for folder, dirs, names in os.walk(os.path.join(root, "src")):
        dirs.sort()
        for name in sorted(names):
            if name.endswith(SOURCE_SUFFIXES):
                files.append(os.path.relpath(os.path.join(folder, name), root))
    module = os.path.join("python", "module.cpp")
    if os.path.isfile(os.path.join(root, module)):
        files.append(module)
    return files


def resolve(root, includer, name):
    """The file an include names, as the compiler finds it: beside the
    includer first, then under src/ (the include path). None when it is
    neither (a header from outside the project)."""
    for base in (os.path.dirname(includer), "src"):
        path = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(os.path.join(root, path)):
            return path.replace(os.sep, "/")
    return None


def place(path):
    """(layer index, outputs subfolder or None) of a file; the index is None
    for a file outside every layer."""
    parts = path.split("/")
    if parts[0] == "python":
        return LAYERS.index("python"), None
    if parts[0] != "src" or len(parts) < 3 or parts[1] not in LAYERS:
        return None, None
    sub = parts[2] if parts[1] == "outputs" and len(parts) > 3 else None
    return LAYERS.index(parts[1]), sub


def edge_fault(a, b):
    """What is wrong with a including b, or None."""
    la, sa = place(a)
    lb, sb = place(b)
    if la is None:
        return "%s is in no layer" % a
    if lb is None:
        return "%s is in no layer" % b
    if lb > la:
        return "%s (layer %s) includes a higher layer (%s)" % (a, LAYERS[la], LAYERS[lb])
    if la == lb == LAYERS.index("outputs") and sa != sb:
        if sa is None:
            return "outputs/ itself includes outputs/%s: files directly in outputs/ are shared by its subfolders" % sb
        if sb is not None and (sa, sb) not in ALLOWED_SIBLINGS:
            return "outputs/%s includes outputs/%s, which is not among the allowed ones" % (sa, sb)
    return None


def find_cycles(graph):
    """The strongly connected components of more than one file (or of a
    file that includes itself), each in order (Tarjan's algorithm, without
    recursion)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph.get(child, ())))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1 or node in graph.get(node, ()):
                    found.append(sorted(component))
    return found


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    graph = {}
    faults = []
    edges = 0
    for path in source_files(root):
        path = path.replace(os.sep, "/")
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        targets = graph.setdefault(path, set())
        for name in INCLUDE.findall(text):
            target = resolve(root, path, name)
            if target is None:
                continue  # not a file of the project
            edges += 1
            targets.add(target)
            fault = edge_fault(path, target)
            if fault and (path, target) not in ALLOWED_EDGES:
                faults.append("%s -> %s: %s" % (path, target, fault))
    for component in find_cycles(graph):
        inside = set(component)
        cycle_edges = ["%s -> %s" % (a, b) for a in component for b in sorted(graph[a]) if b in inside]
        faults.append("include cycle among %s: %s" % (", ".join(component), "; ".join(cycle_edges)))
    if not os.path.isdir(os.path.join(root, "src")):
        faults.append("no src/ folder under %s" % root)
    for fault in faults:
        print(fault)
    if faults:
        print("checkLayers: %d fault(s) in %d includes of %d files" % (len(faults), edges, len(graph)))
        return 1
    print("checkLayers: %d includes of %d files, layered, no cycle" % (edges, len(graph)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
