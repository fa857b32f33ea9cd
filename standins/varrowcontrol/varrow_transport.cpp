/*
 * Plays the transport of a document scanner as a state machine: method calls come in through Call
 * by DISPID, events go out through a queue. Raise only queues an event and asks for a Pump; Pump
 * hands the queue to the sinks in order and then takes one more step, which is the end of the
 * start-up, the next part of a run, or the script's own batch and close. Items come from the
 * script's list or from the plug-in's call records, and m_current holds the one the getters answer
 * for. InitializeTransport, EnableOptions and StartFeeding must succeed in that order, as each
 * answers false outside the state it needs.
 */
#include "varrow_transport.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "host_batch_report.h"
#include "host_ini_file.h"
#include "kt_host_stand_in.h"
#include "varrow_dispatch.h"

namespace varrow {

namespace {

// Indexed directly by TransportState, so the order must match the enum: state 4 gives
// "TransportReadyToFeed". A new state needs its name at the same place here.
const char* const kStateNames[] = {
    "TransportShutDown",     "TransportStartingUp", "TransportChangeOptions",       "TransportEnablingOptions",
    "TransportReadyToFeed",  "TransportFeeding",    "TransportExceptionInProgress", "TransportShuttingDown",
};

std::string Env(const char* name) {
  char buf[1024];
  const DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
  // On success n is the length without the terminator; when the buffer is too small it is the size
  // needed. A value of 1023 characters therefore still fits, and a longer one counts as unset, as
  // does an empty one.
  return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

std::string ModuleFolder() {
  HMODULE self = nullptr;
  // Looks the module up by the address of a function inside it, which gives the library this code
  // is linked into and not the program that loaded it. The reference count stays unchanged, so
  // there is nothing to free.
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&ModuleFolder), &self);
  char path[MAX_PATH] = {};
  GetModuleFileNameA(self, path, MAX_PATH);
  std::string s = path;
  const size_t slash = s.find_last_of("\\/");
  // The folder comes back without its last separator, so callers add one: "C:\host\control.ocx"
  // gives "C:\host".
  return slash == std::string::npos ? std::string(".") : s.substr(0, slash);
}

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  // Text of nothing but blanks ends here; going on would call substr with npos, which throws.
  if (a == std::string::npos) return {};
  const size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// A file that cannot be opened answers false and leaves *out as it was; an empty file answers true
// with an empty vector.
bool ReadBytes(const std::string& path, std::vector<uint8_t>* out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  out->clear();
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  fclose(f);
  return true;
}

// Converts into a copy, so the caller's variant keeps its type and value. A null pointer or a
// value with no text form gives an empty string.
std::string ArgText(const VARIANT* v) {
  if (!v) return {};
  VARIANT copy;
  VariantInit(&copy);
  std::string s;
  if (SUCCEEDED(VariantChangeType(&copy, const_cast<VARIANT*>(v), 0, VT_BSTR)) && copy.bstrVal) {
    // With a length of -1 the count includes the terminator: "abc" gives n = 4 and a string of 3
    // characters. The second call writes all 4, the last one onto the string's own terminator.
    const int n = WideCharToMultiByte(CP_ACP, 0, copy.bstrVal, -1, nullptr, 0, nullptr, nullptr);
    s.resize(size_t(n > 0 ? n - 1 : 0));
    if (n > 1) WideCharToMultiByte(CP_ACP, 0, copy.bstrVal, -1, &s[0], n, nullptr, nullptr);
  }
  VariantClear(&copy);
  return s;
}

// Answers 0 for a null pointer or a value that does not convert, so a caller cannot tell these
// from a real 0.
long ArgLong(const VARIANT* v) {
  if (!v) return 0;
  VARIANT copy;
  VariantInit(&copy);
  long value = 0;
  if (SUCCEEDED(VariantChangeType(&copy, const_cast<VARIANT*>(v), 0, VT_I4))) value = copy.lVal;
  VariantClear(&copy);
  return value;
}

CallResult Bool(bool b) {
  CallResult r;
  r.type = VT_BOOL;
  // True is held as 1 here, whereas VARIANT_TRUE is -1; whoever fills a VARIANT from the result
  // has to translate it.
  r.number = b ? 1 : 0;
  return r;
}
CallResult Long(long n) {
  CallResult r;
  r.type = VT_I4;
  r.number = n;
  return r;
}
CallResult Text(const std::string& s) {
  CallResult r;
  r.type = VT_BSTR;
  r.text = s;
  return r;
}

}  // namespace

