// A module for the library-loading tests: one export, and (in one of its two builds) a version block.
extern "C" __declspec(dllexport) int FixtureAnswer() { return 42; }
