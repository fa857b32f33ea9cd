// The older host's scripts: a line per step, the host's policies, its waits, the plug-in's entry
// points with their arguments, pass-through requests, and the report of the batch.
//
// Script lines (blank lines and lines starting with # are skipped; a word "@file" is the text of
// that file beside the script; a word in double quotes may hold blanks; a word $DEVICE is the
// serial number of the last device configuration, else the last device connected):
//   itemcreated inside|later|never   when the host confirms a new item (default inside)
//   complete on|off        ItemCompleted right after each ItemFinished (default on)
//   exceptions host|test   on StartedExceptionHandling the host's next pump calls ExceptionProcessing
//                          and ExceptionProcessed, or nothing happens (default test)
//   images FOLDER          write every image handed over into FOLDER
//   wait NAME[|NAME...] [COUNT]
//                          pump until the plug-in made the call NAME (any of them) COUNT times
//                          (default 1) since the last entry point of the script (bounded)
//   passthrough DEVICE METHOD [ARG [ITEM]]
//                          a pass-through request; prints "pass-through METHOD: reply"
//   report [FOLDER]        print a line per item, a summary and a line for an exception (its text and
//                          the driver's status) or a batch without items (also recorded as
//                          "note: " lines); with FOLDER also write each item's documents there
//                          (item-N-new.xml, -upstream.xml, -finished.xml)
//   ENTRYPOINT ARGS...     call the entry point, e.g. "StartFeeding $DEVICE 0 5": InitializePlugin
//                          XML, GetPluginDescription, AreDevicesAttached, InitializeDevices,
//                          GetDeviceConfiguration D, GetUniqueOptionsSupported D,
//                          PrepareToChangeOptions D, EnableOptions D GENERIC UNIQUE,
//                          StartFeeding D SOURCE COUNT, StopFeeding D, SetEndorseText D N TEXT,
//                          ReceivePassThroughMessage D XML, ExceptionProcessing D,
//                          ExceptionProcessed D, ItemCompleted D N, ShutdownPlugin
// Every entry point called is recorded as "host: Name(arguments) = answer".
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "host_batch_report.h"
#include "older_host_stand_in.h"

