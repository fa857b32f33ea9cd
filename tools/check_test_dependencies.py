#!/usr/bin/env python3
"""Checks that each test program builds what it loads, so that it runs alone.

  check_test_dependencies.py TREE [--build CMAKE] [TEST...]

TREE is a configured and built tree (build/x64) whose CMake file-API reply holds the code model
(tools/run.sh makes the query .cmake/api/v1/query/codemodel-v2 when it configures a tree). With
--build, the tree is configured again when it has no reply, and the tests' programs are built
first.

For each test of the tree (or each TEST named), the program it runs is read, and so is each
binary of the tree it imports or names as text (the libraries it loads by name, the programs it
starts), and so on through those: every such binary must be made by the test program's target or
by a target it depends on. Otherwise `tools/run.sh test --x64-only -R TEST` builds the program
without that binary, and the test fails for want of it (or takes the path of a library that is
absent), though it passes in a whole run. The mend: the target whose code loads the binary names
it with kt_loads_by_name (cmake/KtCommon.cmake), or the test program's DEPENDS where only the test
loads it.

Names a binary holds as text but never loads from the tree are listed in NOT_LOADED, and bare
names that are titles, not files, in TITLES, each with the reason.
"""
import glob
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_run_folders import named_libraries, pe_imports, program_sections, take_build_option  # noqa: E402

# (binary, name) -> why the binary holds the name as text without loading that binary of the tree.
NOT_LOADED = {
    ('params_tests.exe', 'veskosprin.dll'): 'a driver path from which the INI file path is made (ini_test.cpp)',
    ('driver_ui_tests.exe', 'veskosprin.dll'): "the module name from which the help file's path is made "
                                               '(help_gamma_test.cpp)',
    ('svc_tech_tests.exe', 'kt40_70tool.exe'): "the tool's version resource, compiled in with its dialogs "
                                               '(OriginalFilename)',
    ('svc_adjust_tests.exe', 'kt40_70tool.exe'): 'the same version resource',
}

# name -> why a bare name (no extension) that equals a binary's is not that binary: names held
# only so are not counted; held with the extension, they are.
TITLES = {
    'qelvsosprin.dll': "the scanner layers' edition table (vscan/common): the layer's title in the log "
                       "and the registry; a binary that loads the layer names its file",
    'qelvsskerin.dll': "the same table: the other layer's title",
}


def code_model(tree, cmake=None):
    """{target id: (name, [artifact paths], [dependency ids])} from the newest code-model reply (with
    CMAKE, a tree configured without the query is configured again with it)."""
    def found():
        return sorted(glob.glob(os.path.join(tree, '.cmake', 'api', 'v1', 'reply', 'codemodel-v2-*.json')),
                      key=os.path.getmtime)
    if not found() and cmake:
        query = os.path.join(tree, '.cmake', 'api', 'v1', 'query')
        os.makedirs(query, exist_ok=True)
        open(os.path.join(query, 'codemodel-v2'), 'w').close()
        subprocess.run([cmake, tree], check=True, stdout=subprocess.DEVNULL)
    if not found():
        raise SystemExit('%s has no code model: configure it again (tools/run.sh asks for it)' % tree)
    replies = found()
    reply_dir = os.path.dirname(replies[-1])
    with open(replies[-1], encoding='utf-8') as f:
        model = json.load(f)
    targets = {}
    for t in model['configurations'][0]['targets']:
        with open(os.path.join(reply_dir, t['jsonFile']), encoding='utf-8') as f:
            detail = json.load(f)
        artifacts = [os.path.normpath(os.path.join(tree, a['path'])) for a in detail.get('artifacts', [])]
        deps = [d['id'] for d in detail.get('dependencies', [])]
        targets[t['id']] = (t['name'], artifacts, deps)
    return targets