// Reads only the environment and the script. Neither callback is called here, so the object can be
// built before the sinks are ready for events.
Transport::Transport(std::function<void(const Event&)> raise, std::function<void()> post)
    : m_raise(std::move(raise)), m_post(std::move(post)) {
  m_folder = Env("KT_VARROW_OPTIONS");
  if (m_folder.empty()) m_folder = ModuleFolder();
  m_recordPath = Env("KT_VARROW_RECORD");
  const std::string script = Env("KT_VARROW_SCRIPT");
  if (!script.empty()) LoadScript(script);
}

// Defined here and not in the header, because the header only declares HostStandIn and the
// unique_ptr needs the complete type to delete it.
Transport::~Transport() = default;

// Script lines (blank lines and lines starting with # are skipped):
//   init fail                  InitializeTransport answers false
//   startup hold               the start-up waits until the control is released
//   reply METHOD TEXT          the pass-through reply to METHOD(...) (default "VDX_OK")
//   info SECTION KEY VALUE     transport information
//   fail DISPID                that method fails with an automation exception
//   dead AFTER                 the transport dies after AFTER items of a run
//   exception AFTER [TEXT]     the run ends through an exception after AFTER items (TEXT: its text
//                              and the driver's status, as DISPID 76 answers it)
//   plugin                     the items come from the scanner plug-in, as without a script
//   images FOLDER              every image the plug-in hands over is also written into FOLDER; a
//                              run whose images could not all be written ends as an exception whose
//                              text says how many and why
//   batch                      once the start-up has ended, the control enables the options itself,
//                              so the program begins a batch (as after its start-batch dialog)
//   close                      once that batch has ended, the program is closed as its user would
//   pause AFTER                the run waits after AFTER items until the control is released
//   item                       a new item of the runs; the lines below belong to it:
//     state N | micr TEXT | ocr TEXT | endorse TEXT | thickness AVG MAX MIN | iqa
//     image SIDE IMAGE FILE    (FILE beside the script unless absolute)
//     defect SIDE IMAGE TEST TEXT
void Transport::LoadScript(const std::string& path) {
  m_scripted = true;
  // Having a script at all turns the plug-in off; only a "plugin" line further down turns it on
  // again.
  m_usePlugin = false;
  std::ifstream in(path);
  // The separator stays on the folder: "C:\t\run.txt" gives "C:\t\". In a path without one, npos +
  // 1 wraps to 0, the folder is empty, and the image files are looked for from the current
  // directory.
  std::string folder = path.substr(0, path.find_last_of("\\/") + 1);
  std::string line;
  Item* item = nullptr;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    std::string rest;
    std::getline(words, rest);
    rest = Trim(rest);
    std::istringstream more(rest);
    if (verb == "init") {
      m_initFails = rest == "fail";
    } else if (verb == "startup") {
      m_hold = rest == "hold";
    } else if (verb == "reply") {
      std::string method;
      more >> method;
      std::string text;
      std::getline(more, text);
      // Stored under the bare method name, because PassThrough looks up what stands before the
      // parenthesis. A second reply line for the same method replaces the first.
      m_replies[method] = Trim(text);
    } else if (verb == "info") {
      std::string section, key, value;
      more >> section >> key;
      std::getline(more, value);
      m_info[section + "/" + key] = Trim(value);
    } else if (verb == "fail") {
      long id = 0;
      more >> id;
      m_failing.insert(DISPID(id));
    } else if (verb == "dead") {
      more >> m_deadAfter;
    } else if (verb == "pause") {
      more >> m_pauseAfter;
    } else if (verb == "exception") {
      more >> m_exceptionAfter;
      std::getline(more, m_scriptExceptionText);
      m_scriptExceptionText = Trim(m_scriptExceptionText);
    } else if (verb == "plugin") {
      m_usePlugin = true;
    } else if (verb == "images") {
      m_imageFolder = rest;
    } else if (verb == "batch") {
      m_batchOnItsOwn = true;
    } else if (verb == "close") {
      m_closeAfter = true;
    } else if (verb == "item") {
      m_scriptItems.emplace_back();
      // emplace_back may move the earlier items, so the pointer is taken anew each time and must
      // not be kept across another "item" line.
      item = &m_scriptItems.back();
    } else if (item && verb == "state") {
      // From here on the verbs fill the latest item. Before the first "item" line they match
      // nothing and are skipped, as unknown verbs are.
      more >> item->state;
    } else if (item && verb == "micr") {
      item->micr = rest;
    } else if (item && verb == "ocr") {
      item->ocr = rest;
    } else if (item && verb == "endorse") {
      item->endorse = rest;
    } else if (item && verb == "thickness") {
      more >> item->thickness[0] >> item->thickness[1] >> item->thickness[2];
    } else if (item && verb == "iqa") {
      item->iqaDefect = true;
    } else if (item && verb == "image") {
      ItemImage image;
      std::string file;
      more >> image.side >> image.image;
      std::getline(more, file);
      file = Trim(file);
      // A drive letter's colon or a leading separator marks an absolute path; everything else is
      // put behind the script's folder, so "front.tif" beside "C:\t\run.txt" becomes
      // "C:\t\front.tif".
      if (file.size() < 2 || (file[1] != ':' && file[0] != '\\' && file[0] != '/')) file = folder + file;
      // A file that cannot be read leaves the image without bytes, and GetImageByteCount then
      // answers 0 as if the item had no such image.
      ReadBytes(file, &image.bytes);
      item->images.push_back(image);
    } else if (item && verb == "defect") {
      Item::Defect d;
      more >> d.side >> d.image >> d.test;
      std::getline(more, d.text);
      d.text = Trim(d.text);
      item->defects.push_back(d);
    }
  }
}

