#!/usr/bin/env python3
"""Checks the tree's module structure: each folder of product sources is one module, and a module
reaches another only by including its headers by name. The whole tree is read: the product's
folders, the emulator, the stand-ins, the tools and the fuzz harnesses. Fails (exit 1) on:
  - a cycle between modules, or between the top folders that hold them (include edges of the
    sources; tests and benchmarks left out),
  - an include that climbs out of its folder ("../"), in product code and equally in tests,
    benchmarks, the emulator, the stand-ins and the tools (they reach other folders through
    their include paths),
  - two headers whose names differ only by letter case,
  - a DLL assembled across folders: a CMake file that adds sources or resources, libraries, link
    options, build dependencies, properties or build steps to a DLL defined in another folder (the
    folder that defines a DLL lists everything it is made of),
  - a Win32 header (<windows.h> and its kin) reached from a portable module (PORTABLE_MODULES),
    directly or through the headers it includes.
Prints the module graph and the top folders' with --graph. Usage: check_structure.py [--graph] [ROOT]"""
import os
import re
import sys

MODULE_ROOTS = ["include", "base", "appframe", "driver", "vscan", "imagefile", "iqa", "trace", "view", "dispatch",
                "host", "service", "stipages", "installer", "emulator", "standins", "tools", "fuzz"]
SKIP_DIRS = {"tests", "bench", "res"}
SOURCE = (".cpp", ".h", ".inc", ".inl")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
# The modules that build natively too: the native fuzzing tree builds them without its Win32
# stand-in header (fuzz/support/win32), so nothing of theirs may reach a Win32 header.
PORTABLE_MODULES = {"base/core"}
WIN32_HEADER = re.compile(r"^\s*#\s*include\s+<((?:windows|windowsx|winbase|windef|winnt|winuser|wingdi|winreg|"
                          r"winsock2?|ws2tcpip|winioctl|shlwapi|shlobj|shellapi|objbase|ole2|commctrl|commdlg|"
                          r"tchar)\.h)>", re.I)


def modules(root):
    found = {}
    for top in MODULE_ROOTS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS)
            sources = [f for f in files if f.endswith(SOURCE)]
            if sources:
                found[os.path.relpath(folder, root).replace(os.sep, "/")] = sorted(sources)
    return found


def climbing_includes(root):
    """The includes of every source file of the tree that start with "../"."""
    found = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".") and d != "build")
        for f in sorted(files):
            if not f.endswith(SOURCE):
                continue
            path = os.path.join(folder, f)
            with open(path, encoding="utf-8", errors="replace") as text:
                for number, line in enumerate(text, 1):
                    m = INCLUDE.match(line)
                    if m and m.group(1).startswith("../"):
                        found.append("%s:%d: include climbs out of its folder: %s"
                                     % (os.path.relpath(path, root).replace(os.sep, "/"), number, m.group(1)))
    return found


def top(mod):
    return mod.split("/", 1)[0]


def cycles(edges):
    """The cycles a depth-first search over the graph {node: set of nodes} meets, each as the
    list of its nodes with the first repeated at the end."""
    found, state, stack = [], {}, []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(edges[node]):
            if state.get(nxt) == 1:
                found.append(stack[stack.index(nxt):] + [nxt])
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = 2

    for node in sorted(edges):
        if node not in state:
            visit(node)
    return found


CMAKE_CALL = re.compile(r"^\s*([A-Za-z_][A-Za-z0-9_]*)\s*\(\s*(?:TARGET\s+)?([A-Za-z0-9_.+-]+)(?:\s+([A-Z]+))?")
# The calls that add to a target what it is made of or how it is made.
ASSEMBLING = {"target_sources", "target_link_libraries", "target_link_options", "add_dependencies", "set_property",
              "set_target_properties", "add_custom_command"}


def cmake_calls(root):
    """(file, line number, command, first argument, second word) of every call in the tree's CMake
    files whose first argument is a plain name (a call on a variable names no target here)."""
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".") and d != "build")
        for f in sorted(files):
            if f != "CMakeLists.txt" and not f.endswith(".cmake"):
                continue
            path = os.path.join(folder, f)
            with open(path, encoding="utf-8", errors="replace") as text:
                for number, line in enumerate(text, 1):
                    m = CMAKE_CALL.match(line.split("#", 1)[0])
                    if m:
                        yield (os.path.relpath(path, root).replace(os.sep, "/"), number) + m.groups()