def tests_and_programs(tree):
    """[(test name, program path)] of the tree's tests that run a program (a Windows program path)."""
    out = subprocess.run(['ctest', '--show-only=json-v1'], cwd=tree, check=True, capture_output=True,
                         text=True).stdout
    found = []
    for test in json.loads(out).get('tests', []):
        for word in test.get('command', []):
            if word.lower().endswith('.exe'):
                found.append((test['name'], os.path.normpath(os.path.join(tree, word))))
                break
    return found


def main():
    args = sys.argv[1:]
    cmake = take_build_option(args)
    if not args:
        raise SystemExit(__doc__)
    tree = os.path.abspath(args[0])
    wanted = set(args[1:])
    targets = code_model(tree, cmake)
    maker = {}  # artifact path -> target id
    ours = {}   # lower-case binary name -> [artifact paths] (a test build may share a product's name)
    for tid, (_, artifacts, _) in targets.items():
        for a in artifacts:
            maker[a] = tid
            if a.lower().endswith(('.dll', '.exe')):
                ours.setdefault(os.path.basename(a).lower(), []).append(a)
    tests = [(t, p) for t, p in tests_and_programs(tree) if (not wanted or t in wanted) and p in maker]
    if wanted - {t for t, _ in tests}:
        raise SystemExit('no program of the tree runs these tests: %s' % ' '.join(sorted(wanted - {t for t, _ in tests})))
    if cmake:
        jobs = os.environ.get('JOBS', '2')
        names = sorted({targets[maker[p]][0] for _, p in tests})
        subprocess.run([cmake, '--build', tree, '-j', jobs, '--target'] + names, check=True,
                       stdout=subprocess.DEVNULL)

    names_of = {}

    def loads(path):
        if path not in names_of:
            with open(path, 'rb') as f:
                data = f.read()
            names = {n.lower() for n in named_libraries(data)} | {n.lower() for n in pe_imports(data)}
            # A title of TITLES counts only where the binary also holds it with its extension.
            for name in set(names) & set(TITLES):
                if not any(name.encode('ascii') in part.lower() or name.encode('utf-16-le') in part.lower()
                           for part in program_sections(data)):
                    names.discard(name)
            names_of[path] = names
        return names_of[path]

    missing = {}  # (binary, name, target) -> [tests]
    unbuilt = []
    for test, program in tests:
        if not os.path.isfile(program):
            unbuilt.append(test)
            continue
        # Everything the program's target and the targets it depends on make.
        built, todo, seen = set(), [maker[program]], set()
        while todo:
            tid = todo.pop()
            if tid in seen:
                continue
            seen.add(tid)
            built.update(targets[tid][1])
            todo.extend(targets[tid][2])
        # Everything it loads from the tree, through what those load.
        todo, reached = [program], {program}
        while todo:
            path = todo.pop()
            own = os.path.basename(path).lower()
            for name in sorted(loads(path)):
                if name == own or name not in ours or (os.path.basename(path).lower(), name) in NOT_LOADED:
                    continue
                made = ours[name]
                # Where two targets make a file of that name, the one beside the binary or the
                # program is the one found first.
                for folder in (os.path.dirname(path), os.path.dirname(program)):
                    near = [m for m in made if os.path.dirname(m) == folder]
                    if near:
                        made = near
                        break
                if not any(m in built for m in made):
                    key = (os.path.basename(path), os.path.basename(made[0]), targets[maker[made[0]]][0])
                    missing.setdefault(key, []).append(test)
                for m in made:
                    if m not in reached and os.path.isfile(m):
                        reached.add(m)
                        todo.append(m)
    for (binary, name, target), which in sorted(missing.items()):
        print('%s loads %s (target %s), which these test programs do not depend on: %s'
              % (binary, name, target, ' '.join(sorted(which))))
    if unbuilt:
        print('not built, not checked: %s' % ' '.join(sorted(unbuilt)))
    print('%d tests checked, %d binaries load one that their tests may not have built'
          % (len(tests) - len(unbuilt), len(missing)))
    return 1 if missing or unbuilt else 0


if __name__ == '__main__':
    sys.exit(main())