// Opens and closes the file for each line, so the record is complete up to the last line even if
// the program ends abruptly. Binary mode keeps the line ends a plain \n.
void Transport::Record(const std::string& line) {
  if (m_recordPath.empty()) return;
  FILE* f = fopen(m_recordPath.c_str(), "ab");
  if (!f) return;
  fprintf(f, "%s\n", line.c_str());
  fclose(f);
}

// Nothing is handed to a sink here. The event waits for Pump, so a sink never runs in the middle
// of Call or SetState and cannot see their work half done.
void Transport::Raise(DISPID id, std::vector<long> args) {
  m_events.push_back({id, std::move(args)});
  m_post();
}

// The state changes at once while its events still wait in the queue, so a sink may hear of a
// state already left. EnableOptionsNow queues the change from 2 to 3 and then from 3 to 4; when
// the sink gets the first, GetTransportState already answers 4. The general event goes before the
// state's own one.
void Transport::SetState(TransportState state) {
  const TransportState old = m_state;
  m_state = state;
  Raise(varrow_event::kTransportStateChanged, {long(state), long(old)});
  switch (state) {
    case TransportChangeOptions: Raise(varrow_event::kChangeOptionsState, {long(old)}); break;
    case TransportEnablingOptions: Raise(varrow_event::kEnablingOptions); break;
    case TransportReadyToFeed: Raise(varrow_event::kReadyToFeed, {long(old)}); break;
    case TransportFeeding: Raise(varrow_event::kFeedingStarted); break;
    default: break;
  }
}

// Ends both kinds of waiting, a held start-up and a paused run. The post is needed because a
// waiting transport raises no event that would bring the next Pump.
void Transport::Release() {
  m_hold = false;
  m_paused = false;
  m_post();
}

void Transport::Pump() {
  // A sink can call back into the control or run a message loop and so bring Pump in again. The
  // inner call returns at once, and the loop below delivers whatever was queued meanwhile, which
  // keeps the events in order.
  if (m_raising) return;
  m_raising = true;
  while (!m_events.empty()) {
    const Event e = m_events.front();
    m_events.pop_front();
    std::string line = "event " + std::to_string(e.id);
    for (long a : e.args) line += " " + std::to_string(a);
    Record(line);
    m_raise(e);
  }
  m_raising = false;
  // Reached only with the queue drained, so the sinks have handled the change to StartingUp before
  // ChangeOptions follows. At most one of these branches runs in a Pump; the events it queues ask
  // for the next one.
  if (m_state == TransportStartingUp && !m_hold && !m_startupDone) {
    m_startupDone = true;
    SetState(TransportChangeOptions);
  } else if (m_state == TransportFeeding) {
    Step();
  } else if (m_events.empty()) {
    RunOnItsOwn();
  }
}

// The script's "batch" and "close": what a user of the program would do, done by the control once
// every event so far has been handled.
void Transport::RunOnItsOwn() {
  if (m_batchOnItsOwn && !m_batchBegun && m_startupDone && m_state == TransportChangeOptions) {
    m_batchBegun = true;
    Record("the control begins a batch");
    // A refusal raises no event and leaves the state at ChangeOptions, so the flag records it; the
    // close below can then follow in this same call.
    if (!EnableOptionsNow()) m_feedRefused = true;
  }
  // EnableOptionsNow has left ChangeOptions behind, and only ReturnToChangeOptions leads back
  // there from ReadyToFeed. Being in that state again therefore means the program is done with its
  // batch.
  const bool ended = m_batchBegun && (m_state == TransportChangeOptions || m_feedRefused);
  if (m_closeAfter && ended && !m_closed && m_close) {
    // Set before m_close is called, since closing can bring another Pump, which would otherwise
    // close a second time.
    m_closed = true;
    // What the batch gave, in the output of the program the control is in.
    const std::string summary = "the batch: " + std::to_string(m_itemsThisRun) + " items" +
                                (m_feedRefused ? ", feeding refused" : "") +
                                (m_exceptionText.empty() ? std::string() : ", an exception: " + m_exceptionText);
    printf("%s\n", summary.c_str());
    fflush(stdout);
    Record(summary);
    Record("the control closes the program");
    m_close();
  }
}

