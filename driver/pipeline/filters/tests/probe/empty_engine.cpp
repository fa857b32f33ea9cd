// A library that loads like an engine but has none of the entry points the filters bind.
extern "C" int __stdcall EngineWithoutEntries(void) { return 0; }
