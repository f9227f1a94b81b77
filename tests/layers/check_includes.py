#!/usr/bin/env python3
"""Holds every folder's #include lines to the prefixes docs/architecture.md
allows it. The allowed prefixes are read from the table between the
`layers:begin` and `layers:end` markers of that page, so the page and the
check cannot drift apart. Exits 1 and names every offending line."""

import os
import re
import sys

root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../..")
doc = open(os.path.join(root, "docs", "architecture.md"), encoding="utf-8").read()
table = doc.split("<!-- layers:begin -->", 1)[1].split("<!-- layers:end -->", 1)[0]

rules = {}  # folder -> allowed include prefixes
for line in table.splitlines():
    cells = [c.strip().strip("`") for c in line.strip().strip("|").split("|")]
    if len(cells) < 3 or not cells[0] or cells[0].startswith("-") or cells[0] == "folder":
        continue
    folder, allowed = cells[0].rstrip("/"), cells[2]
    rules[folder] = [p.strip().strip("`") for p in allowed.split(",") if p.strip() and p.strip() != "—"]

include = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
faults = []
for folder, allowed in rules.items():
    path = os.path.join(root, folder)
    if not os.path.isdir(path):
        faults.append(f"{folder}: listed in docs/architecture.md but missing")
        continue
    for name in sorted(os.listdir(path)):
        if not name.endswith((".cpp", ".hpp", ".h")):
            continue
        with open(os.path.join(path, name), encoding="utf-8") as f:
            for number, text in enumerate(f, 1):
                m = include.match(text)
                if m and not any(m.group(1).startswith(p) for p in allowed):
                    faults.append(f"{folder}/{name}:{number}: includes \"{m.group(1)}\"; {folder} may include {', '.join(allowed)}")

# Every source folder is governed by the table.
for top in ("src", "manifest"):
    for dirpath, _, files in os.walk(os.path.join(root, top)):
        rel = os.path.relpath(dirpath, root)
        if any(f.endswith((".cpp", ".hpp")) for f in files) and rel not in rules:
            faults.append(f"{rel}: holds sources but has no row in docs/architecture.md")

print("\n".join(faults) if faults else f"{len(rules)} folders keep to their layers")
sys.exit(1 if faults else 0)
