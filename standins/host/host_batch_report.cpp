/*
 * Collects what a host saw of a batch and turns it into text. The event methods fill a map keyed
 * by item number, creating the entry at the first event that needs one, while the items' documents
 * go straight to disk through Save. Write and Notices only read what was collected, so they belong
 * after the last event. An item number used again shares the earlier entry and overwrites its
 * files.
 */
#include "host_batch_report.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kt_host {

// For example, the line answer "a b" 0 gives three words: answer, a b and 0. A quote counts only
// at the start of a word, "" gives an empty word, and a missing closing quote takes the rest of
// the line.
std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string w;
    if (line[i] == '"') {
      size_t end = line.find('"', i + 1);
      if (end == std::string::npos) end = line.size();
      w = line.substr(i + 1, end - i - 1);
      i = end + 1;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') w += line[i++];
    }
    words.push_back(w);
  }
  return words;
}

// With folder out, item 3 and kind new, the path is out\item-3-new.xml. A file that cannot be
// opened is passed over and the report goes on.
void HostBatchReport::Save(int item, const char* kind, const std::string& xml) const {
  if (m_folder.empty()) return;
  const std::string path = m_folder + "\\item-" + std::to_string(item) + "-" + kind + ".xml";
  if (FILE* f = fopen(path.c_str(), "wb")) {
    fwrite(xml.data(), 1, xml.size(), f);
    fclose(f);
  }
}

void HostBatchReport::NewItem(int item, const std::string& micr, const std::string& xml) {
  m_items[item].micr = micr;
  Save(item, "new", xml);
}

void HostBatchReport::Upstream(int item, const std::string& xml) { Save(item, "upstream", xml); }

void HostBatchReport::Finished(int item, const std::string& state, const std::string& xml) {
  m_items[item].state = state;
  Save(item, "finished", xml);
}

// The list drops repeated descriptions, but the count below includes them, so the summary may show
// more images than the item lines.
void HostBatchReport::Image(int item, const std::string& description) {
  std::vector<std::string>& list = m_items[item].images;
  if (std::find(list.begin(), list.end(), description) == list.end()) list.push_back(description);
  ++m_imageCount;
}

// Reason 0 becomes "0 (the count reached)"; 2 has an empty name in the table and 12 lies outside
// it, so both stay bare numbers.
void HostBatchReport::Stopped(const std::string& reason) {
  static const char* const kReasons[] = {"the count reached", "the main hopper empty", "", "", "stopped by the host",
                                         "", "", "", "an exception"};
  const int n = atoi(reason.c_str());
  const char* name = n >= 0 && n <= 8 ? kReasons[n] : "";
  m_stops.push_back(reason + (*name ? std::string(" (") + name + ")" : std::string()));
}

// Decodes in one pass, so decoded text is not decoded again: "&amp;lt;" becomes "&lt;". A carriage
// return and line feed together give one blank, and line ends before the first text give none.
std::string PlainText(const std::string& xmlText) {
  static const char* const kEntities[][2] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  std::string line;
  for (size_t i = 0; i < xmlText.size(); ++i) {
    bool decoded = false;
    for (const auto& e : kEntities)
      if (xmlText.compare(i, strlen(e[0]), e[0]) == 0) {
        line += e[1];
        // One less than the entity's length, as the loop's own step adds the last one.
        i += strlen(e[0]) - 1;
        decoded = true;
        break;
      }
    if (decoded) continue;
    const char c = xmlText[i];
    if (c == '\r' || c == '\n') {
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += c;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

void HostBatchReport::Exception(const std::string& text, const std::string& status) {
  m_exceptions.emplace_back(PlainText(text), status);
}

std::vector<std::string> HostBatchReport::Notices() const {
  std::vector<std::string> notices;
  for (const auto& e : m_exceptions)
    notices.push_back("the batch ended in an exception: " + (e.first.empty() ? std::string("(no text)") : e.first) +
                      " (driver status " + e.second + ")");
  if (m_items.empty()) notices.push_back("the batch delivered no item");
  return notices;
}

// Items come out in rising number order, the map's order. The two state counts add a bool, 1 for a
// match; other states appear only in the total.
void HostBatchReport::Write(FILE* out) const {
  size_t inPocket = 0, deleted = 0;
  for (const auto& entry : m_items) {
    const Item& i = entry.second;
    inPocket += i.state == "VarrowItemInPocket";
    deleted += i.state == "VarrowItemDeleted";
    std::string images;
    for (const std::string& s : i.images) images += (images.empty() ? "" : ", ") + s;
    fprintf(out, "item %d: MICR \"%s\"; %s; %s\n", entry.first, i.micr.c_str(), images.empty() ? "no images" : images.c_str(),
            i.state.empty() ? "not finished" : i.state.c_str());
  }
  std::string reasons;
  for (const std::string& s : m_stops) reasons += (reasons.empty() ? "" : ", ") + s;
  fprintf(out, "%zu items (%zu in the pocket, %zu deleted), %zu images, feeding stopped with reason %s",
          m_items.size(), inPocket, deleted, m_imageCount, reasons.empty() ? "(none)" : reasons.c_str());
  for (const auto& e : m_exceptions) fprintf(out, "; an exception (%s)", e.second.c_str());
}

}  // namespace kt_host
