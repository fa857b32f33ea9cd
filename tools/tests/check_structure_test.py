#!/usr/bin/env python3
"""The structure check on small trees: each case lays out a few files and says which faults the
check must print (by their start) and that it prints no other."""
import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import check_structure  # noqa: E402

# (name, {path: text}, the starts of the faults expected)
CASES = [
    ("downward only",
     {"base/a.h": "", "driver/core/b.cpp": '#include "a.h"\n', "tools/t/t.cpp": '#include "a.h"\n'},
     []),
    ("cycle between two modules",
     {"base/a.h": '#include "b.h"\n', "driver/core/b.h": '#include "a.h"\n'},
     ["cycle: base -> driver/core -> base", "cycle between top folders: base -> driver -> base"]),
    ("top folders in a cycle through different modules",
     {"emulator/core/doc.cpp": '#include "glyphs.h"\n', "emulator/core/doc.h": "",
      "standins/glyphs/glyphs.h": "", "standins/reader/reader.cpp": '#include "doc.h"\n'},
     ["cycle between top folders: emulator -> standins -> emulator"]),
    ("a cycle of three top folders",
     {"standins/s/s.cpp": '#include "t.h"\n', "tools/testsupport/t.h": '#include "f.h"\n',
      "appframe/f.h": "", "tools/ktscan/k.cpp": '#include "d.h"\n', "emulator/core/d.h": "",
      "emulator/core/e.cpp": '#include "s.h"\n', "standins/s/s.h": ""},
     ["cycle between top folders: emulator -> standins -> tools -> emulator"]),
    ("tests reach up freely",
     {"base/a.h": "", "driver/core/b.h": "", "base/tests/a_test.cpp": '#include "b.h"\n',
      "emulator/tests/e_test.cpp": '#include "x.h"\n', "standins/x/x.h": "",
      "standins/x/x.cpp": '#include "d.h"\n', "emulator/core/d.h": ""},
     []),
    ("an include that climbs, in a test too",
     {"fuzz/harness/h.cpp": '#include "../support/s.h"\n', "fuzz/support/s.h": "",
      "base/tests/t.cpp": '#  include "../a.h"\n', "base/a.h": ""},
     ["base/tests/t.cpp:1: include climbs", "fuzz/harness/h.cpp:1: include climbs"]),
    ("headers differing only by case, in different top folders",
     {"appframe/Frame.h": "", "standins/x/frame.h": ""},
     ["headers differing only by case: appframe/Frame.h, standins/x/frame.h"]),
    ("a folder outside the module roots is not read",
     {"cmake/x.h": '#include "a.h"\n', "base/a.h": '#include "x.h"\n'},
     []),
    ("the portable core reaches Win32 directly, through a header and through a chain of two",
     {"base/core/a.cpp": '#include <cstdint>\n#include <Windows.h>\n', "base/core/b.cpp": '#include "file.h"\n',
      "base/file.h": '#include <shlwapi.h>\n', "base/core/c.h": '#include "list.h"\n',
      "base/core/list.h": '#include "mem.h"\n', "base/mem.h": '#include "file.h"\n'},
     ['base/core/a.cpp:2: the portable module base/core includes <Windows.h>',
      'base/core/b.cpp:1: the portable module base/core reaches <shlwapi.h> through "file.h"',
      'base/core/c.h:1: the portable module base/core reaches <shlwapi.h> through "list.h" -> "mem.h" -> "file.h"',
      'base/core/list.h:1: the portable module base/core reaches <shlwapi.h> through "mem.h" -> "file.h"']),
    ("the portable core reaches Win32 through a cycle of includes, from either end",
     {"base/core/p.cpp": '#include "a.h"\n#include "b.h"\n', "base/a.h": '#include "b.h"\n#include <windows.h>\n',
      "base/b.h": '#include "a.h"\n'},
     ['base/core/p.cpp:1: the portable module base/core reaches <windows.h> through "a.h"',
      'base/core/p.cpp:2: the portable module base/core reaches <windows.h> through "b.h" -> "a.h"']),
    ("the portable core on portable headers; Win32 elsewhere and in its tests",
     {"base/core/a.cpp": '#include "status.h"\n#include "a.h"\n', "base/core/a.h": '#include <vector>\n',
      "include/status.h": "", "include/api.h": '#include <windows.h>\n#include "status.h"\n',
      "base/b.cpp": '#include <windows.h>\n#include "a.h"\n', "base/core/tests/t.cpp": '#include "api.h"\n',
      "base/core/x.h": '#include "y.h"\n', "base/core/y.h": '#include "x.h"\n'},
     []),
]


class StructureCheckTest(unittest.TestCase):
    def test_cases(self):
        for name, files, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                for path, text in files.items():
                    os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                    with open(os.path.join(root, path), "w") as out:
                        out.write(text)
                printed = io.StringIO()
                with contextlib.redirect_stdout(printed):
                    code = check_structure.main([root])
                lines = printed.getvalue().splitlines()
                faults = lines[:-1]
                self.assertEqual(len(faults), len(expected), lines)
                for fault, start in zip(sorted(faults), sorted(expected)):
                    self.assertTrue(fault.startswith(start), (fault, start))
                self.assertEqual(code, 1 if expected else 0)
                self.assertTrue(lines[-1].endswith("%d faults" % len(expected)), lines[-1])


if __name__ == "__main__":
    unittest.main()
