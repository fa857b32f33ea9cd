#!/usr/bin/env python3
"""Checks the run folders' lists (tools/run_folders.txt) against what their programs load.

  check_run_folders.py TREE LIST [--build CMAKE]

TREE is a configured 64-bit tree (build/x64) with its list of every binary it makes
(kt_binaries.txt: "TARGET|PATH" lines). With --build, the targets of LIST are built first.

For each command of LIST, every program and library its run folder holds is read: the libraries
of its import tables and the library names it holds as text (the names it loads by name, as
8-bit or 16-bit characters, programs it starts included). Each such name that one of the tree's targets makes must be in that
command's list too, unless the list names it as left out ("!" lines). Also every listed file must
exist and be the file its target makes.
"""
import os
import re
import struct
import subprocess
import sys

ASCII_NAME = re.compile(rb'([A-Za-z0-9_.\-]+\.(?:[dD][lL][lL]|[eE][xX][eE]))(?![A-Za-z0-9_])')
WIDE_NAME = re.compile(rb'((?:[A-Za-z0-9_.\-]\x00)+\.\x00(?:[dD]\x00[lL]\x00[lL]|[eE]\x00[xX]\x00[eE])\x00)')


def read_list(path):
    """The lines of the list: (commands, target, file, place); "!" lines give (commands, "!", name, why)."""
    entries = []
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith('#'):
                continue
            words = line.split(None, 3)
            if len(words) < 3:
                raise SystemExit('%s:%d: COMMANDS TARGET FILE [PLACE] expected' % (path, number))
            commands, target, file = words[0].split(','), words[1], words[2]
            place = words[3] if len(words) > 3 else os.path.basename(file)
            entries.append((commands, target, file, place))
    return entries