namespace kt_host {

namespace {

const DWORD kWaitBoundMs = 600000;  // a hang guard only

std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text of the first element `name` in a document; empty when there is none.
std::string ElementText(const std::string& xml, const std::string& name) {
  const size_t open = xml.find("<" + name + ">");
  if (open == std::string::npos) return std::string();
  const size_t start = open + name.size() + 2;
  const size_t end = xml.find("</" + name + ">", start);
  return end == std::string::npos ? std::string() : xml.substr(start, end - start);
}

// The document a recorded call carries: from its first "<" to its last ">".
std::string DocumentOf(const std::string& call) {
  const size_t open = call.find('<');
  const size_t close = call.rfind('>');
  return open == std::string::npos || close == std::string::npos || close < open ? std::string()
                                                                                 : call.substr(open, close - open + 1);
}

bool Starts(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

bool OlderHost::Invoke(const std::vector<std::string>& w, std::string& result) {
  VarrowToPluginScannerInterface* p = m_plugin;
  if (!p) return false;
  const std::string& name = w[0];
  auto arg = [&](size_t i) { return i < w.size() ? w[i] : std::string(); };
  auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
  AString text;
  if (name == "InitializePlugin") {
    result = flag(p->InitializePlugin(arg(1).c_str()));
  } else if (name == "GetPluginDescription") {
    const bool answer = p->GetPluginDescription(text);  // the answer fills `text`: called first
    result = flag(answer) + " " + text.c_str();
  } else if (name == "AreDevicesAttached") {
    result = std::to_string(p->AreDevicesAttached());
  } else if (name == "InitializeDevices") {
    result = flag(p->InitializeDevices());
  } else if (name == "GetDeviceConfiguration") {
    const bool answer = p->GetDeviceConfiguration(arg(1).c_str(), text);
    result = flag(answer) + " " + text.c_str();
    const std::string serial = ElementText(text.c_str(), "SerialNumber");
    if (!serial.empty()) {
      std::lock_guard<std::mutex> g(m_lock);
      m_device = serial;
    }
  } else if (name == "GetUniqueOptionsSupported") {
    const bool answer = p->GetUniqueOptionsSupported(arg(1).c_str(), text);
    result = flag(answer) + " " + text.c_str();
  } else if (name == "PrepareToChangeOptions") {
    result = flag(p->PrepareToChangeOptions(arg(1).c_str()));
  } else if (name == "EnableOptions") {
    result = flag(p->EnableOptions(arg(1).c_str(), arg(2).c_str(), arg(3).c_str()));
  } else if (name == "StartFeeding") {
    result = flag(p->StartFeeding(arg(1).c_str(), atoi(arg(2).c_str()), atoi(arg(3).c_str())));
  } else if (name == "StopFeeding") {
    result = flag(p->StopFeeding(arg(1).c_str()));
  } else if (name == "SetEndorseText") {
    result = flag(p->SetEndorseText(arg(1).c_str(), atoi(arg(2).c_str()), arg(3).c_str()));
  } else if (name == "ReceivePassThroughMessage") {
    p->ReceivePassThroughMessage(arg(1).c_str(), arg(2).c_str());
  } else if (name == "ExceptionProcessing") {
    bool handled = false;
    const bool answer = p->ExceptionProcessing(arg(1).c_str(), handled, text);
    result = flag(answer) + " handled " + flag(handled);
  } else if (name == "ExceptionProcessed") {
    result = flag(p->ExceptionProcessed(arg(1).c_str()));
  } else if (name == "ItemCompleted") {
    result = flag(p->ItemCompleted(arg(1).c_str(), atoi(arg(2).c_str())));
  } else if (name == "ShutdownPlugin") {
    result = flag(p->ShutdownPlugin());
  } else {
    return false;
  }
  return true;
}

int OlderHost::RunScript(const std::string& scriptPath, std::string* error, FILE* out) {
  std::ifstream in(scriptPath);
  if (!in) {
    if (error) *error = "cannot read the script " + scriptPath;
    return 2;
  }
  std::string folder = scriptPath;
  const size_t slash = folder.find_last_of("\\/");
  folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
  size_t mark = 0;  // the calls before the last entry point
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> w = SplitWords(line);
    if (w.empty() || w[0][0] == '#') continue;
    std::string device;
    {
      std::lock_guard<std::mutex> g(m_lock);
      device = m_device;
    }
    for (size_t i = 1; i < w.size(); ++i) {
      if (w[i].size() > 1 && w[i][0] == '@') w[i] = ReadTextFile(folder + "\\" + w[i].substr(1));
      if (w[i] == "$DEVICE") w[i] = device;
    }
    auto fail = [&](const std::string& why) {
      if (error) *error = "line " + std::to_string(number) + ": " + why;
      return 1;
    };
    const std::string& c = w[0];
    if (c == "itemcreated" && w.size() == 2 && (w[1] == "inside" || w[1] == "later" || w[1] == "never")) {
      SetItemCreatedPolicy(w[1] == "inside" ? ItemCreatedPolicy::Inside
                           : w[1] == "later" ? ItemCreatedPolicy::Later
                                             : ItemCreatedPolicy::Never);
    } else if (c == "complete" && w.size() == 2 && (w[1] == "on" || w[1] == "off")) {
      SetCompleteItems(w[1] == "on");
    } else if (c == "exceptions" && w.size() == 2 && (w[1] == "host" || w[1] == "test")) {
      SetExceptionPolicy(w[1] == "host" ? ExceptionPolicy::Host : ExceptionPolicy::Test);
    } else if (c == "images" && w.size() == 2) {
      SetImageFolder(w[1]);
    } else if (c == "wait" && (w.size() == 2 || w.size() == 3)) {
      std::vector<std::string> names;
      for (size_t at = 0; at <= w[1].size();) {
        const size_t bar = std::min(w[1].find('|', at), w[1].size());
        names.push_back(w[1].substr(at, bar - at) + "(");
        at = bar + 1;
      }
      const size_t count = w.size() == 3 ? strtoul(w[2].c_str(), nullptr, 10) : 1;
      const bool seen = PumpUntil(
          [&] {
            const std::vector<std::string> calls = Calls();
            size_t n = 0;
            for (size_t i = std::min(mark, calls.size()); i < calls.size(); ++i) {
              for (const std::string& prefix : names) n += Starts(calls[i], prefix);
            }
            return n >= count;
          },
          kWaitBoundMs);
      if (!seen) return fail("no " + w[1] + " within the bound");
    } else if (c == "passthrough" && w.size() >= 3 && w.size() <= 5) {
      std::string xml = "<PassThroughCall><Method>" + w[2] + "</Method><NumberOfArgs>" + (w.size() > 3 ? "1" : "0") +
                        "</NumberOfArgs>";
      if (w.size() > 3) xml += "<Arg1>" + w[3] + "</Arg1>";
      if (w.size() > 4) xml += "<ItemNumber>" + w[4] + "</ItemNumber>";
      xml += "</PassThroughCall>";
      const size_t before = PassThroughMessages().size();
      std::string unused;
      Invoke({"ReceivePassThroughMessage", w[1], xml}, unused);
      Record("host: ReceivePassThroughMessage(" + w[1] + "," + xml + ")");
      const std::vector<std::string> sent = PassThroughMessages();
      const std::string reply = sent.size() > before ? ElementText(sent.back(), "Return") : "(no reply)";
      fprintf(out, "pass-through %s%s%s: %s\n", w[2].c_str(), w.size() > 3 ? " " : "", w.size() > 3 ? w[3].c_str() : "",
              reply.c_str());
    } else if (c == "report" && w.size() <= 2) {
      for (const std::string& notice : WriteReport(w.size() == 2 ? w[1] : std::string(), out)) Record("note: " + notice);
    } else {
      mark = Calls().size();
      std::string result;
      if (!Invoke(w, result)) return fail("unknown step " + c);
      std::string arguments;
      for (size_t i = 1; i < w.size(); ++i) arguments += (i > 1 ? "," : "") + w[i];
      Record("host: " + c + "(" + arguments + ")" + (result.empty() ? std::string() : " = " + result));
      Pump();
    }
  }
  return 0;
}

std::vector<std::string> OlderHost::WriteReport(const std::string& folder, FILE* out) const {
  kt_host::HostBatchReport report(folder);
  for (const std::string& call : Calls()) {
    const std::string xml = DocumentOf(call);
    const int item = int(ItemNumberOf(xml));
    if (Starts(call, "NewItem(")) {
      report.NewItem(item, ElementText(xml, "MICR1"), xml);
    } else if (Starts(call, "EndOfUpstreamData(")) {
      report.Upstream(item, xml);
    } else if (Starts(call, "ItemFinished(")) {
      report.Finished(item, ElementText(xml, "ItemState"), xml);
    } else if (Starts(call, "NewImage(")) {
      // NewImage(device,size,document): every image is its own entry.
      const size_t comma = call.find(',');
      const std::string size = comma == std::string::npos ? "" : call.substr(comma + 1, call.find(',', comma + 1) - comma - 1);
      report.Image(item, ElementText(xml, "Side") + " " + ElementText(xml, "ColorType") + " " + size + " bytes");
    } else if (Starts(call, "FeedingStopped(")) {
      report.Stopped(call.substr(call.rfind(',') + 1, call.rfind(')') - call.rfind(',') - 1));
    } else if (Starts(call, "StartedExceptionHandling(")) {
      report.Exception(ElementText(xml, "Description") + ElementText(xml, "Instructions"), ElementText(xml, "Name"));
    }
  }
  report.Write(out);
  fprintf(out, "\n");
  const std::vector<std::string> notices = report.Notices();
  for (const std::string& notice : notices) fprintf(out, "%s\n", notice.c_str());
  return notices;
}

}  // namespace kt_host
