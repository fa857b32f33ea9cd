// OlderHostStandIn.exe PLUGIN.dll SCRIPT [RECORD]: the older host loads the plug-in, hands its
// object over, runs the script (older_host_script.cpp) on its window's thread and writes the record
// of every call, one line a call (to RECORD, or to the standard output).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "older_host_stand_in.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: OlderHostStandIn PLUGIN.dll SCRIPT [RECORD]\n");
    return 2;
  }
  int result = 0;
  std::string error;
  std::vector<std::string> record;
  {
    kt_host::OlderHost host;
    if (!host.Load(argv[1])) {
      fprintf(stderr, "cannot load the plug-in %s or get its object\n", argv[1]);
      return 3;
    }
    host.Plugin()->UseVarrowInterface(&host);
    result = host.RunScript(argv[2], &error, stdout);
    host.Pump();
    record = host.Calls();
  }
  std::ofstream file;
  if (argc > 3) file.open(argv[3], std::ios::binary);
  std::ostream& out = argc > 3 ? static_cast<std::ostream&>(file) : std::cout;
  for (const std::string& line : record) out << line << "\n";
  if (result != 0) {
    out << "SCRIPT STOPPED " << error << "\n";
    fprintf(stderr, "%s\n", error.c_str());
  }
  out.flush();
  return result;
}
