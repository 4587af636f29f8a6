#!/usr/bin/env python3
"""Checks the program's include lines against the layer order.

The order is the one line of the README's "Layout" section that draws the
layers with arrows; `A -> B` lets A use B, `B <- A` too, and a layer may use
every layer its arrows reach. The program's entry (src/main.cpp) may use
them all. A module is x.h with x.cpp; no module may reach its own header
again through the headers its files include. The libraries CMakeLists.txt
makes of the layers (zk_subsystem) link only along the same order.

Only the program's own sources count: the tests (*_test.cpp) and the test
machinery (*_testing.h, *_testing.cpp) are left out.

Usage: layers_check.py SOURCE_DIR   (exit status 1 names every fault)
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
LAYER_LINE = re.compile(r"^\s+(\w+(?:\s*(?:->|<-)\s*\w+)+)")


def read_layers(readme):
    """The layers and, for each, the layers it may use, from the README."""
    in_layout = False
    with open(readme, encoding="utf-8") as f:
        for line in f:
            if line.startswith("## "):
                in_layout = line.strip() == "## Layout"
                continue
            m = LAYER_LINE.match(line) if in_layout else None
            if m:
                return parse_layers(m.group(1))
    sys.exit(f"{readme}: no layer order (A -> B ...) in its Layout section")


def parse_layers(text):
    tokens = re.split(r"\s*(->|<-)\s*", text.strip())
    names = tokens[0::2]
    uses = {name: set() for name in names}
    for i in range(1, len(tokens), 2):
        left, arrow, right = tokens[i - 1], tokens[i], tokens[i + 1]
        if arrow == "->":
            uses[left].add(right)
        else:
            uses[right].add(left)
    # A layer may use whatever its arrows reach, step by step.
    changed = True
    while changed:
        changed = False
        for name in names:
            reach = set().union(*(uses[u] for u in uses[name]))
            if not reach <= uses[name]:
                uses[name] |= reach
                changed = True
    return uses


def product_files(src):
    for dirpath, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            if re.search(r"_test(ing)?\.(h|cpp)$", name):
                continue
            yield os.path.relpath(os.path.join(dirpath, name), os.path.dirname(src))


def includes(root, path):
    with open(os.path.join(root, path), encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1)


def module_of(path):
    """src/front/views.cpp -> front/views; src/main.cpp -> main."""
    rel = path[len("src/"):] if path.startswith("src/") else path
    return os.path.splitext(rel)[0]


def layer_of(module):
    return module.split("/")[0] if "/" in module else None


def find_circles(graph):
    """Every strongly connected group of more than one module (Tarjan)."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(graph.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return groups


SUBSYSTEM = re.compile(r"^[ \t]*zk_subsystem\(zk_(\w+)[ \t]+([^)]*)\)", re.M)


def check_cmake(path, uses):
    """The layers' libraries link only libraries of layers they may use."""
    faults = []
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for m in SUBSYSTEM.finditer(text):
        layer = m.group(1)
        for dep in m.group(2).split()[1:]:  # after the folder
            if not dep.startswith("zk_"):
                continue  # a package's library
            to = dep[len("zk_"):]
            if layer not in uses or to not in uses[layer]:
                faults.append(f"{os.path.basename(path)}: zk_{layer} links {dep} against the README's layer order")
    return faults


def check(root):
    uses = read_layers(os.path.join(root, "README.md"))
    src = os.path.join(root, "src")
    faults = []
    graph = {}  # module -> modules whose header it includes
    where = {}  # (module, module) -> "file:line" of one such include
    for path in product_files(src):
        mod = module_of(path)
        layer = layer_of(mod)
        if layer is not None and layer not in uses:
            faults.append(f"{path}: folder {layer}/ is in no layer of the README's order")
            continue
        for number, target in includes(root, path):
            if not os.path.exists(os.path.join(src, target)):
                continue  # a header of the project's tools or tests
            to = module_of(target)
            to_layer = layer_of(to)
            if layer is not None and to_layer != layer and to_layer not in uses[layer]:
                faults.append(f"{path}:{number}: {layer} may not include {target} ({to_layer} is not below it)")
            if to != mod:
                graph.setdefault(mod, set()).add(to)
                where.setdefault((mod, to), f"{path}:{number}")
    for group in find_circles(graph):
        members = set(group)
        links = [f"  {where[(a, b)]} includes {b}.h"
                 for a in group for b in sorted(graph.get(a, ())) if b in members]
        faults.append("include circle among " + ", ".join(group) + ":\n" + "\n".join(links))
    cmake = os.path.join(root, "CMakeLists.txt")
    if os.path.exists(cmake):
        faults += check_cmake(cmake, uses)
    return faults


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    faults = check(sys.argv[1])
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
