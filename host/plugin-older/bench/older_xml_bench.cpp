// Benchmark of the older plug-in's XML documents (bash tools/run.sh bench): one 1 MB option
// document against ten of 100 KB, parsed the same way. With parsing in linear time the ratio
// stays near 1; a parser that rescans what it has read shows a ratio near 10.
#include <algorithm>
#include <cstdio>
#include <string>

#include "bench_timer.h"
#include "xml_file_info.h"

namespace {

std::string Options(int items) {
  std::string text = "<Options>";
  for (int i = 0; i < items; ++i) text += "<Item><Name>n" + std::to_string(i) + "</Name><Value>v</Value></Item>";
  return text + "</Options>";
}

// The best of three runs of `times` parses, in seconds.
double Best(const AString& text, int times) {
  double best = 1e300;
  for (int r = 0; r < 3; ++r) {
    const double start = kt_bench::Now();
    for (int i = 0; i < times; ++i) {
      plugin_xml::XmlFileInfo d;
      if (!d.ParseString(text)) std::printf("parse failed\n");
    }
    best = std::min(best, kt_bench::Now() - start);
  }
  return best;
}

}  // namespace

int main() {
  const std::string small = Options(2500);   // about 100 KB
  const std::string large = Options(25000);  // about 1 MB
  const AString smallText = small.c_str(), largeText = large.c_str();
  const double tenSmall = Best(smallText, 10);
  const double oneLarge = Best(largeText, 1);
  std::printf("%-40s %10.2f\n", "10 x 100 KB, ms", tenSmall * 1e3);
  std::printf("%-40s %10.2f\n", "1 x 1 MB, ms", oneLarge * 1e3);
  std::printf("%-40s %10.2f\n", "1 MB / (10 x 100 KB)", oneLarge / tenSmall);
  return 0;
}
