// Loading a firmware file (Motorola S-records, ".mot") into the scanner's flash: a producer
// thread reads the file, refuses it when any record is bad, lies outside the flash map or when
// it holds no data, and cuts it into the flash map's erase blocks; a writer thread erases and
// writes every block the file touches, then reads them all back and compares. Both report to the
// display queue, which the Firm Load dialog's timer (or any other owner) takes without waiting.
// Every thread is joined by this object.
#pragma once
#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "memory_block.h"
#include "msg_queue.h"

class CScannerDevice;

class CFirmLoader {
 public:
  static const uint32_t kLoadingTextId = 56;
  static const uint32_t kCompareTextId = 57;

  explicit CFirmLoader(CScannerDevice& scanner);
  ~CFirmLoader();
  CFirmLoader(const CFirmLoader&) = delete;
  CFirmLoader& operator=(const CFirmLoader&) = delete;

  // The message box of the load's failures (texts: "Failure Loading", a command error's message);
  // by default a message box over the active window.
  void SetMessageBox(std::function<void(const std::string&)> box) { m_box = std::move(box); }

  // When the scanner runs its firmware: FF 00 65, close, the 4000 ms wait (through `wait`, the
  // wait dialog's seam; the scanner's own wait when empty), OpenDevice(3). A command error is
  // shown and gives 0.
  int EnterLoader(const std::function<void(std::function<void()>)>& wait = nullptr);
  // Starts the producer for a file: busy, counts 0. 0 when a load runs already.
  int Start(const std::string& path);
  // Takes every waiting display message without waiting: status texts, counts, total, end.
  // Gives 1 while the load is busy.
  int Poll();
  // Whether the producer thread object still exists (it is joined by Finish), and whether it has
  // ended.
  bool HasProducer() const { return m_producer.joinable(); }
  bool ProducerEnded() const { return m_producerEnded.load(); }
  // After the end (Poll gave 0): joins the producer; its result (1 success).
  int Finish();
  // Runs a load to its end on the caller's thread (Start, Poll until the end, Finish).
  int Run(const std::string& path);
  // After a successful load: FF 00 C7, close, the 4000 ms wait, OpenDevice(0). A command error is
  // shown and gives 0.
  int RestartScanner(const std::function<void(std::function<void()>)>& wait = nullptr);

  uint32_t GetWritten() const { return m_written; }
  uint32_t GetCompared() const { return m_compared; }
  uint32_t GetTotal() const { return m_total; }
  const std::string& GetLoadingText() const { return m_loadingText; }
  const std::string& GetCompareText() const { return m_compareText; }
  int GetResult() const { return m_result; }
  // The writer's remembered error message (empty when none).
  const std::string& GetErrorText() const { return m_errorText; }

 private:
  void Handle(CMessage* message);  // one display message, deleted
  int RunProducer(std::string path);
  // Checks every record (decoded, inside the flash map) and that there are data; throws int.
  void CheckRecords(CMemoryBlockList& records);
  void RunWriter();
  void RunWait();
  void WriteBlock(CMemoryBlock& block);
  void CompareBlock(CMemoryBlock& block);
  void Show(const std::string& text);
  void Text(CMsgQueue& queue, uint32_t id, const char* text);

  CScannerDevice& m_scanner;
  std::function<void(const std::string&)> m_box;
  CMsgQueue m_writerQueue, m_displayQueue;
  std::thread m_producer, m_writer, m_waiter;
  HANDLE m_writerDone;  // the writer's end
  HANDLE m_ready;       // the wait thread's 4000 ms are over
  std::atomic<int> m_producerResult{0};
  std::atomic<bool> m_producerEnded{false};
  bool m_eraseFirst = false;    // the writer erases this address first
  uint32_t m_firstErase = 0;
  std::atomic<int> m_writerResult{0};
  std::string m_errorText;  // written by the writer before it signals its end
  int m_busy = 0;
  int m_result = 0;
  uint32_t m_written = 0, m_compared = 0, m_total = 0;
  std::string m_loadingText, m_compareText;
};