def pe_imports(data):
    """The library names of a PE file's import and delay-load import tables."""
    if data[:2] != b'MZ' or len(data) < 0x40:
        return []
    pe = struct.unpack_from('<I', data, 0x3c)[0]
    if data[pe:pe + 4] != b'PE\0\0':
        return []
    sections_count = struct.unpack_from('<H', data, pe + 6)[0]
    optional_size = struct.unpack_from('<H', data, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from('<H', data, optional)[0]
    directories = optional + (96 if magic == 0x10b else 112)
    sections = []
    for i in range(sections_count):
        at = optional + optional_size + 40 * i
        vsize, va, rawsize, raw = struct.unpack_from('<IIII', data, at + 8)
        sections.append((va, max(vsize, rawsize), raw))

    def offset(rva):
        for va, size, raw in sections:
            if va <= rva < va + size:
                return raw + rva - va
        return None

    def text(rva):
        at = offset(rva)
        if at is None:
            return None
        end = data.find(b'\0', at)
        return data[at:end].decode('ascii', 'replace')

    names = []
    for index, step, field in ((1, 20, 12), (13, 32, 4)):  # imports; delay-load imports
        rva = struct.unpack_from('<I', data, directories + 8 * index)[0]
        at = offset(rva) if rva else None
        while at is not None and at + step <= len(data):
            entry = data[at:at + step]
            if not any(entry):
                break
            name = text(struct.unpack_from('<I', entry, field)[0])
            if name:
                names.append(name)
            at += step
    return names


BARE_NAME = re.compile(rb'(?<=\x00)([A-Za-z0-9_\-]{3,64})(?=\x00)')


def program_sections(data):
    """The bytes of a PE file's sections other than its debugging ones (the whole file when it has no
    section table)."""
    if data[:2] != b'MZ' or len(data) < 0x40:
        return [data]
    pe = struct.unpack_from('<I', data, 0x3c)[0]
    if data[pe:pe + 4] != b'PE\0\0':
        return [data]
    count = struct.unpack_from('<H', data, pe + 6)[0]
    table = pe + 24 + struct.unpack_from('<H', data, pe + 20)[0]
    parts = []
    for i in range(count):
        at = table + 40 * i
        name = data[at:at + 8].rstrip(b'\0')
        rawsize, raw = struct.unpack_from('<II', data, at + 16)
        # Long section names ("/4") are the debugging sections' names in the string table.
        if not name.startswith(b'.debug') and not name.startswith(b'/'):
            parts.append(data[raw:raw + rawsize])
    return parts


def named_libraries(data):
    """The library and program names a binary holds as text: with their extension (8-bit or 16-bit
    characters), or as a bare 8-bit name, which the system completes with ".dll"."""
    names = set()
    for part in program_sections(data):
        names |= {m.group(1).decode('ascii') for m in ASCII_NAME.finditer(part)}
        names |= {m.group(1).decode('utf-16-le') for m in WIDE_NAME.finditer(part)}
        names |= {m.group(1).decode('ascii') + '.dll' for m in BARE_NAME.finditer(part)}
    return names


def take_build_option(args):
    """Removes `--build CMAKE` from args; returns CMAKE, or None without the option."""
    if '--build' not in args:
        return None
    i = args.index('--build')
    cmake = args[i + 1]
    del args[i:i + 2]
    return cmake


def main():
    args = sys.argv[1:]
    cmake = take_build_option(args)
    if len(args) != 2:
        raise SystemExit(__doc__)
    tree, list_path = args
    entries = read_list(list_path)
    targets = sorted({t for _, t, _, _ in entries if t not in ('-', '!')})
    if cmake:
        jobs = os.environ.get('JOBS', '2')
        subprocess.run([cmake, '--build', tree, '-j', jobs, '--target'] + targets, check=True,
                       stdout=subprocess.DEVNULL)
    made = {}  # target -> path
    ours = {}  # lower-case file name -> target
    with open(os.path.join(tree, 'kt_binaries.txt'), encoding='utf-8') as f:
        for line in f:
            if '|' in line:
                target, path = line.rstrip('\n').split('|', 1)
                made[target] = os.path.normpath(os.path.abspath(path))
                ours.setdefault(os.path.basename(path).lower(), target)
    faults = []
    commands = sorted({c for cs, _, _, _ in entries for c in cs})
    for command in commands:
        lines = [e for e in entries if command in e[0]]
        placed = {os.path.basename(place).lower() for _, t, _, place in lines if t != '!' and place != '-'}
        left_out = {file.lower() for _, t, file, _ in lines if t == '!'}
        # (path, name in the folder) of every binary to read: the listed ones, then the ones they
        # need that are missing (so that one run names every gap).
        binaries = []
        for _, target, file, place in lines:
            if target == '!':
                continue
            path = os.path.normpath(os.path.abspath(os.path.join(tree, file)))
            if target in made and made[target] != path:
                faults.append('%s: %s is not the file the target %s makes (%s)' % (command, file, target, made[target]))
            if not os.path.isfile(path):
                faults.append('%s: %s does not exist' % (command, file))
            elif path.lower().endswith(('.dll', '.exe')):
                binaries.append((path, place))
        missing = set()
        while binaries:
            path, place = binaries.pop(0)
            with open(path, 'rb') as f:
                data = f.read()
            needed = {n.lower(): (n, 'loads by name') for n in named_libraries(data)}
            needed.update({n.lower(): (n, 'imports') for n in pe_imports(data)})
            own = os.path.basename(path).lower()
            for key, (name, how) in sorted(needed.items()):
                if key in ours and key != own and key not in placed and key not in left_out:
                    faults.append('%s: %s %s %s (made by %s), which is not in its list'
                                  % (command, place, how, name, ours[key]))
                    if key not in missing and os.path.isfile(made[ours[key]]):
                        missing.add(key)
                        binaries.append((made[ours[key]], '(missing) ' + name))
    for fault in faults:
        print(fault)
    print('%d commands checked, %d faults' % (len(commands), len(faults)))
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
