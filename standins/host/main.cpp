// KtHostStandIn.exe PLUGIN.dll SCRIPT [RECORD]: loads the plug-in, runs the script and writes the
// record of every call, one line a call (to RECORD, or to the standard output).
//
// Script lines (blank lines and lines starting with # are skipped; a word "@file" is the text of
// that file beside the script; a word in double quotes may hold blanks):
//   withhold NAME          do not hand over callback NAME
//   answer NAME BYTE       bool callback NAME answers BYTE (default 1)
//   filename NAME TEXT     file-name callback NAME hands out TEXT ("-null": a null pointer)
//   devicestate N          GetVarrowDeviceState answers N
//   callbacks              hand every callback not withheld over
//   images FOLDER          also write every image handed over into FOLDER
//   itemcreated inside|later|never   when the host confirms a NewItemEx item (default inside)
//   exceptions host|test   on StartedExceptionHandling a host thread calls ExceptionProcessing and
//                          ExceptionProcessed, or nothing happens (default test)
//   join                   wait for the host threads of these policies
//   wait NAME [COUNT]      wait until callback NAME was made COUNT times in all; it fails when the
//                          plug-in makes no call for 120 s (a long batch is waited for while its
//                          items come)
//   complete DEVICE        ItemCompleted for every item finished so far (each once)
//   report [FOLDER]        print a line per item, a summary and a line for an exception (its text
//                          and the driver's status) or a batch without items (also written into
//                          the record as NOTE lines); with FOLDER also write each item's documents
//                          there (item-N-new.xml, -upstream.xml, -finished.xml)
// A word $DEVICE stands for the device id of the last DeviceConnected. Images written by
// "images" are named image-SEQUENCE-item-N-SIDE-COLOUR with .tif, .jpg or .bmp by their content.
//   ENTRYPOINT ARGS...     call the entry point, e.g. "StartFeeding Scanner1 0 5"
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "kt_host_stand_in.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: KtHostStandIn PLUGIN.dll SCRIPT [RECORD]\n");
    return 2;
  }
  kt_host::HostStandIn host;
  std::string error;
  const std::string plugin = argv[1];
  if (!host.Load(std::wstring(plugin.begin(), plugin.end()), &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 3;
  }
  const int result = host.RunScript(argv[2], &error);
  std::ofstream file;
  if (argc > 3) file.open(argv[3], std::ios::binary);
  std::ostream& out = argc > 3 ? static_cast<std::ostream&>(file) : std::cout;
  for (const std::string& line : host.Lines()) out << line << "\n";
  for (const std::string& fault : host.Faults()) out << "FAULT " << fault << "\n";
  for (const std::string& notice : host.Notices()) out << "NOTE " << notice << "\n";
  if (result != 0) {
    out << "SCRIPT STOPPED " << error << "\n";
    fprintf(stderr, "%s\n", error.c_str());
  }
  out.flush();
  return result;
}