def dlls_assembled_across_folders(root):
    """Calls that add to a DLL (kt_add_dll, add_library SHARED or MODULE) from a CMake file of
    another folder than the one defining it."""
    calls = list(cmake_calls(root))
    defined = {}
    for path, number, command, name, word in calls:
        if command == "kt_add_dll" or (command == "add_library" and word in ("SHARED", "MODULE")):
            defined[name] = os.path.dirname(path)
    found = []
    for path, number, command, name, word in calls:
        if command in ASSEMBLING and name in defined and os.path.dirname(path) != defined[name]:
            found.append("%s:%d: %s adds to the DLL %s, which %s defines"
                         % (path, number, command, name, defined[name] or "the top folder"))
    return found


def win32_reached(root, mods, owner):
    """The includes of the portable modules' sources that reach a Win32 header: the header itself,
    or a header of the tree that includes one, directly or through the headers it includes (a
    name held by several modules counts for each, the including module's own first)."""
    includes = {}
    for mod, files in mods.items():
        for f in files:
            found = []
            with open(os.path.join(root, mod, f), encoding="utf-8", errors="replace") as text:
                for number, line in enumerate(text, 1):
                    w = WIN32_HEADER.match(line)
                    if w:
                        found.append((number, "<%s>" % w.group(1), None))
                        continue
                    m = INCLUDE.match(line)
                    if m:
                        name = m.group(1).rsplit("/", 1)[-1]
                        holders = owner.get(name, set())
                        targets = [mod] if mod in holders else sorted(holders)
                        found.append((number, '"%s"' % name, [t + "/" + name for t in targets]))
            includes[mod + "/" + f] = found
    def chain(path, seen):
        """The includes from the file at path to a Win32 header, or None; files in seen are not
        walked again (a cycle of includes reaches nothing new)."""
        seen.add(path)
        for number, shown, targets in includes.get(path, []):
            if targets is None:
                return [shown]
            for target in targets:
                rest = None if target in seen else chain(target, seen)
                if rest:
                    return [shown] + rest
        return None

    found = []
    for mod in sorted(PORTABLE_MODULES & set(mods)):
        for f in mods[mod]:
            path = mod + "/" + f
            for number, shown, targets in includes[path]:
                reached = [shown] if targets is None else \
                    next((c for c in (chain(t, {path}) for t in targets) if c), None)
                if reached and targets is None:
                    found.append("%s:%d: the portable module %s includes %s" % (path, number, mod, shown))
                elif reached:
                    found.append("%s:%d: the portable module %s reaches %s through %s"
                                 % (path, number, mod, reached[-1], " -> ".join([shown] + reached[:-1])))
    return found


def main(argv):
    show = "--graph" in argv
    args = [a for a in argv if not a.startswith("--")]
    root = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    mods = modules(root)
    faults = []
    owner, lower = {}, {}
    for mod, files in mods.items():
        for f in files:
            if f.endswith((".h", ".inc", ".inl")):
                owner.setdefault(f, set()).add(mod)
                lower.setdefault(f.lower(), set()).add(mod + "/" + f)
    for name, paths in sorted(lower.items()):
        if len({p.rsplit("/", 1)[1] for p in paths}) > 1:
            faults.append("headers differing only by case: " + ", ".join(sorted(paths)))
    edges = {m: set() for m in mods}
    for mod, files in mods.items():
        for f in files:
            with open(os.path.join(root, mod, f), encoding="utf-8", errors="replace") as text:
                for number, line in enumerate(text, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    name = target.rsplit("/", 1)[-1]
                    holders = owner.get(name, set())
                    if mod in holders or not holders:
                        continue
                    for other in holders:
                        edges[mod].add(other)
    faults.extend(climbing_includes(root))
    faults.extend(dlls_assembled_across_folders(root))
    faults.extend(win32_reached(root, mods, owner))
    for cycle in cycles(edges):
        faults.append("cycle: " + " -> ".join(cycle))
    # The top folders: a folder that reaches another through one module and is reached back
    # through another is a cycle too.
    tops = {}
    for mod, targets in edges.items():
        for other in targets:
            if top(mod) != top(other):
                tops.setdefault(top(mod), {}).setdefault(top(other), []).append("%s -> %s" % (mod, other))
    for cycle in cycles({t: set(tops.get(t, {})) for t in {top(m) for m in mods}}):
        steps = ["; ".join(sorted(tops[a][b])) for a, b in zip(cycle, cycle[1:])]
        faults.append("cycle between top folders: %s (%s)" % (" -> ".join(cycle), " | ".join(steps)))
    if show:
        for node in sorted(edges):
            print("%s -> %s" % (node, ", ".join(sorted(edges[node])) or "(nothing)"))
        print("top folders:")
        for node in sorted({top(m) for m in mods}):
            print("  %s -> %s" % (node, ", ".join(sorted(tops.get(node, {}))) or "(nothing)"))
    for fault in faults:
        print(fault)
    print("%d modules, %d faults" % (len(mods), len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
