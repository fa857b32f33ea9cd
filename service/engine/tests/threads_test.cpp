// The scanner object's worker threads: started together, busy until both have ended, joined.
#include <gtest/gtest.h>

#include <memory>

#include "scanner.h"

namespace {

// A job: the scan thread takes one request and hands a block to the image thread, which turns
// it into a text for the caller; both then end.
class JobScanner : public CScanner {
 public:
  ~JobScanner() override { WaitForThreads(); }  // the bodies are this class's

 protected:
  void RunScanThread() override {
    CMessage* request = GetRequestQueue().Get(true);
    delete request;
    CMsgBuffer* block = new CMsgBuffer(3);
    block->Fill(7);
    GetScanDataQueue().Post(block);
  }
  void RunImageThread() override {
    CMessage* m = GetScanDataQueue().Get(true);
    GetImageQueue().PostText(m->GetMessageType() == kMsgBuffer ? "block" : "other");
    delete m;
  }
};

TEST(ScannerThreads, BusyUntilBothEndThenJoined) {
  JobScanner scanner;
  EXPECT_EQ(0, scanner.IsBusy());
  scanner.WaitForThreads();  // nothing started: returns at once
  ASSERT_EQ(1, scanner.StartThreads());
  EXPECT_EQ(1, scanner.IsBusy());  // the scan thread waits for its request
  scanner.GetRequestQueue().Post(new CStartMessage);
  CMessage* out = scanner.GetImageQueue().Get(true);
  ASSERT_EQ(kMsgText, out->GetMessageType());
  EXPECT_EQ("block", static_cast<CTextMessage*>(out)->GetText());
  delete out;
  scanner.WaitForThreads();
  EXPECT_EQ(0, scanner.IsBusy());

  // A second job on the same object; destruction joins a job that is still ending.
  ASSERT_EQ(1, scanner.StartThreads());
  scanner.GetRequestQueue().Post(new CStartMessage);
}

// A job still waiting for its first request ends when its scanner goes: the end request reaches
// the scan thread, whose end message ends the image thread.
TEST(ScannerThreads, AWaitingJobEndsWithItsScanner) {
  std::unique_ptr<CScanner> scanner(new CScanner);
  ASSERT_EQ(1, scanner->StartThreads());
  EXPECT_EQ(1, scanner->IsBusy());
  scanner.reset();
}

}  // namespace
