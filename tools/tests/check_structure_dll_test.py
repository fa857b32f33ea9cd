#!/usr/bin/env python3
"""The rule of tools/check_structure.py against DLLs assembled across folders, on small trees of
CMake files written for each case."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import check_structure  # noqa: E402

# (case, {CMake file: text}, the faults' "file:line" in order)
CASES = [
    ("resource added from another folder",
     {"a/CMakeLists.txt": "kt_add_dll(Drv SOURCES main.cpp)\n",
      "b/CMakeLists.txt": "add_library(kt_b STATIC b.cpp)\ntarget_sources(Drv PRIVATE b.rc)\n"},
     ["b/CMakeLists.txt:2"]),
    ("libraries, properties and build steps from another folder",
     {"a/CMakeLists.txt": "add_library(Drv SHARED main.cpp)\n",
      "b/CMakeLists.txt": "target_link_libraries(Drv PRIVATE kt_b)\n"
                          "  set_property(TARGET Drv PROPERTY LINK_LIBRARY_OVERRIDE_kt_b WHOLE_ARCHIVE)\n"
                          "add_dependencies(Drv kt_fonts)\n"
                          "add_custom_command(TARGET Drv POST_BUILD COMMAND true)\n"},
     ["b/CMakeLists.txt:1", "b/CMakeLists.txt:2", "b/CMakeLists.txt:3", "b/CMakeLists.txt:4"]),
    ("a module library from another folder",
     {"a/CMakeLists.txt": "add_library(Plug MODULE main.cpp)\n",
      "b/sub/extra.cmake": "target_link_options(Plug PRIVATE -s)\n"},
     ["b/sub/extra.cmake:1"]),
    ("everything in the folder that defines it",
     {"a/CMakeLists.txt": "kt_add_dll(Drv SOURCES main.cpp)\ntarget_sources(Drv PRIVATE a.rc)\n"
                          "target_link_libraries(Drv PRIVATE kt_b)\n",
      "a/more.cmake": "add_dependencies(Drv kt_fonts)\n"},
     []),
    ("a static library, a program and a test depending on the DLL",
     {"a/CMakeLists.txt": "add_library(kt_a STATIC a.cpp)\nkt_add_dll(Drv SOURCES main.cpp)\n",
      "b/CMakeLists.txt": "target_link_libraries(kt_a PUBLIC kt_b)\nkt_add_exe(tool SOURCES t.cpp)\n"
                          "add_dependencies(tool Drv)\nkt_add_test(t_tests SOURCES t.cpp DEPENDS Drv)\n"},
     []),
    ("a call on a variable, a commented-out call and a folder named build",
     {"a/CMakeLists.txt": "kt_add_dll(Drv SOURCES main.cpp)\n",
      "b/CMakeLists.txt": "target_sources(${target} PRIVATE x.rc)\n# target_sources(Drv PRIVATE x.rc)\n",
      "build/x64/CMakeLists.txt": "target_sources(Drv PRIVATE x.rc)\n"},
     []),
]


class DllsAssembledAcrossFolders(unittest.TestCase):
    def test_cases(self):
        for case, files, expected in CASES:
            with self.subTest(case), tempfile.TemporaryDirectory() as root:
                for name, text in files.items():
                    path = os.path.join(root, name)
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    with open(path, "w") as f:
                        f.write(text)
                found = check_structure.dlls_assembled_across_folders(root)
                self.assertEqual([fault.split(": ", 1)[0] for fault in found], expected, found)

    def test_the_fault_names_the_dll_and_where_it_is_defined(self):
        with tempfile.TemporaryDirectory() as root:
            for name, text in (("lib/dll/CMakeLists.txt", "kt_add_dll(Drv SOURCES main.cpp)\n"),
                               ("lib/ui/CMakeLists.txt", "target_sources(Drv PRIVATE ui.rc)\n")):
                os.makedirs(os.path.join(root, os.path.dirname(name)))
                with open(os.path.join(root, name), "w") as f:
                    f.write(text)
            self.assertEqual(check_structure.dlls_assembled_across_folders(root),
                             ["lib/ui/CMakeLists.txt:1: target_sources adds to the DLL Drv, which lib/dll defines"])


if __name__ == "__main__":
    unittest.main()
