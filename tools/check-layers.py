#!/usr/bin/env python3
"""The layer check: every file of a layer includes only its own layer and the
layers beneath it, as tools/layers.txt lists them.

The link-time check (each layer's library linked alone) misses a header that
points up without calling anything; this one reads the include lines.

Usage: check-layers.py [SOURCE_DIR] [--stamp FILE]
Exits 1 and names each offending line when an include points up or sideways,
names a folder no layer owns, or a source file lies in a folder of no layer.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".cpp")


def read_layers(path):
    """Returns [(name, [folder...], [below...])] in file order."""
    layers = []
    names = set()
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            head, sep, tail = line.partition(":")
            words = head.split()
            if not sep or len(words) < 3 or words[0] not in ("layer", "programs"):
                sys.exit(f"{path}:{number}: expected 'layer|programs NAME FOLDER... : BELOW...'")
            name, folders, below = words[1], words[2:], tail.split()
            for b in below:
                # Listed beneath means listed before: the graph has no circle.
                if b not in names:
                    sys.exit(f"{path}:{number}: {name} stands on {b}, which is not listed above it")
            names.add(name)
            layers.append((name, folders, below))
    return layers


def allowed_layers(layers):
    """Each layer with the set of layers its files may include."""
    below = {name: b for name, _, b in layers}
    reach = {}
    for name, _, _ in layers:
        seen, todo = {name}, list(below[name])
        while todo:
            n = todo.pop()
            if n not in seen:
                seen.add(n)
                todo.extend(below[n])
        reach[name] = seen
    return reach


def check(root):
    layers = read_layers(os.path.join(root, "tools", "layers.txt"))
    owner = {}
    for name, folders, _ in layers:
        for folder in folders:
            owner[folder] = name
    reach = allowed_layers(layers)
    errors = []

    # A source file in a folder beneath a layer's top folder that no layer
    # owns (a new room not yet in the graph) would go unchecked and unbuilt.
    tops = {folder.split("/")[0] for folder in owner}
    for top in sorted(tops):
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            folder = os.path.relpath(dirpath, root)
            if folder in owner:
                continue
            for f in sorted(files):
                if f.endswith(SOURCE_SUFFIXES):
                    errors.append(f"{folder}/{f}: in a folder that no layer of tools/layers.txt owns")

    for folder, name in sorted(owner.items()):
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            errors.append(f"tools/layers.txt: folder {folder} of layer {name} does not exist")
            continue
        for f in sorted(os.listdir(path)):
            if not f.endswith(SOURCE_SUFFIXES):
                continue
            rel = f"{folder}/{f}"
            with open(os.path.join(path, f), encoding="utf-8") as src:
                for number, line in enumerate(src, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    target_layer = owner.get(os.path.dirname(target))
                    if target_layer is None:
                        errors.append(f"{rel}:{number}: includes {target}, which is in no layer")
                    elif target_layer not in reach[name]:
                        errors.append(f"{rel}:{number}: includes {target}: layer {name} may not include "
                                      f"layer {target_layer}")
    return errors


def main(argv):
    stamp = None
    if "--stamp" in argv:
        i = argv.index("--stamp")
        stamp = argv[i + 1]
        del argv[i:i + 2]
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    errors = check(root)
    for e in errors:
        print(e, file=sys.stderr)
    if errors:
        return 1
    if stamp:
        with open(stamp, "w", encoding="utf-8"):
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
