/*
 * Loads a firmware file into flash with three threads and two queues. The producer reads and
 * checks the file, cuts it into erase blocks and queues them; the writer takes them from that
 * queue, writes them and compares them; a short-lived third thread runs the wait before the device
 * is opened. Progress, texts and the end go to the display queue, which the owner empties with
 * Poll or Run, so the counts are changed on the owner's thread only. The order is EnterLoader,
 * Start, Poll until it gives 0, Finish, then RestartScanner.
 */
#include "firm_loader.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>

#include "scanner_device.h"
#include "service_text.h"

namespace {

// Ids of the count messages, by which Handle tells them apart; written and compared carry
// increments, total a full value.
const uint32_t kWrittenParam = 49, kComparedParam = 51, kTotalParam = 52;

// Runs a job directly (no wait box).
void RunDirect(std::function<void()> job) { job(); }

}  // namespace

// Both events are manual-reset: once set they stay set until the next Start resets them.
CFirmLoader::CFirmLoader(CScannerDevice& scanner)
    : m_scanner(scanner), m_writerDone(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_ready(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

CFirmLoader::~CFirmLoader() {
  // The producer joins the writer and the wait thread before it ends.
  if (m_producer.joinable()) m_producer.join();
  if (m_writer.joinable()) m_writer.join();
  if (m_waiter.joinable()) m_waiter.join();
  CloseHandle(m_writerDone);
  CloseHandle(m_ready);
}

// Runs on the producer thread as well as the caller's, so a box given to SetMessageBox must work
// from either.
void CFirmLoader::Show(const std::string& text) {
  if (m_box) m_box(text);
  else MessageBoxA(GetActiveWindow(), text.c_str(), "", MB_OK | MB_ICONEXCLAMATION);
}

void CFirmLoader::Text(CMsgQueue& queue, uint32_t id, const char* text) {
  queue.Post(new CTextMessage(LocalizedText(text), id));
}

int CFirmLoader::EnterLoader(const std::function<void(std::function<void()>)>& wait) {
  // A scanner already in its loader needs no command, wait or reopening.
  if (m_scanner.GetBootFlag()) return 1;
  try {
    m_scanner.ChangeBootMode();
    m_scanner.Close();
    (wait ? wait : RunDirect)([this] { m_scanner.Wait(4000); });
    m_scanner.OpenDevice(3);
  } catch (CCmdError* error) {
    Show(error->GetErrorMessage());
    delete error;
    return 0;
  }
  return 1;
}

int CFirmLoader::RestartScanner(const std::function<void(std::function<void()>)>& wait) {
  try {
    m_scanner.ServiceReset();
    m_scanner.Close();
    (wait ? wait : RunDirect)([this] { m_scanner.Wait(4000); });
    m_scanner.OpenDevice(0);
  } catch (CCmdError* error) {
    Show(error->GetErrorMessage());
    delete error;
    return 0;
  }
  // The loader still runs: what was written does not start as firmware.
  if (m_scanner.GetBootFlag()) {
    Show(LocalizedText("The scanner runs its loader after the restart: the firmware did not start."));
    return 0;
  }
  return 1;
}

int CFirmLoader::Start(const std::string& path) {
  // The thread stays joinable after it has ended, so a new load is refused until Finish has joined
  // the last one.
  if (m_producer.joinable()) return 0;
  m_busy = 1;
  m_result = 0;
  m_written = m_compared = m_total = 0;
  m_errorText.clear();
  ResetEvent(m_writerDone);
  ResetEvent(m_ready);
  m_producerEnded = false;
  m_producer = std::thread([this, path] {
    m_producerResult = RunProducer(path);
    m_producerEnded = true;
  });
  return 1;
}

// Takes ownership of the message and deletes it on return, whatever its type.
void CFirmLoader::Handle(CMessage* message) {
  std::unique_ptr<CMessage> m(message);
  switch (m->GetMessageType()) {
    case kMsgText: {
      const CTextMessage* t = static_cast<CTextMessage*>(m.get());
      if (t->GetId() == kLoadingTextId) m_loadingText = t->GetText();
      else if (t->GetId() == kCompareTextId) m_compareText = t->GetText();
      break;
    }
    case kMsgParam: {
      const CParamMessage* p = static_cast<CParamMessage*>(m.get());
      if (p->GetId() == kWrittenParam) m_written += p->GetValue();
      else if (p->GetId() == kComparedParam) m_compared += p->GetValue();
      else if (p->GetId() == kTotalParam) m_total = p->GetValue();
      break;
    }
    case kMsgEnd: m_busy = 0; break;
    default: break;
  }
}

// Stops at the end message or when the queue is empty, so it does not block the caller.
int CFirmLoader::Poll() {
  while (m_busy) {
    CMessage* m = m_displayQueue.Get(false);
    if (!m) break;
    Handle(m);
  }
  return m_busy;
}

// Blocks until the producer has ended. The end message comes before the writer's closing 2000 ms
// wait, so this can take that long after Poll first gives 0.
int CFirmLoader::Finish() {
  if (m_producer.joinable()) m_producer.join();
  m_result = m_producerResult;
  return m_result;
}

int CFirmLoader::Run(const std::string& path) {
  if (!Start(path)) return 0;
  // The display queue ends with an end message on every path.
  while (m_busy) Handle(m_displayQueue.Get(true));
  const int result = Finish();
  // The error text is read only after the join. It is empty when the producer has already shown
  // its own failure, so no second box appears for that.
  if (result != 1 && !m_errorText.empty()) Show(m_errorText);
  return result;
}

void CFirmLoader::CheckRecords(CMemoryBlockList& records) {
  CFlashMap& map = *m_scanner.GetFlashMap();
  size_t data = 0;
  for (auto& record : records) {
    const size_t length = record->GetLength();  // decodes: a bad record throws
    if (!length) continue;
    data += length;
    // Every byte inside the flash map.
    size_t inside = 0;
    // Adds up the record's overlap with each block, so a record may cross a block border. One at
    // 0x00FFF0 of 0x20 bytes gets 0x10 from each of two blocks and passes; at 0x10FFF0 only 0x10
    // lie inside and it is refused. The sums are 64-bit so that an end above 32 bits does not
    // wrap.
    for (int i = 0; map.GetBlockSize(i); ++i) {
      const uint64_t start = std::max<uint64_t>(record->GetAddress(), map.GetBlockAddress(i));
      const uint64_t end = std::min<uint64_t>(uint64_t(record->GetAddress()) + length,
                                              uint64_t(map.GetBlockAddress(i)) + map.GetBlockSize(i));
      if (end > start) inside += size_t(end - start);
    }
    if (inside != length) throw 1;
  }
  if (!data) throw 2;
}

int CFirmLoader::RunProducer(std::string path) {
  Text(m_displayQueue, kLoadingTextId, "Reading file...");
  CMemoryBlockList records;
  bool writerStarted = false;
  try {
    const size_t length = LoadMotFile(path.c_str(), records);
    // A first estimate, the file's length rounded up to 8192: 10000 gives 16384. The size of the
    // touched blocks replaces it later.
    m_displayQueue.Post(new CParamMessage(kTotalParam, uint32_t((length + 8191) / 8192 * 8192)));
    CheckRecords(records);  // nothing is erased for a bad file
    // The wait runs beside the cutting of the blocks, so the two times overlap.
    m_waiter = std::thread([this] { RunWait(); });
    m_writerQueue.Post(new CStartMessage);
    m_writerQueue.Post(new CPageStartMessage);

    CFlashMap& map = *m_scanner.GetFlashMap();
    std::vector<CMemoryBlock> kept;
    uint32_t total = 0;
    m_eraseFirst = false;
    for (int i = 0; map.GetBlockSize(i); ++i) {
      std::unique_ptr<CMemoryBlock> block(new CMemoryBlock(map.GetBlockAddress(i), nullptr, map.GetBlockSize(i)));
      size_t found = 0;
      for (auto it = records.begin(); it != records.end();) {
        const size_t overlap = CMemoryBlock::GetOverlap(*block, **it);
        if (overlap) {
          CMemoryBlock::CopyOverlap(*block, **it);
          found += overlap;
        }
        // A record wholly inside this block is finished with. One that crosses into the next block
        // stays in the list and gives its remainder there.
        if (overlap && overlap == (*it)->GetLength()) it = records.erase(it);
        else ++it;
      }
      if (!found) continue;
      // Counts the whole block, not just the bytes found, because the whole block is erased and
      // written.
      total += map.GetBlockSize(i);
      // The queue takes the block itself and the writer deletes it after writing, so a copy is
      // kept for the compare pass.
      kept.push_back(*block);
      if (!m_eraseFirst && map.IsInFirstEraseBlock(block->GetAddress())) {
        m_eraseFirst = true;
        m_firstErase = block->GetAddress();
      }
      Text(m_writerQueue, kLoadingTextId, "Writing data...");
      m_writerQueue.Post(block.release());
    }

    // The device is opened only after the wait is over, and the writer, which uses it, starts only
    // after that. The blocks collect in the queue meanwhile.
    WaitForSingleObject(m_ready, INFINITE);
    m_waiter.join();
    try {
      m_scanner.OpenDevice(3);
    } catch (CCmdError* error) {
      Show(error->GetErrorMessage());
      delete error;
      m_displayQueue.Post(new CEndMessage);
      return 0;
    }
    m_writer = std::thread([this] { RunWriter(); });
    writerStarted = true;

    m_displayQueue.Post(new CParamMessage(kTotalParam, total));
    Text(m_writerQueue, kLoadingTextId, "Write data completed.");
    // The page end switches the writer from writing to comparing, so it must stand between the
    // last block to write and the first copy.
    m_writerQueue.Post(new CPageEndMessage);
    Text(m_writerQueue, kCompareTextId, "Compare data...");
    m_writerQueue.Post(new CPageStartMessage);
    for (const CMemoryBlock& copy : kept) m_writerQueue.Post(new CMemoryBlock(copy));
    Text(m_writerQueue, kCompareTextId, "Compare data completed.");
    m_writerQueue.Post(new CPageEndMessage);
    m_writerQueue.Post(new CEndMessage);

    WaitForSingleObject(m_writerDone, INFINITE);
    m_writer.join();
    return m_writerResult;
  } catch (int) {
    // The file cannot be read, or a record is bad or outside the flash, or there are no data.
    m_writerQueue.Post(new CEndMessage);
    m_writerQueue.RemoveAll();
    // The end is posted before the box is shown, so a polling owner sees the load end while the
    // box is still open.
    m_displayQueue.Post(new CEndMessage);
    Show(LocalizedText("Failure Loading"));
    if (m_waiter.joinable()) m_waiter.join();
    if (writerStarted) {
      WaitForSingleObject(m_writerDone, INFINITE);
      m_writer.join();
    }
    return 0;
  }
}

void CFirmLoader::RunWait() {
  m_scanner.Wait(4000);
  SetEvent(m_ready);
}

// Erases once at the block's start, then writes in pieces of at most kFlashPiece, the last one
// shorter when the length is no multiple. A count is posted only after its piece is written.
void CFirmLoader::WriteBlock(CMemoryBlock& block) {
  m_scanner.EraseFlash(block.GetAddress());
  const uint8_t* data = block.GetData();
  const size_t length = block.GetLength();
  for (size_t done = 0; done < length;) {
    const size_t piece = std::min(length - done, CScannerDevice::kFlashPiece);
    const uint32_t address = block.GetAddress() + uint32_t(done);
    m_scanner.WriteFlash(address, data + done, piece);
    WriteLog("Address : %Xh\n", unsigned(address));
    m_displayQueue.Post(new CParamMessage(kWrittenParam, uint32_t(piece)));
    done += piece;
  }
}

void CFirmLoader::CompareBlock(CMemoryBlock& block) {
  const uint8_t* data = block.GetData();
  const size_t length = block.GetLength();
  for (size_t done = 0; done < length;) {
    const size_t piece = std::min(length - done, CScannerDevice::kFlashPiece);
    CMemoryBlock back(block.GetAddress() + uint32_t(done), nullptr, piece);
    m_scanner.ReadFlashWithProgress(back);
    // A mismatch is thrown as a command error, so RunWriter ends the load the same way for both.
    if (std::memcmp(back.GetData(), data + done, piece) != 0) throw new CCmdError(LocalizedText("Data Compare Error"));
    m_displayQueue.Post(new CParamMessage(kComparedParam, uint32_t(piece)));
    done += piece;
  }
}

// Handles messages strictly in queue order until the end message or a command error. Types it does
// not use itself, such as the status texts, pass on to the display queue.
void CFirmLoader::RunWriter() {
  bool comparing = false;
  try {
    // Comes before any block is written, because a later erase of this address would destroy data
    // already written there.
    if (m_scanner.GetApplicationFlag() && m_eraseFirst) m_scanner.EraseFlash(m_firstErase);
    for (;;) {
      std::unique_ptr<CMessage> m(m_writerQueue.Get(true));
      const int type = m->GetMessageType();
      if (type == kMsgMemoryBlock) {
        CMemoryBlock& block = *static_cast<CMemoryBlock*>(m.get());
        if (comparing) CompareBlock(block);
        else WriteBlock(block);
      } else if (type == kMsgStart || type == kMsgPageStart) {
        // dropped
      } else if (type == kMsgPageEnd) {
        comparing = true;
      } else if (type == kMsgEnd) {
        m_displayQueue.Post(m.release());
        m_scanner.Wait(2000);
        m_writerResult = 1;
        SetEvent(m_writerDone);
        return;
      } else {
        m_displayQueue.Post(m.release());
      }
    }
  } catch (CCmdError* error) {
    m_errorText = error->GetErrorMessage();
    delete error;
    m_writerQueue.RemoveAll();
    m_displayQueue.Post(new CEndMessage);
    m_writerResult = 0;
    SetEvent(m_writerDone);
  }
}
