// What both host stand-ins share: the words of their script lines, and a batch as a host saw it: each item's documents written into a folder, and a summary of
// a line per item (its code line, its images, how it ended) and a line of counts, feeding stops
// and exceptions.
#pragma once
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kt_host {

// The words of a host script line: separated by blanks; a word in double quotes may hold blanks.
std::vector<std::string> SplitWords(const std::string& line);

// A document's element text as one line for the user: the five entities decoded, each line end
// one blank, no blank at the end.
std::string PlainText(const std::string& xmlText);

class HostBatchReport {
 public:
  // `folder` (a Windows path) takes the item documents; empty for none.
  explicit HostBatchReport(std::string folder) : m_folder(std::move(folder)) {}
  void NewItem(int item, const std::string& micr, const std::string& xml);
  void Upstream(int item, const std::string& xml);
  void Finished(int item, const std::string& state, const std::string& xml);
  // One image of the item; the same description twice is listed once (and counted twice).
  void Image(int item, const std::string& description);
  // A feeding stop with the host's reason number, as text.
  void Stopped(const std::string& reason);
  // An exception the plug-in reported: its text (description and instructions) and the driver's
  // status (its name and number).
  void Exception(const std::string& text, const std::string& status);
  // The item lines, then the summary line up to its end: the caller may add to it and ends it.
  void Write(FILE* out) const;
  // What the user must not miss, a line each: the batch ended in an exception (its text and the
  // driver's status), or delivered no item.
  std::vector<std::string> Notices() const;

 private:
  struct Item {
    std::string micr, state;
    std::vector<std::string> images;
  };
  void Save(int item, const char* kind, const std::string& xml) const;

  std::string m_folder;
  std::map<int, Item> m_items;
  std::vector<std::string> m_stops;
  std::vector<std::pair<std::string, std::string>> m_exceptions;  // text, status
  size_t m_imageCount = 0;
};

}  // namespace kt_host