// The plug-in is asked before any state changes, so a refusal leaves the transport in
// ChangeOptions with no event raised. With the plug-in in use m_host is set by then, as the
// start-up begins only after StartPlugin has succeeded.
bool Transport::EnableOptionsNow() {
  if (m_state != TransportChangeOptions || (m_usePlugin && !EnablePluginOptions())) return false;
  SetState(TransportEnablingOptions);
  SetState(TransportReadyToFeed);
  return true;
}

// Takes an item through NewItem, Upstream and Finished, one step per Pump, so the sinks have
// handled each event before the next is queued. m_current stays the same through all three.
void Transport::Step() {
  switch (m_step) {
    case RunStep::NewItem: {
      m_current.reset();  // the last item's images lived until its event returned
      if (m_host) {
        // The plug-in hears that an item is completed only now, one step after ItemFinished was
        // queued, when the sinks are through with it. 0 means that no item is waiting for this.
        if (m_completeItem) {
          m_host->Invoke({"ItemCompleted", m_serial, std::to_string(m_completeItem)});
          m_completeItem = 0;
        }
        PollPlugin();
        if (m_arrived.empty()) {
          // Looked at only once m_arrived is empty, so documents that finished before the plug-in
          // went idle are still raised before the run ends.
          if (m_runEnded) {
            m_step = RunStep::None;
            // Images the script wanted written and that could not be: the run failed, and the
            // program tells its user so as it tells an exception.
            const std::string notWritten = m_imageFolder.empty() ? std::string() : m_host->TakeImageWriteFailure();
            if (!notWritten.empty()) {
              m_pluginException = true;
              m_exceptionText += (m_exceptionText.empty() ? "" : " ") + notWritten;
              Record("images: " + notWritten);
            }
            // Both changes are queued: the sinks get the exception state coming from 5, then
            // ReadyToFeed coming from 6, which tells them how the run ended.
            if (m_pluginException) SetState(TransportExceptionInProgress);
            m_pluginException = false;
            SetState(TransportReadyToFeed);
          }
          return;  // the timer looks again
        }
        m_current.reset(new Item(m_arrived.front()));
        m_arrived.pop_front();
        m_completeItem = m_current->number;
        if (!m_event7Raised) {
          m_event7Raised = true;
          Raise(varrow_event::kEvent7);
        }
        Raise(varrow_event::kNewItem);
        m_step = RunStep::Upstream;
        return;
      }
      const bool noMore = m_nextItem >= m_scriptItems.size();
      // The script's endings are tested before the plain end of the items, so "exception 3" with
      // exactly three items still ends the run through the exception. Death comes before a pause,
      // and a pause before an exception at the same count.
      if (m_deadAfter >= 0 && m_itemsThisRun >= m_deadAfter) {
        m_step = RunStep::None;
        // Sets the state directly and not through SetState, so the sinks get the one event for the
        // death and no change of state.
        m_state = TransportShutDown;
        Raise(varrow_event::kTransportDead);
        return;
      }
      if (m_pauseAfter >= 0 && m_itemsThisRun >= m_pauseAfter) {
        // Cleared so that the run waits once only; from then on m_paused holds it until Release. A
        // stop asked for during the pause takes effect after that, as it is tested further down.
        m_pauseAfter = -1;
        m_paused = true;
        Record("paused");
      }
      if (m_paused) return;
      if (m_exceptionAfter >= 0 && m_itemsThisRun >= m_exceptionAfter) {
        m_exceptionAfter = -1;
        m_exceptionText = m_scriptExceptionText;
        m_step = RunStep::None;
        SetState(TransportExceptionInProgress);
        SetState(TransportReadyToFeed);
        return;
      }
      if (m_stopRequested || noMore || (m_oneItem && m_itemsThisRun >= 1)) {
        m_step = RunStep::None;
        SetState(TransportReadyToFeed);
        return;
      }
      // Neither the position nor the counter is set back by StartFeeding, so a later run goes on
      // where the last one stopped. Two one-item runs give the first script item as number 1 and
      // the second as number 2.
      m_current.reset(new Item(m_scriptItems[m_nextItem++]));
      m_current->number = ++m_itemCounter;
      if (!m_event7Raised) {
        m_event7Raised = true;
        Raise(varrow_event::kEvent7);
      }
      Raise(varrow_event::kNewItem);
      m_step = RunStep::Upstream;
      return;
    }
    case RunStep::Upstream:
      Raise(varrow_event::kItemUpstreamData, {0});
      m_step = RunStep::Finished;
      return;
    case RunStep::Finished:
      Raise(varrow_event::kItemFinished, {0});
      ++m_itemsThisRun;
      m_step = RunStep::NewItem;
      return;
    default:
      return;
  }
}

