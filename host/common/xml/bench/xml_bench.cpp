// Benchmark of the XML tree (bash tools/run.sh bench): parse and write time per MB of host-like
// messages at 1 MB and 16 MB, beside a memchr scan of the same bytes. The time per MB should not
// grow with the size.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "xml_element_info.h"
#include "bench_timer.h"

namespace {

double NowMs() { return kt_bench::Now() * 1e3; }

// A message of about `bytes` bytes: a list of items with a few valued children each.
std::string Message(size_t bytes) {
  std::string s = "<?xml version=\"1.0\"?>\n<Items>\n";
  int i = 0;
  while (s.size() < bytes) {
    char item[256];
    std::snprintf(item, sizeof item,
                  "  <Item id=\"%d\">\n    <Name>cheque &amp; stub %d</Name>\n    <Amount>%d.%02d</Amount>\n"
                  "    <Micr>&lt;%09d&lt;</Micr>\n  </Item>\n",
                  i, i, i * 7, i % 100, i);
    s += item;
    ++i;
  }
  return s + "</Items>\n";
}

template <class F>
double BestMs(F f) {
  double best = 1e300;
  for (int r = 0; r < 3; ++r) {
    const double t0 = NowMs();
    f();
    best = std::min(best, NowMs() - t0);
  }
  return best;
}

}  // namespace

int main() {
  std::printf("%-8s %12s %12s %12s %10s %10s\n", "size", "parse ms/MB", "write ms/MB", "memchr ms/MB", "parse/scan",
              "write/scan");
  for (size_t mb : {size_t(1), size_t(16)}) {
    const std::string text = Message(mb << 20);
    const double megabytes = double(text.size()) / double(1 << 20);
    volatile size_t sink = 0;
    const double scan = BestMs([&] {
      size_t n = 0;
      const char* p = text.data();
      const char* end = p + text.size();
      while ((p = static_cast<const char*>(std::memchr(p, '<', size_t(end - p)))) != nullptr) {
        ++n;
        ++p;
      }
      sink = n;
    });
    XmlFileInfo doc;
    const double parse = BestMs([&] {
      if (!doc.Parse(text)) std::printf("parse failed\n");
    });
    std::string out;
    const double write = BestMs([&] { doc.ToString(out); });
    std::printf("%-8s %12.2f %12.2f %12.3f %10.1f %10.1f\n", (std::to_string(mb) + " MB").c_str(), parse / megabytes,
                write / megabytes, scan / megabytes, parse / scan, write / scan);
  }
  return 0;
}
