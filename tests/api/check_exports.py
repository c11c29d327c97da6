#!/usr/bin/env python3
"""The shared library exports exactly the qarvo_ functions its public header declares, plus the
parsers classes; nothing else of the library's internals."""
import re
import subprocess
import sys

library, header = sys.argv[1], sys.argv[2]
declared = set(re.findall(r"\b(qarvo_\w+)\s*\(", open(header).read()))
out = subprocess.run(["nm", "-D", "--defined-only", library], check=True, capture_output=True, text=True).stdout
symbols = [line.split()[-1] for line in out.splitlines() if line.strip()]
exported_c = {s for s in symbols if s.startswith("qarvo_")}
others = [s for s in symbols if not s.startswith("qarvo_")]
# C++ symbols may only be those of the parsers namespace (mangled as N7parsers or 7parsers).
unexpected = [s for s in others if "7parsers" not in s and not s.startswith("_init") and not s.startswith("_fini")]

errors = []
if declared - exported_c:
    errors.append("declared but not exported: " + ", ".join(sorted(declared - exported_c)))
if exported_c - declared:
    errors.append("exported but not declared: " + ", ".join(sorted(exported_c - declared)))
if unexpected:
    errors.append("internal symbols exported: " + ", ".join(sorted(unexpected)[:20]))
if len(declared) != 79:
    errors.append(f"the header declares {len(declared)} functions, not 79")
if errors:
    print("\n".join(errors))
    sys.exit(1)
print(f"{len(exported_c)} qarvo_ functions exported, as declared")