std::string Transport::OptionsFile(bool generic) const {
  return m_folder + (generic ? "\\GenericOptions.ini" : "\\DriverOptions.ini");
}

// Takes the name before the parenthesis, or the whole command if there is none. The script's
// replies come first, so they can also replace the built-in answers below; without a current item
// those are "0" or empty.
std::string Transport::PassThrough(const std::string& command) {
  const std::string method = command.substr(0, command.find('('));
  auto it = m_replies.find(method);
  if (it != m_replies.end()) return it->second;
  const Item* item = Current();
  if (method == "GetLastDocumentThickness") return item ? item->thickness[0] : "0";
  if (method == "GetLastDocumentThicknessMax") return item ? item->thickness[1] : "0";
  if (method == "GetLastDocumentThicknessMin") return item ? item->thickness[2] : "0";
  if (method == "GetLastEndorseText") return item ? item->endorse : "";
  if (method == "IsMICRSensitivityAvailable") return "0";
  return "VDX_OK";
}

CallResult Transport::Call(DISPID id, const std::vector<VARIANT*>& args) {
  // An argument that was not passed reads as an empty text or 0, so the cases below need not check
  // how many there are.
  auto text = [&](size_t i) { return i < args.size() ? ArgText(args[i]) : std::string(); };
  auto number = [&](size_t i) { return i < args.size() ? ArgLong(args[i]) : 0L; };
  std::string line = "call " + std::to_string(id);
  for (VARIANT* v : args) line += v && v->vt == VT_BSTR ? " \"" + ArgText(v) + "\"" : " " + std::to_string(ArgLong(v));
  // Tested before the switch, so a method the script lets fail has no effect at all: a failing
  // InitializeTransport leaves the state as it was.
  if (m_failing.count(id)) {
    Record(line + " -> failed");
    CallResult r;
    r.failed = true;
    r.failure = "The scanning control failed the call " + std::to_string(id) + ".";
    return r;
  }
  CallResult r;
  const Item* item = Current();
  switch (id) {
    case varrow_method::kInitializeTransport: {
      std::string error;
      if (m_initFails || m_state != TransportShutDown) {
        r = Bool(false);
      } else if (m_usePlugin && !StartPlugin(&error)) {
        Record("plug-in: " + error);
        r = Bool(false);
      } else {
        // True only means that the start-up has begun. ChangeOptions follows from a later Pump,
        // and a script with "startup hold" puts it off until Release.
        SetState(TransportStartingUp);
        r = Bool(true);
      }
      break;
    }
    case varrow_method::kShutDownTransport:
      // The serial number stands for a plug-in that has started. The calls undo StartPlugin in
      // reverse, devices before plug-in before DLL, and clearing the serial keeps a second
      // shutdown from repeating them.
      if (m_host && !m_serial.empty()) {
        m_host->Invoke({"ShutdownDevices"});
        m_host->Invoke({"ShutdownPlugin"});
        m_host->Invoke({"DeInitializeDll"});
        m_serial.clear();
      }
      SetState(TransportShuttingDown);
      SetState(TransportShutDown);
      r = Bool(true);
      break;
    case varrow_method::kGetTransportState: r = Long(m_state); break;
    case varrow_method::kGetTransportStateText: r = Text(kStateNames[m_state]); break;
    case varrow_method::kEnableOptions: r = Bool(EnableOptionsNow()); break;
    case varrow_method::kStartFeeding:
      if (m_state != TransportReadyToFeed) {
        r = Bool(false);
      } else {
        m_oneItem = number(1) != 0;
        m_stopRequested = false;
        m_itemsThisRun = 0;
        m_event7Raised = false;
        m_step = RunStep::NewItem;
        m_exceptionText.clear();
        if (m_host) {
          // Taken before StartFeeding is invoked: records of earlier runs are passed over, while
          // those the plug-in makes during the call itself still count for this run.
          m_seenRecords = m_host->Records().size();
          m_host->TakeImageWriteFailure();  // what an earlier run could not write was told then
          m_runEnded = false;
          m_pluginException = false;
          m_arrived.clear();
          m_building.clear();
          // A refused start leaves the transport in ReadyToFeed with no event raised; the caller
          // learns of it from the false answer.
          if (m_host->Invoke({"StartFeeding", m_serial, std::to_string(number(0)), m_oneItem ? "1" : "0"}) != "1") {
            m_step = RunStep::None;
            m_feedRefused = true;
            r = Bool(false);
            break;
          }
        }
        SetState(TransportFeeding);
        r = Bool(true);
      }
      break;
    case varrow_method::kStopFeeding:
      // Only a request. A script run ends at its next NewItem step, after the current item's
      // events; a plug-in run ends once the plug-in reports that it is idle or has stopped.
      m_stopRequested = m_state == TransportFeeding;
      if (m_host && m_stopRequested) m_host->Invoke({"StopFeeding", m_serial});
      r = Bool(true);
      break;
    case varrow_method::kGetItemNumber: r = Long(item ? item->number : 0); break;
    case varrow_method::kGetMicrText: r = Text(item ? item->micr : ""); break;
    case varrow_method::kGetOcrText: r = Text(item ? item->ocr : ""); break;
    case varrow_method::kOpenItemData: r = Bool(true); break;
    case varrow_method::kSendPassThrough: r = Text(m_host ? PluginPassThrough(text(0)) : PassThrough(text(0))); break;
    case varrow_method::kReportInfo: case varrow_method::kReportError: r = Bool(true); break;
    case varrow_method::kGetTransportInfo: {
      auto it = m_info.find(text(0) + "/" + text(1));
      // The script's value comes first. Failing that, the plug-in's configuration is searched by
      // the key alone, without regard to the section, and with no plug-in the answer is empty.
      r = Text(it != m_info.end() ? it->second : m_host ? kt_host::ElementText(m_configuration, text(1)) : "");
      break;
    }
    case varrow_method::kSetGenericOption: case varrow_method::kSetDriverOption: {
      Zor::IniFile::IniFile file(OptionsFile(id == varrow_method::kSetGenericOption));
      const bool ok = file.SetString(text(0), text(1), text(2));
      if (!ok)
        (id == varrow_method::kSetGenericOption ? m_genericError : m_driverError) =
            "The option file " + OptionsFile(id == varrow_method::kSetGenericOption) + " cannot be written.";
      r = Bool(ok);
      break;
    }
    case varrow_method::kGetGenericOption: case varrow_method::kGetDriverOption: {
      Zor::IniFile::IniFile file(OptionsFile(id == varrow_method::kGetGenericOption));
      r = Text(file.GetString(text(0), text(1), ""));
      break;
    }
    case varrow_method::kGetGenericOptionError: r = Text(m_genericError); break;
    case varrow_method::kGetDriverOptionError: r = Text(m_driverError); break;
    case varrow_method::kReturnToChangeOptions:
      // In any other state nothing changes, yet the answer is still true.
      if (m_state == TransportReadyToFeed) SetState(TransportChangeOptions);
      r = Bool(true);
      break;
    case varrow_method::kGetItemState: r = Long(item ? item->state : 0); break;
    case varrow_method::kGetImageByteCount: case varrow_method::kGetImageAddress: {
      const ItemImage* found = nullptr;
      if (item)
        for (const ItemImage& image : item->images)
          if (image.side == number(0) && image.image == number(1) && !image.bytes.empty()) found = &image;
      if (id == varrow_method::kGetImageByteCount) {
        r = Long(found ? long(found->bytes.size()) : 0);
      } else {
        r.type = sizeof(void*) == 8 ? VT_I8 : VT_I4;
        // Points into the current item's own bytes, so it holds only until a later NewItem step
        // drops that item; a sink has to copy the image before it returns from the item's last
        // event. On 64-bit, number keeps just the low 32 bits and address has the whole pointer.
        r.address = found ? LONGLONG(reinterpret_cast<INT_PTR>(found->bytes.data())) : 0;
        r.number = long(r.address);
      }
      break;
    }
    case varrow_method::kRunEvent62: case varrow_method::kRunEvent63: r = Long(0); break;
    case varrow_method::kSetEndorsementText: r = Bool(m_host ? SetPluginEndorsement(text(2)) : true); break;
    case varrow_method::kHasIqaDefect: r = Bool(item && item->iqaDefect); break;
    case varrow_method::kGetDefectResult: case varrow_method::kGetDefectText: {
      const Item::Defect* found = nullptr;
      if (item)
        for (const Item::Defect& d : item->defects)
          if (d.side == number(0) && d.image == number(1) && d.test == number(2)) found = &d;
      r = id == varrow_method::kGetDefectResult ? Long(found ? 1 : 0) : Text(found ? found->text : "");
      break;
    }
    case varrow_method::kGetLastExceptionText: r = Text(m_exceptionText); break;
    case varrow_method::kSaveImage: {
      bool ok = false;
      if (item)
        for (const ItemImage& image : item->images)
          if (image.side == number(0) && image.image == number(1)) {
            FILE* f = fopen(text(2).c_str(), "wb");
            ok = f && fwrite(image.bytes.data(), 1, image.bytes.size(), f) == image.bytes.size();
            // fclose comes first in the condition so that the file is closed even after a short
            // write. Its own result counts too, since buffered bytes may reach the disk only then.
            if (f) ok = fclose(f) == 0 && ok;
          }
      r = Bool(ok);
      break;
    }
    default:
      r.failed = true;
      r.failure = "No such member.";
      Record(line + " -> no member");
      return r;
  }
  std::string result = r.type == VT_BSTR ? "\"" + r.text + "\"" : std::to_string(r.type == VT_I8 ? 0 : r.number);
  // The pointer's value differs from one process to the next, so the record says only whether
  // there was one; records of the same script stay comparable.
  if (id == varrow_method::kGetImageAddress) result = r.address ? "address" : "0";
  Record(line + " -> " + result);
  return r;
}

