#!/usr/bin/python3
"""The layers of the code, from the ground up, drawn from the include lines:
a file includes only its own module and the modules of lower floors, so every
arrow points down and no two modules of one floor know each other.

  layers_test.py REPO_ROOT
"""
import os
import re
import sys

root = sys.argv[1]
# Floor by floor, the ground first.
FLOORS = [
    # The ground: it names what it needs of the C library and the network
    # (libc.hpp, net.hpp, os.hpp); src/platform/ implements that per system.
    ["src/core"],
    ["src/platform"],
    ["src/settings", "src/skills/kit"],
    ["src/skills/vedudodi"],
    ["src/skills/ofdoc", "src/skills/financing", "src/skills/docsearch"],
    ["src/skills/worklog"],
    ["src/picoclaw"],
    ["gateway"],
    ["src/desktop", "src/mcp"],
    ["src/window"],
    ["src/app"],
]
FLOOR = {m: i for i, ms in enumerate(FLOORS) for m in ms}
# The gateway's own headers are included by bare name.
INCLUDE_DIRS = ["src", "", "gateway"]


def module_of(path):
    """The module a repository path belongs to: the longest listed prefix."""
    best = None
    for m in FLOOR:
        if (path == m or path.startswith(m + "/")) and (best is None or len(m) > len(best)):
            best = m
    return best


def resolve(including, name):
    for base in [os.path.dirname(including)] + INCLUDE_DIRS:
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


problems, unplaced, arrows = [], [], 0
for top in ("src", "gateway"):
    for d, _, files in os.walk(os.path.join(root, top)):
        for f in files:
            if not f.endswith((".cpp", ".hpp", ".h", ".c")):
                continue
            path = os.path.relpath(os.path.join(d, f), root)
            here = module_of(path)
            if here is None:
                unplaced.append(path)
                continue
            for n, line in enumerate(open(os.path.join(root, path), encoding="utf-8", errors="replace"), 1):
                m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
                target = resolve(path, m.group(1)) if m else None
                there = module_of(target) if target else None
                if there is None or there == here:
                    continue
                arrows += 1
                if FLOOR[there] >= FLOOR[here]:
                    way = "up" if FLOOR[there] > FLOOR[here] else "sideways"
                    problems.append(f"{path}:{n}: {here} (floor {FLOOR[here]}) includes {target} of {there} "
                                    f"(floor {FLOOR[there]}): {way}")
if unplaced:
    problems.append("files of no listed module: " + ", ".join(sorted(unplaced)))
if problems:
    print("layers:\n  " + "\n  ".join(problems))
    sys.exit(1)
print(f"layers: {arrows} includes between {len(FLOOR)} modules on {len(FLOORS)} floors, all pointing down")
