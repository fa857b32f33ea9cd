// The host's scanning control as the test program meets it: the transport and its states, the
// option stores, the items with their data and images, and the events, raised on the thread that
// made the control. This engine plays the host from a script (items with fixture images, state
// changes, failures); with no script it runs the real scanner plug-in through the host stand-in.
// Its surroundings, from the environment:
//   KT_VARROW_SCRIPT   the script (see LoadScript); unset: the plug-in
//   KT_VARROW_OPTIONS  the folder of the option files GenericOptions.ini and DriverOptions.ini
//                      (default: the control's folder), also the plug-in's data folder
//   KT_VARROW_PROGRAM  the host's program folder with the plug-in and "API Files" (default: the
//                      control's folder)
//   KT_VARROW_RECORD   a file every method call and event is appended to, one line each
// Besides the methods the test program calls, DISPID 76 answers the last run's exception: its
// text and the driver's status ("" when the run had none).
#pragma once
#include <windows.h>
#include <oaidl.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kt_host {
class HostStandIn;
}

namespace varrow {

enum TransportState {
  TransportShutDown,
  TransportStartingUp,
  TransportChangeOptions,
  TransportEnablingOptions,
  TransportReadyToFeed,
  TransportFeeding,
  TransportExceptionInProgress,
  TransportShuttingDown,
};

// One event: its DISPID and its long arguments.
struct Event {
  DISPID id;
  std::vector<long> args;
};

struct ItemImage {
  int side = 0, image = 0;
  std::vector<uint8_t> bytes;
};

struct Item {
  long number = 0;
  long state = 2;
  std::string micr, ocr, endorse;
  std::string thickness[3] = {"0", "0", "0"};
  bool iqaDefect = false;
  std::vector<ItemImage> images;
  struct Defect {
    int side, image, test;
    std::string text;
  };
  std::vector<Defect> defects;
};

// One method call's outcome: the variant result or a failure with its text.
struct CallResult {
  VARTYPE type = VT_EMPTY;
  long number = 0;
  LONGLONG address = 0;
  std::string text;
  bool failed = false;
  std::string failure;
};

class Transport {
 public:
  // `raise` hands one event to the sinks (on the control's thread); `post` asks for Pump to run
  // soon on that thread.
  Transport(std::function<void(const Event&)> raise, std::function<void()> post);
  ~Transport();

  // One method call by DISPID with its arguments (longs and texts, in declaration order).
  CallResult Call(DISPID id, const std::vector<VARIANT*>& args);
  // Runs what is due: queued events, the next step of a run.
  void Pump();
  // The start-up may go on (a script that holds it waits for this).
  void Release();
  // What closes the program the control is in (the script's "close"), as its user would.
  void SetCloser(std::function<void()> close) { m_close = std::move(close); }

 private:
  struct Script;
  void LoadScript(const std::string& path);
  void Record(const std::string& line);
  void SetState(TransportState state);
  void Raise(DISPID id, std::vector<long> args = {});
  void Step();
  std::string OptionsFile(bool generic) const;
  std::string PassThrough(const std::string& command);
  const Item* Current() const { return m_current.get(); }
  // The real road: the scanner plug-in beside the control, played by the host stand-in.
  bool StartPlugin(std::string* error);
  bool EnablePluginOptions();
  bool EnableOptionsNow();
  void RunOnItsOwn();
  void PollPlugin();
  std::string OptionsDocument(bool generic) const;
  std::string PluginPassThrough(const std::string& command);
  bool SetPluginEndorsement(const std::string& text);

  std::function<void(const Event&)> m_raise;
  std::function<void()> m_post;
  TransportState m_state = TransportShutDown;
  std::deque<Event> m_events;
  bool m_raising = false;
  bool m_scripted = false;
  bool m_usePlugin = true;       // the items come from the scanner plug-in (no script, or "plugin")
  bool m_batchOnItsOwn = false;  // "batch": one batch begins once the start-up has ended
  bool m_closeAfter = false;     // "close": the program is closed once that batch has ended
  bool m_batchBegun = false, m_closed = false, m_feedRefused = false;
  std::string m_imageFolder;     // "images": every image the plug-in hands over is written there
  std::string m_exceptionText;   // the last run's exception: its text and the driver's status
  std::string m_scriptExceptionText;
  std::function<void()> m_close;
  bool m_hold = false;
  bool m_initFails = false;
  bool m_startupDone = false;
  std::set<DISPID> m_failing;
  std::map<std::string, std::string> m_replies;  // pass-through method -> reply
  std::map<std::string, std::string> m_info;     // "section/key" -> value
  std::vector<Item> m_scriptItems;
  size_t m_nextItem = 0;
  long m_itemCounter = 0;
  int m_deadAfter = -1;       // the transport dies after this many items of a run
  int m_exceptionAfter = -1;  // the run ends through an exception after this many items
  int m_pauseAfter = -1;      // the run waits after this many items until the control is released
  bool m_paused = false;
  std::unique_ptr<Item> m_current;
  enum class RunStep { None, NewItem, Upstream, Finished, End };
  RunStep m_step = RunStep::None;
  bool m_oneItem = false;
  bool m_stopRequested = false;
  bool m_event7Raised = false;
  int m_itemsThisRun = 0;
  std::string m_genericError, m_driverError;
  std::unique_ptr<kt_host::HostStandIn> m_host;
  std::string m_serial, m_configuration;
  size_t m_seenRecords = 0;
  std::deque<Item> m_arrived;  // finished items of the plug-in, not yet raised
  std::map<long, Item> m_building;  // items given to the host and not finished yet, by number
  bool m_runEnded = false;
  bool m_pluginException = false;  // the plug-in handled an exception during the run
  long m_completeItem = 0;
  std::string m_recordPath;
  std::string m_folder;
};

}  // namespace varrow