// Goes through the text once, character by character, so the & of an entity it has just written is
// not escaped again. Quotes stay as they are, which suits element text but not attribute values.
std::string Xml(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// The steps build on each other: load, InitializeDll, callbacks, InitializePlugin,
// InitializeDevices. The first to fail leaves its reason in *error and the rest are not tried.
bool Transport::StartPlugin(std::string* error) {
  m_host.reset(new kt_host::HostStandIn);
  // The host's program folder: the plug-in, and the driver in "API Files" below it.
  std::string program = Env("KT_VARROW_PROGRAM");
  if (program.empty()) program = ModuleFolder();
  const std::string plugin = program + "\\Brenvik-KT40KT70KTS1.dll";
  if (!m_host->Load(std::wstring(plugin.begin(), plugin.end()), error)) {
    m_host.reset();
    return false;
  }
  m_host->SetExceptionPolicy(kt_host::HostStandIn::ExceptionPolicy::HostThread);
  if (!m_imageFolder.empty()) m_host->SetImageFolder(m_imageFolder);
  if (m_host->Invoke({"InitializeDll"}) != "1") {
    *error = "InitializeDll failed";
    return false;
  }
  m_host->HandOverCallbacks();
  const std::string xml = "<InitializePlugin><LocalDataDirectory>" + Xml(m_folder) + "</LocalDataDirectory><LocalProgramDirectory>" +
                          Xml(program) + "</LocalProgramDirectory><OEMLoggingEnabled>false</OEMLoggingEnabled></InitializePlugin>";
  if (m_host->Invoke({"InitializePlugin", xml}) != "1" || m_host->Invoke({"InitializeDevices"}) != "1") {
    *error = "the plug-in did not start";
    return false;
  }
  // The serial number is the quoted argument of the recorded call. In DeviceConnected("S1") a is
  // 15 and b is 19, so the 2 characters from 17 on are taken. If several devices connected, the
  // last one is used.
  for (const kt_host::CallRecord& r : m_host->Records())
    if (r.name == "DeviceConnected") {
      const size_t a = r.line.find("(\"");
      const size_t b = r.line.find("\")", a);
      if (a != std::string::npos && b != std::string::npos) m_serial = r.line.substr(a + 2, b - a - 2);
    }
  if (m_serial.empty()) {
    *error = "no device";
    return false;
  }
  const std::string configuration = m_host->Invoke({"GetDeviceConfiguration", m_serial});
  // The first two characters of the answer are not part of the document; an answer of two or fewer
  // gives an empty configuration.
  m_configuration = configuration.size() > 2 ? configuration.substr(2) : std::string();
  Record("plug-in started with " + m_serial);
  return true;
}

// Turns an option file into XML with one element per section and one per key inside it. Only the
// values are escaped, so section and key names have to be valid XML names.
std::string Transport::OptionsDocument(bool generic) const {
  Zor::IniFile::IniFile file(OptionsFile(generic));
  const std::string root = generic ? "GenericOptions" : "UniqueOptions";
  std::string xml = "<" + root + ">";
  for (const std::string& section : file.GetSections()) {
    // A section without a name would give an element without one, which is not XML.
    if (section.empty()) continue;
    xml += "<" + section + ">";
    for (const std::string& key : file.GetKeys(section)) xml += "<" + key + ">" + Xml(file.GetString(section, key, "")) + "</" + key + ">";
    xml += "</" + section + ">";
  }
  return xml + "</" + root + ">";
}

// The option files are read anew each time the options are enabled, so whatever SetGenericOption
// and SetDriverOption wrote before that is included.
bool Transport::EnablePluginOptions() {
  if (m_host->Invoke({"PrepareToChangeOptions", m_serial}) != "1") return false;
  const std::string generic = OptionsDocument(true), unique = OptionsDocument(false);
  Record("options " + generic + " " + unique);
  return m_host->Invoke({"EnableOptions", m_serial, generic, unique}) == "1";
}

// The fixed endorsement text for the rear endorser, as the host hands it to the plug-in.
bool Transport::SetPluginEndorsement(const std::string& text) {
  return m_host->Invoke({"SetEndorseText", m_serial, "1", "<EndorseText><Line1>" + Xml(text) + "</Line1></EndorseText>"}) ==
         "1";
}

std::string Transport::PluginPassThrough(const std::string& command) {
  // "Method(arguments)" as the plug-in's request document; a quoted argument loses its quotes.
  const size_t open = command.find('(');
  const std::string method = Trim(command.substr(0, open));
  std::string argument;
  if (open != std::string::npos) {
    const size_t close = command.rfind(')');
    // The search for the closing parenthesis runs from the end, so parentheses inside the argument
    // survive. Everything between the outer pair is one argument, commas included; without a
    // closing one the rest of the command is taken.
    argument = Trim(command.substr(open + 1, close == std::string::npos || close < open ? std::string::npos : close - open - 1));
  }
  // The length test keeps a lone quote, which is front and back at once, from being cut. A quoted
  // empty argument becomes empty here and is then sent as no argument at all.
  if (argument.size() >= 2 && argument.front() == '"' && argument.back() == '"') argument = argument.substr(1, argument.size() - 2);
  std::string xml = "<PassThroughCall><Method>" + Xml(method) + "</Method><NumberOfArgs>" + (argument.empty() ? "0" : "1") +
                    "</NumberOfArgs>";
  if (!argument.empty()) xml += "<Arg1>" + Xml(argument) + "</Arg1>";
  if (m_current) xml += "<ItemNumber>" + std::to_string(m_current->number) + "</ItemNumber>";
  xml += "</PassThroughCall>";
  // The reply does not come back from Invoke but as a call the plug-in makes to the host. If the
  // count has not grown there was no reply, and without this test the loop below would return the
  // one to an earlier command.
  const size_t before = m_host->CountCalls("SendPassThroughMessage");
  m_host->Invoke({"ReceivePassThroughMessage", m_serial, xml});
  if (m_host->CountCalls("SendPassThroughMessage") == before) return "";
  std::string reply;
  for (const kt_host::CallRecord& r : m_host->Records())
    if (r.name == "SendPassThroughMessage") reply = kt_host::ElementText(r.line, "Return");
  return reply;
}

void Transport::PollPlugin() {
  // Works on a copy of the list; calls recorded meanwhile are left for the next poll, as
  // m_seenRecords stops at the end of this copy.
  const std::vector<kt_host::CallRecord> records = m_host->Records();
  for (; m_seenRecords < records.size(); ++m_seenRecords) {
    const kt_host::CallRecord& r = records[m_seenRecords];
    if (r.name == "NewItemEx") {
      // The next document's code line can come before the last one is finished: items are kept
      // by their numbers until they are finished.
      Item building;
      building.number = atol(kt_host::ElementText(r.line, "ItemNumber").c_str());
      building.micr = kt_host::ElementText(r.line, "MICR1");
      building.ocr = kt_host::ElementText(r.line, "OCR1");
      m_building[building.number] = std::move(building);
    } else if (r.name == "ItemFinished") {
      const auto found = m_building.find(atol(kt_host::ElementText(r.line, "ItemNumber").c_str()));
      // An item finished without a NewItemEx in this run is passed over; the loop still counts its
      // record as seen.
      if (found == m_building.end()) continue;
      Item& finished = found->second;
      for (const kt_host::HostStandIn::Image& image : m_host->Images()) {
        if (atol(kt_host::ElementText(image.xml, "ItemNumber").c_str()) != finished.number) continue;
        const std::string colour = kt_host::ElementText(image.xml, "ColorType");
        ItemImage slot;
        slot.side = kt_host::ElementText(image.xml, "Side") == "Rear" ? 1 : 0;
        // These are the numbers the image getters compare with. A colour type outside the three
        // becomes -1 and the image is dropped below.
        slot.image = colour == "Bitonal" ? 0 : colour == "Grayscale" ? 1 : colour == "Color" ? 2 : -1;
        slot.bytes = image.data;
        if (slot.image >= 0) finished.images.push_back(std::move(slot));
      }
      // finished refers into the map, so it has to be moved out before its entry is erased.
      m_arrived.push_back(std::move(finished));
      m_building.erase(found);
    } else if (r.name == "StartedExceptionHandling") {
      m_pluginException = true;
      // The exception's text on one line, and the driver's status.
      const std::string text =
          kt_host::PlainText(kt_host::ElementText(r.line, "Description") + kt_host::ElementText(r.line, "Instructions"));
      // A later exception in the same run replaces the text of an earlier one, and StartFeeding
      // clears it for the next run.
      m_exceptionText = text + " (driver status " + kt_host::ElementText(r.line, "Name") + " " +
                        kt_host::ElementText(r.line, "Number") + ")";
      Record("exception: " + m_exceptionText);
    } else if (r.name == "DeviceIsIdle" || r.name == "FeedingStopped") {
      // Only noted here; Step ends the run after the items still in m_arrived have been raised.
      m_runEnded = true;
    }
  }
}

}  // namespace varrow
