// The stages between the device and the application, fed directly: page assembly, duplex
// control, file save, the application end, and the whole chain started, stopped and aborted.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app_proc.h"
#include "call_back_handler.h"
#include "driver_module.h"
#include "file_save_proc.h"
#include "fix_page_proc.h"
#include "image.h"
#include "osprin_stages.h"
#include "scan_pipeline.h"
#include "vdx_status_codes.h"
#include "export_table.h"
#include "host_tools.h"
#include "text_convert.h"
#include "pipeline_test_util.h"

using pipeline_test::DrainTypes;

namespace {

// The large capacity matters because most tests fill a queue completely and then run the stage on
// the same thread. A put with an INFINITE wait on a full queue would hang there, as nobody else
// takes messages out. The output queue must hold the whole batch for the same reason.
std::unique_ptr<CVdxMessageQueue> NewLargeQueue(uint32_t capacity = 4096) {
  std::unique_ptr<CVdxMessageQueue> q(new CVdxMessageQueue);
  q->Create(capacity);
  return q;
}

void PutLong(CVdxMessageQueue& q, int32_t id, int32_t value) { q.Put(new CVdxMessageValLong(id, value), INFINITE); }

// The message belongs to the queue once it is put; whoever takes it out deletes it. One fill value
// per block lets a test recognise a page by its first sample.
void PutData(CVdxMessageQueue& q, uint32_t bytes, uint8_t fill) {
  CVdxMessageData* d = new CVdxMessageData;
  d->GetBuffer().SetSize(bytes);
  d->GetBuffer().Fill(fill);
  q.Put(d, INFINITE);
}

// One page as the scan thread sends it: page start, window values, window start, the blocks,
// window end, the page's result values, page end.
void PutPage(CVdxMessageQueue& q, int32_t window, int32_t width, int32_t lineBytes,
             const std::vector<uint32_t>& blocks, uint8_t fill = 0x80) {
  q.Put(new CVdxMessagePageStart, INFINITE);
  PutLong(q, 183, window);
  PutLong(q, 180, width);
  uint32_t total = 0;
  for (uint32_t b : blocks) total += b;
  // Whole lines only: three blocks of 1000 bytes at 300 a line give 3000 / 300 = 10, while 200 +
  // 200 gives 1. The line length must not be 0. With no blocks the length is 0 and no data message
  // follows.
  PutLong(q, 181, int32_t(total / uint32_t(lineBytes)));
  PutLong(q, 20, 8);
  PutLong(q, 169, 1);
  PutLong(q, 6, 200);
  PutLong(q, 7, 200);
  // The line length goes ahead of the blocks, since it is what page assembly needs to cut them
  // into whole lines.
  PutLong(q, VDXP_SYNC, lineBytes);
  q.Put(new CVdxMessageWindowStart, INFINITE);
  for (uint32_t b : blocks) PutData(q, b, fill);
  q.Put(new CVdxMessageWindowEnd, INFINITE);
  PutLong(q, VDXP_BATCH_COUNT, 0);
  q.Put(new CVdxMessagePageEnd, INFINITE);
}

// Empties the queue, deletes every message and keeps only the image heights. Stopping at a count
// of 0 is enough because the stage has already finished on this thread, so nothing more can
// arrive.
std::vector<int32_t> StripHeights(CVdxMessageQueue& q) {
  std::vector<int32_t> heights;
  while (q.GetCount() > 0) {
    CVdxMessage* m = q.Get(0);
    if (m->GetType() == MSG_VAL_IMAGE) heights.push_back(static_cast<CVdxMessageImage*>(m)->GetHeight());
    delete m;
  }
  return heights;
}

TEST(PageAssembly, BlocksBecomeStripsOfWholeLines) {
  struct Case {
    std::vector<uint32_t> blocks;
    std::vector<int32_t> heights;
  } cases[] = {
      {{1000, 1000, 1000}, {3, 3, 4}},  // the remainder goes with the next block
      {{200, 200}, {1}},                // a block shorter than a line yields no strip
      {{300, 250}, {1}},                // a partial line at the end is dropped
      {{300}, {1}},                     // a block of exactly one line is a strip of its own
  };
  // The first case by numbers, at 300 bytes a line: 1000 bytes give 3 lines and leave 100, then
  // 1100 give 3 and leave 200, then 1200 give 4. Together that is the 10 lines announced in the
  // page's values.
  for (const Case& c : cases) {
    auto in = NewLargeQueue(), out = NewLargeQueue();
    in->Put(new CVdxMessageStart, 0);
    PutPage(*in, 1, 300, 300, c.blocks);
    // The end marker must be queued before the loop runs: the loop returns on it, and no other
    // thread is there to supply one later.
    in->Put(new CVdxMessageEnd, 0);
    CTarnFixPageProc stage(nullptr, in.get(), out.get());
    stage.ProcLoop();
    EXPECT_EQ(c.heights, StripHeights(*out));
  }
}

// Window 0 (both sides) and the front windows are the front side; back windows are negative.
TEST(PageAssembly, TheSideFollowsTheSignOfTheWindow) {
  const struct {
    int32_t window, side;
  } cases[] = {{2, 0}, {1, 0}, {0, 0}, {-1, 1}, {-2, 1}};
  for (const auto& c : cases) {
    auto in = NewLargeQueue(), out = NewLargeQueue();
    in->Put(new CVdxMessageStart, 0);
    in->Put(new CVdxMessagePageStart, 0);
    PutLong(*in, VDXP_WINDOW, c.window);
    PutLong(*in, VDXP_SYNC, 10);
    // The rectangle's id has to match the side, so it is chosen by the same sign test as the
    // expected result. Window 0 falls to the front.
    in->Put(new CVdxMessageValRect(c.window < 0 ? VDXP_SCANAREA_BACK : VDXP_SCANAREA_FRONT, CRectangle(1, 2, 10, 3)), 0);
    in->Put(new CVdxMessageWindowStart, 0);
    PutData(*in, 30, 1);
    in->Put(new CVdxMessageWindowEnd, 0);
    in->Put(new CVdxMessagePageEnd, 0);
    in->Put(new CVdxMessageEnd, 0);
    CTarnFixPageProc stage(nullptr, in.get(), out.get());
    stage.ProcLoop();
    // Comparing whole lists checks the number as well as the value: a page must announce its side
    // exactly once.
    std::vector<int32_t> sides;
    while (out->GetCount() > 0) {
      CVdxMessage* m = out->Get(0);
      if (m->GetType() == MSG_VAL_LONG && static_cast<CVdxMessageValLong*>(m)->GetId() == VDXP_SIDE)
        sides.push_back(static_cast<CVdxMessageValLong*>(m)->GetValue());
      delete m;
    }
    EXPECT_EQ(std::vector<int32_t>{c.side}, sides) << "window " << c.window;
  }
}

TEST(PageAssembly, APageWithoutDataLeavesNothingAndTheRestComesInOrder) {
  auto in = NewLargeQueue(), out = NewLargeQueue();
  in->Put(new CVdxMessageStart, 0);
  in->Put(new CVdxMessageError(VDX_NOPAPER), 0);  // before any page: swallowed
  // No blocks, so this front page has window markers but no data. The expected list has one page
  // start, one page end and no side 0, so the page does not show as a page of its own.
  PutPage(*in, 1, 10, 10, {});
  in->Put(new CVdxMessagePageStart, 0);
  PutLong(*in, 183, -1);
  // This page is given a line length and a rectangle but no 180 value, so the width entries
  // expected in the output do not come from its own input.
  PutLong(*in, VDXP_SYNC, 10);
  in->Put(new CVdxMessageValRect(VDXP_SCANAREA_BACK, CRectangle(1, 2, 10, 3)), 0);
  in->Put(new CVdxMessageWindowStart, 0);
  PutData(*in, 30, 1);
  in->Put(new CVdxMessageWindowEnd, 0);
  in->Put(new CVdxMessagePageEnd, 0);
  in->Put(new CVdxMessageError(VDX_NOPAPER), 0);  // after a page: passed on
  in->Put(new CVdxMessageEnd, 0);
  CTarnFixPageProc stage(nullptr, in.get(), out.get());
  stage.ProcLoop();
  std::vector<std::string> seen;
  while (out->GetCount() > 0) {
    CVdxMessage* m = out->Get(0);
    const int32_t t = m->GetType();
    if (t == MSG_VAL_LONG) {
      auto* v = static_cast<CVdxMessageValLong*>(m);
      // Of the long values only the side and the width are recorded; the others pass unrecorded,
      // so the expected list does not depend on them.
      if (v->GetId() == VDXP_SIDE || v->GetId() == 180) seen.push_back(std::to_string(v->GetId()) + "=" +
                                                                      std::to_string(v->GetValue()));
    } else if (t == MSG_VAL_RECT) {
      seen.push_back("rect" + std::to_string(static_cast<CVdxMessageValRect*>(m)->GetId()));
    } else if (t == MSG_ERROR) {
      seen.push_back("error" + std::to_string(static_cast<CVdxMessageError*>(m)->GetCode()));
    } else {
      // The name lookup can give null for a type, which must not reach the string.
      seen.push_back(VdxMessageTypeName(t) ? VdxMessageTypeName(t) : "?");
    }
    delete m;
  }
  const std::vector<std::string> expected = {"MSG_START", "MSG_PAGE_START", "180=10", "1000=1", "180=10", "rect1018",
                                             "MSG_WINDOW_START", "MSG_VAL_IMAGE", "MSG_WINDOW_END",
                                             "MSG_PAGE_END", "error6", "MSG_END"};
  EXPECT_EQ(expected, seen);
}

TEST(DuplexControl, InSimplexBackPagesAreDropped) {
  // The three pages have 20, 30 and 40 bytes at 10 a line, so 2, 3 and 4 lines. The back page
  // alone has 3, which shows exactly which page went missing when the mode is 1.
  for (int simplex : {0, 1}) {
    auto in = NewLargeQueue(), assembled = NewLargeQueue(), out = NewLargeQueue();
    in->Put(new CVdxMessageStart, 0);
    PutLong(*in, VDXP_FEEDER_MODE, simplex);
    PutPage(*in, 1, 10, 10, {20});
    PutPage(*in, -1, 10, 10, {30});
    PutPage(*in, 1, 10, 10, {40});
    in->Put(new CVdxMessageEnd, 0);
    // The duplex stage is fed from page assembly's output, so assembly runs to its end first and
    // the queue between them holds the entire batch.
    CTarnFixPageProc fix(nullptr, in.get(), assembled.get());
    fix.ProcLoop();
    COsprinDuplexContorlProc duplex(nullptr, assembled.get(), out.get());
    duplex.ProcLoop();
    const std::vector<int32_t> expected = simplex ? std::vector<int32_t>{2, 4} : std::vector<int32_t>{2, 3, 4};
    EXPECT_EQ(expected, StripHeights(*out));
  }
}

TEST(FileSave, TheDocumentNameGetsTheWritersExtensionOnlyWhenItsLastPartHasNone) {
  struct Case {
    const char* name;
    const char* pattern;
  } cases[] = {{"C:\\out\\img%04d", "C:\\out\\img%04d.TIF"},
               {"C:\\out.d\\img%04d", "C:\\out.d\\img%04d.TIF"},
               {"C:\\out\\img%04d.tif", "C:\\out\\img%04d.tif"},
               {"", ".TIF"}};
  // The result is still a pattern: %04d stays unexpanded. In the second case the only dot belongs
  // to the folder, so the extension is added all the same.
  for (const Case& c : cases)
    EXPECT_STREQ(c.pattern, static_cast<const char*>(CFileSaveProc::MakePathPattern(c.name, "TIF"))) << c.name;
}

// Runs a batch of pages through page assembly and file save with the given values first.
std::vector<int32_t> SaveBatch(int32_t fileType, const std::string& documentName) {
  auto in = NewLargeQueue(), assembled = NewLargeQueue(), out = NewLargeQueue();
  in->Put(new CVdxMessageStart, 0);
  PutLong(*in, 19, fileType);
  PutLong(*in, 197, 5);
  in->Put(new CVdxMessageStr(15, documentName.c_str()), 0);
  // The two pages differ in width and length (64 by 12 and 48 by 20), so a listing of the written
  // file can tell them apart.
  PutPage(*in, 1, 64, 64, {64 * 12});
  PutPage(*in, -1, 48, 48, {48 * 20});
  in->Put(new CVdxMessageEnd, 0);
  CTarnFixPageProc fix(nullptr, in.get(), assembled.get());
  fix.ProcLoop();
  // The save stage is destroyed when this function returns, so callers look at the files only
  // after that.
  CFileSaveProc save(nullptr, assembled.get(), out.get());
  save.ProcLoop();
  std::vector<int32_t> types = DrainTypes(*out);
  return types;
}

TEST(FileSave, ABatchIsWrittenPageByPageAndEveryMessagePassesOn) {
  // The module is a static setting that outlives any one stage, so the test sets it back to null
  // at its end for the tests that follow.
  CFileSaveProc::SetWriterModule(GetModuleHandleW(nullptr));  // the writers beside the test program
  const std::wstring dir = kt_test::MakeTempDir(L"filesave");
  const std::string folder = kt_test::Narrow(dir);
  std::vector<int32_t> types = SaveBatch(1, folder + "\\page%02d");
  EXPECT_EQ(MSG_END, types.back());
  EXPECT_EQ(0, std::count(types.begin(), types.end(), MSG_ERROR));
  std::string out;
  const std::string unix = kt_test::UnixPath(dir);
  // Multi-page (5 is stored as 1): both pages in the first file, one directory each.
  ASSERT_EQ(0, kt_test::RunHost("tiffinfo '" + unix + "/page00.TIF'", &out)) << out;
  EXPECT_NE(std::string::npos, out.find("TIFF Directory at offset")) << out;
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((folder + "\\page01.TIF").c_str()));
  EXPECT_NE(std::string::npos, out.find("Image Width: 64 Image Length: 12")) << out;
  EXPECT_NE(std::string::npos, out.find("Image Width: 48 Image Length: 20")) << out;
  // File type 0: no file, every message through.
  const std::vector<int32_t> plain = SaveBatch(0, folder + "\\none%02d");
  // The same batch without a file must give the very same sequence of messages, which shows that
  // saving neither adds nor removes any.
  EXPECT_EQ(types, plain);
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((folder + "\\none00.TIF").c_str()));
  CFileSaveProc::SetWriterModule(nullptr);
}

TEST(FileSave, AFileThatCannotBeWrittenEndsTheBatchWithAnError) {
  CFileSaveProc::SetWriterModule(GetModuleHandleW(nullptr));
  std::vector<int32_t> types = SaveBatch(1, "Q:\\no\\such\\folder\\p%02d");
  CFileSaveProc::SetWriterModule(nullptr);
  // The size is checked first, and fatally, because size() - 2 is unsigned and would wrap round on
  // a shorter list.
  ASSERT_GE(types.size(), 2u);
  EXPECT_EQ(MSG_ERROR, types[types.size() - 2]);
  EXPECT_EQ(MSG_END, types.back());
}

// A scan thread that sends a scripted batch: per document a front page and a back page of the
// given lines, then an optional error.
class ScriptedScan : public VdxScanPipeline::ScanSource {
 public:
  // With failAfter at -1 no document number ever matches, so no error is sent. With 2, documents 0
  // and 1 go out whole and the error takes the place of document 2. A value equal to the number of
  // documents sends no error either, as the loop ends first.
  ScriptedScan(int documents, int failAfter = -1, int32_t failure = 0)
      : m_documents(documents), m_failAfter(failAfter), m_failure(failure) {}
  void ScanProc(VdxScanPipeline& pipeline) override {
    CVdxMessageQueue& q = pipeline.ScanQueue();
    q.Put(new CVdxMessageStart, INFINITE);
    // An abort is looked at before a document and a stop request only after one. A stop therefore
    // never splits a document: its back page is sent before the loop is left.
    for (int d = 0; d < m_documents && !pipeline.IsAborted(); ++d) {
      if (d == m_failAfter) {
        q.Put(new CVdxMessageError(m_failure), INFINITE);
        break;
      }
      // The front page arrives as strips of 10 and 5 lines and the back page as one of 15, so a
      // page height of 15 shows the strips were joined. Fronts are filled with d and backs with
      // 100 + d, which stay distinct for up to 100 documents.
      PutPage(q, 1, 40, 40, {40 * 10, 40 * 5}, uint8_t(d));
      PutPage(q, -1, 40, 40, {40 * 15}, uint8_t(100 + d));
      if (pipeline.IsStopRequested()) break;
    }
    // Every way out of the loop comes here: the stages behind end on this marker, and without it
    // they would go on waiting.
    q.Put(new CVdxMessageEnd, INFINITE);
  }
  int AbortBatch() override {
    // Counted so that a test can tell how often an abort of the pipeline really reached the
    // source.
    ++aborts;
    return 0;
  }
  int aborts = 0;

 private:
  int m_documents, m_failAfter;
  int32_t m_failure;
};

TEST(Pipeline, ABatchPassesEveryStageFrontAndBackInOrderAndEndsWith6) {
  // Declared before the pipeline, which is given a pointer to it: locals are destroyed in reverse
  // order, so the source outlives the pipeline.
  ScriptedScan scan(3);
  VdxScanPipeline pipeline;
  pipeline.SetScanSource(&scan);
  ASSERT_NE(nullptr, pipeline.StartScan());
  std::vector<std::string> pages;
  CImage page;
  int result;
  while ((result = pipeline.ReadPage(&page)) == 0) {
    // Height and first sample together identify a page: "15:101" is the back of document 1.
    pages.push_back(std::to_string(page.GetHeight()) + ":" +
                    std::to_string(static_cast<uint8_t*>(page.GetImage())[0]));
    int32_t counter = -1, code = 0;
    EXPECT_EQ(1, pipeline.GetFinalPageInformation(VDXP_PAGE_NUMBER, &counter, &code));
    // The page number counts from 0 and belongs to the page just read, which is already in the
    // list, hence the - 1.
    EXPECT_EQ(int32_t(pages.size() - 1), counter);
  }
  EXPECT_EQ(VDX_NOPAPER, result);
  const std::vector<std::string> expected = {"15:0", "15:100", "15:1", "15:101", "15:2", "15:102"};
  EXPECT_EQ(expected, pages);
  EXPECT_EQ(VDX_NOPAPER, pipeline.ReadPage(&page));  // and again
  pipeline.FlashScannedImage();
  EXPECT_EQ(0, pipeline.GetRunningStages());
  EXPECT_FALSE(pipeline.IsBatchActive());
  EXPECT_FALSE(pipeline.IsScanning());
}

TEST(Pipeline, AFaultMidBatchDeliversThePagesBeforeItThenItsCodeForEveryRead) {
  for (int32_t fault : {int32_t(VDX_JAM), int32_t(VDX_POWERON), int32_t(VDX_NODEVICE)}) {
    // Of four documents the first two are sent, two pages each, before the error: 4 pages are read
    // and the third read of a document never happens.
    ScriptedScan scan(4, 2, fault);
    VdxScanPipeline pipeline;
    pipeline.SetScanSource(&scan);
    ASSERT_NE(nullptr, pipeline.StartScan());
    CImage page;
    int pages = 0, result;
    while ((result = pipeline.ReadPage(&page)) == 0) ++pages;
    EXPECT_EQ(4, pages);
    EXPECT_EQ(fault, result);
    EXPECT_EQ(fault, pipeline.ReadPage(&page));
    pipeline.FlashScannedImage();
    EXPECT_EQ(0, pipeline.GetRunningStages());
  }
}

TEST(Pipeline, AbortAtSeveralPointsEndsEveryStageAndTheNextReadGives6) {
  // One read leaves a document half delivered and three reads leave the second one so; 0 aborts
  // before anything was taken.
  for (int readsBefore : {0, 1, 3}) {
    SCOPED_TRACE(readsBefore);
    ScriptedScan scan(5);
    VdxScanPipeline pipeline;
    pipeline.SetScanSource(&scan);
    ASSERT_NE(nullptr, pipeline.StartScan());
    CImage page;
    for (int i = 0; i < readsBefore; ++i) ASSERT_EQ(0, pipeline.ReadPage(&page));
    EXPECT_EQ(0, pipeline.AbortScan());
    // Checked without flushing first: by the time AbortScan returns, every stage must already have
    // counted itself out.
    EXPECT_EQ(0, pipeline.GetRunningStages());
    EXPECT_EQ(VDX_NOPAPER, pipeline.ReadPage(&page));
    EXPECT_EQ(0, pipeline.AbortScan());  // a second abort sends nothing
    EXPECT_EQ(1, scan.aborts);
  }
}

TEST(Pipeline, AScanStartedAgainBeforeAnyReadFirstDrainsTheOldOne) {
  ScriptedScan scan(3);
  VdxScanPipeline pipeline;
  pipeline.SetScanSource(&scan);
  CImage page;
  EXPECT_EQ(VDX_NOPAPER, pipeline.ReadPage(&page));  // nothing started: the batch has ended
  ASSERT_NE(nullptr, pipeline.StartScan());
  // The second start comes while the first batch is still unread. Three documents make 6 pages,
  // and any page left from the first batch would raise the count.
  ASSERT_NE(nullptr, pipeline.StartScan());
  int pages = 0, result;
  while ((result = pipeline.ReadPage(&page)) == 0) ++pages;
  EXPECT_EQ(VDX_NOPAPER, result);
  EXPECT_EQ(6, pages);  // one batch, not two mixed
  pipeline.FlashScannedImage();
  EXPECT_EQ(0, pipeline.GetRunningStages());
}

TEST(Pipeline, AStopLetsTheDocumentInHandArriveThenTheBatchEnds) {
  ScriptedScan scan(50);
  VdxScanPipeline pipeline;
  pipeline.SetScanSource(&scan);
  ASSERT_NE(nullptr, pipeline.StartScan());
  CImage page;
  ASSERT_EQ(0, pipeline.ReadPage(&page));
  EXPECT_EQ(0, pipeline.StopScan());
  int pages = 1, result;
  while ((result = pipeline.ReadPage(&page)) == 0) ++pages;
  EXPECT_EQ(VDX_NOPAPER, result);
  // How many pages were already on their way depends on how the threads ran, so only bounds are
  // checked: fewer than the 100 pages of 50 documents, and an even number. The count starts at 1
  // for the page read before the stop.
  EXPECT_LT(pages, 100);
  EXPECT_EQ(0, pages % 2);  // whole documents only
  pipeline.FlashScannedImage();
  EXPECT_EQ(0, pipeline.GetRunningStages());
}

TEST(ApplicationEnd, StripsMakeOnePageAndATinyPageEndsTheScanWith1000) {
  auto in = NewLargeQueue();
  PutPage(*in, 1, 40, 40, {});
  // The application end is used here without a thread: GetImage takes messages from the queue on
  // this thread, so each page must be queued up to its page end before the call.
  CAppProc app(nullptr, in.get());
  // Two strips of 100 and 50 lines with length 150: one image of 150 lines.
  in->DeleteAll();
  in->Put(new CVdxMessagePageStart, 0);
  for (auto v : {std::pair<int32_t, int32_t>{180, 16}, {181, 150}, {VDXP_SYNC, 16}, {20, 8}, {169, 1}})
    PutLong(*in, v.first, v.second);
  for (int32_t lines : {100, 50}) {
    CVdxMessageImage* strip = new CVdxMessageImage;
    strip->CreateEx(16, 16, lines, 8, 1, 0);
    in->Put(strip, 0);
  }
  in->Put(new CVdxMessagePageEnd, 0);
  CImage page;
  EXPECT_EQ(0, app.GetImage(&page));
  EXPECT_EQ(150, page.GetHeight());
  // More bytes than the geometry holds never overflow the image.
  in->Put(new CVdxMessagePageStart, 0);
  // Only the length is sent again; width, line length and depth stay as the previous page set
  // them. The strip has 90 lines against the 20 announced, and the image keeps 20.
  PutLong(*in, 181, 20);
  CVdxMessageImage* big = new CVdxMessageImage;
  big->CreateEx(16, 16, 90, 8, 1, 0);
  in->Put(big, 0);
  in->Put(new CVdxMessagePageEnd, 0);
  EXPECT_EQ(0, app.GetImage(&page));
  EXPECT_EQ(20, page.GetHeight());
  in->Put(new CVdxMessagePageStart, 0);
  // Only a width of 9 is sent, and the call returns the error code instead of a page.
  PutLong(*in, 180, 9);
  in->Put(new CVdxMessagePageEnd, 0);
  EXPECT_EQ(VDX_SOFTWARE, app.GetImage(&page));
}

TEST(ApplicationEnd, TheUsageRecordHas68ItemsInTheirOrder) {
  auto in = NewLargeQueue();
  CAppProc app(nullptr, in.get());
  in->Put(new CVdxMessageStart, 0);
  PutLong(*in, 183, 1);
  PutLong(*in, 356, 2);
  in->Put(new CVdxMessageStr(216, "1@2@"), 0);
  in->Put(new CVdxMessagePageEnd, 0);
  CImage page;
  // The counters are filled as messages are taken from the queue, so the page has to be fetched
  // before the record is built.
  app.GetNextPage();
  uint8_t record[VDX_USAGE_RECORD_BYTES];
  app.BuildUsageRecord(record);
  // An item takes 8 bytes, with the low byte of its code at offset 3 and its value in the last 4.
  // Item 24 is therefore checked at 24 * 8 + 3 = 195, and the last item, 67, at 539.
  EXPECT_EQ(0x59, record[3]);
  EXPECT_EQ(0x71, record[24 * 8 + 3]);
  EXPECT_EQ(0x85, record[25 * 8 + 3]);
  EXPECT_EQ(0x2A, record[67 * 8 + 3]);
  EXPECT_EQ(1u, app.GetUsageCounter(0xA1));
  EXPECT_EQ(1u, app.GetUsageCounter(0x73));
  EXPECT_EQ(2u, app.GetUsageCounter(0x74));
  EXPECT_EQ(1u, app.GetUsageCounter(0x96));
  int32_t length = 0, code = 0;
  EXPECT_EQ(1, app.GetFinalPageInformation(217, &length, &code));
  // The four characters of "1@2@" queued above as value 216.
  EXPECT_EQ(4, length);
}

}  // namespace

namespace {

// What the per-document callback saw, and whether it asks to abort.
struct CallbackLog {
  int calls = 0;
  bool abort = false;
  // Starts at -1 so that a length never fetched differs from an empty code line.
  int32_t micrLength = -1;
  int32_t window = 0;
  int positionTooSmall = 0;
  int32_t charInfo[3] = {};
  int32_t imageHeight = 0;
};
// Global because the callback gets no context argument. The abort flag is the one field a test
// sets beforehand; the rest is written by the callback. The fixture resets it before each test.
CallbackLog g_callback;

void __stdcall DocumentCallback(uint32_t reason, int32_t, int32_t) {
  if (reason != CBR_MICR) return;
  ++g_callback.calls;
  // The handler can be reached only while the callback runs, so everything a test wants to see is
  // copied out here.
  CallBackHandler* handler = VdxRoutedCallbackHandler();
  if (!handler) return;
  handler->GetParam(132, &g_callback.micrLength);
  handler->GetParam(183, &g_callback.window);
  // A request that must be refused; the test expects VDX_BADPARM for it.
  VDXCHARPOSITIONREQUEST position = {20, 0, {}};
  g_callback.positionTooSmall = handler->GetParam(287, &position);
  uint16_t entries[3] = {};
  // Against the table of PutDocumentPage this asks for the second entry in each of the first three
  // rows: 11, 21 and 31. The results land in a local array and are copied to the log only when the
  // call gives 0.
  VDXCHARINFOREQUEST info = {sizeof info, 1, 3, 0, entries};
  if (handler->GetParam(249, &info) == 0)
    for (int i = 0; i < 3; ++i) g_callback.charInfo[i] = entries[i];
  CImage copy;
  if (handler->GetImage(&copy) == 0) g_callback.imageHeight = copy.GetHeight();
  // The abort comes last, so the log is complete in the aborting case too.
  if (g_callback.abort) handler->Abort();
}

// A document page as the filters hand it on: values, the code line, its character table and
// positions, the image.
void PutDocumentPage(CVdxMessageQueue& q, int32_t window, const char* micr) {
  // Messages are put without waiting, so the queue needs room for the whole page.
  q.Put(new CVdxMessagePageStart, 0);
  PutLong(q, 183, window);
  q.Put(new CVdxMessageStr(133, micr), 0);
  CVdxMessageBuffer* table = new CVdxMessageBuffer(249);  // rows of 2 entries, 4 characters
  const int32_t header[2] = {2, 4};
  const uint16_t cells[8] = {10, 11, 20, 21, 30, 31, 40, 41};
  // The table is one run of bytes: two 32-bit numbers for the row size and the number of
  // characters, then the 16-bit cells row by row.
  table->Append(header, sizeof header);
  table->Append(cells, sizeof cells);
  q.Put(table, 0);
  CVdxMessageBuffer* positions = new CVdxMessageBuffer(287);
  uint8_t entry[32] = {1};
  positions->Append(entry, sizeof entry);
  q.Put(positions, 0);
  q.Put(new CVdxMessageWindowStart, 0);
  CVdxMessageImage* image = new CVdxMessageImage;
  image->CreateEx(24, 24, 12, 8, 1, 0);
  q.Put(image, 0);
  q.Put(new CVdxMessageWindowEnd, 0);
  q.Put(new CVdxMessagePageEnd, 0);
}

class Assurance : public testing::Test {
 protected:
  void SetUp() override {
    // The image-quality library beside the "driver".
    folder = kt_test::MakeTempDir(L"assurance");
    // Any loadable library will do as the anchor. What counts is its folder: with it set as the
    // driver module, the libraries a test copies there lie beside the "driver".
    CopyFileW(kt_test::BinPath(L"broken\\QelOwTiff.dll").c_str(), (folder + L"\\anchor.dll").c_str(), FALSE);
    anchor = LoadLibraryW((folder + L"\\anchor.dll").c_str());
    ASSERT_NE(nullptr, anchor);
    SetDriverModule(anchor);
    g_callback = CallbackLog();
  }
  void TearDown() override {
    // Cleared before the library is freed, so the driver module never names one that is no longer
    // loaded.
    SetDriverModule(nullptr);
    FreeLibrary(anchor);
  }
  // A failed assertion in here leaves only this helper; the test that called it goes on, with the
  // failure recorded.
  void WithIqa() {
    ASSERT_TRUE(CopyFileW(kt_test::BinPath(L"fakeiqa\\QelIQA.dll").c_str(), (folder + L"\\QelIQA.dll").c_str(),
                          FALSE));
  }
  std::wstring folder;
  HMODULE anchor = nullptr;
};

TEST_F(Assurance, TheCallbackSeesTheDocumentBeforeAnyLaterStageOncePerDocument) {
  // The callback's address travels as the 32-bit value 269, so it has to fit in 32 bits; in a
  // 64-bit process the cast below would cut a larger one.
  void* callback = pipeline_test::Callback32(reinterpret_cast<void*>(&DocumentCallback));
  ASSERT_NE(nullptr, callback);
  auto in = NewLargeQueue(), out = NewLargeQueue();
  in->Put(new CVdxMessageStart, 0);
  PutLong(*in, 269, int32_t(reinterpret_cast<uintptr_t>(callback)));
  PutDocumentPage(*in, 1, "T123T456U");
  PutDocumentPage(*in, 2, "ignored");
  PutDocumentPage(*in, -1, "ignored");
  in->Put(new CVdxMessageEnd, 0);
  COsprinAssuranceProc stage(nullptr, in.get(), out.get());
  stage.ProcLoop();
  EXPECT_EQ(1, g_callback.calls);  // window 1 only
  EXPECT_EQ(9, g_callback.micrLength);
  EXPECT_EQ(1, g_callback.window);
  EXPECT_EQ(VDX_BADPARM, g_callback.positionTooSmall);
  EXPECT_EQ(11, g_callback.charInfo[0]);  // entries 1, 3, 5 of the table
  EXPECT_EQ(21, g_callback.charInfo[1]);
  EXPECT_EQ(31, g_callback.charInfo[2]);
  EXPECT_EQ(12, g_callback.imageHeight);
  EXPECT_EQ(nullptr, VdxRoutedCallbackHandler());  // the routing ends with the call
  std::vector<int32_t> types = DrainTypes(*out);
  // All three pages still pass, although only one of them led to a call.
  EXPECT_EQ(3, std::count(types.begin(), types.end(), MSG_PAGE_END));
  EXPECT_EQ(MSG_END, types.back());
}

TEST_F(Assurance, AnAbortInsideTheCallbackEndsTheBatchWith14) {
  g_callback.abort = true;
  void* callback = pipeline_test::Callback32(reinterpret_cast<void*>(&DocumentCallback));
  ASSERT_NE(nullptr, callback);
  auto in = NewLargeQueue(), out = NewLargeQueue();
  in->Put(new CVdxMessageStart, 0);
  PutLong(*in, 269, int32_t(reinterpret_cast<uintptr_t>(callback)));
  PutDocumentPage(*in, 1, "T1T");
  PutDocumentPage(*in, 1, "T2T");
  in->Put(new CVdxMessageEnd, 0);
  COsprinAssuranceProc stage(nullptr, in.get(), out.get());
  stage.ProcLoop();
  EXPECT_EQ(1, g_callback.calls);
  const std::vector<int32_t> types = DrainTypes(*out);
  // Not even the page start of the first document comes out, so the stage holds a page back until
  // the callback has returned. The second document is queued but never reaches the callback.
  const std::vector<int32_t> expected = {MSG_START, MSG_VAL_LONG, MSG_ERROR, MSG_END};
  EXPECT_EQ(expected, types);
}

TEST_F(Assurance, ImageQualityResultsFollowTheImageWithinItsPage) {
  struct Case {
    bool library;
    int32_t brightness, fileSize;
    std::vector<int32_t> ids;  // the image-quality values within the page
  } cases[] = {{true, 1, 0, {356, 357}},
               {true, 1, 1, {356, 357, 359, 360}},
               {true, 0, 0, {}},
               {false, 1, 1, {}}};  // no usable library: no tests, nothing fails
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.library) + std::to_string(c.brightness) + std::to_string(c.fileSize));
    // Removes the library left by the case before, so that each case begins from the same folder.
    DeleteFileW((folder + L"\\QelIQA.dll").c_str());
    if (c.library) WithIqa();
    // Without a usable library: one lacking the factory (by its bare name the real library
    // beside this program would be found).
    else ASSERT_TRUE(CopyFileW(kt_test::BinPath(L"broken\\QelOwTiff.dll").c_str(), (folder + L"\\QelIQA.dll").c_str(), FALSE));
    auto in = NewLargeQueue(), out = NewLargeQueue();
    in->Put(new CVdxMessageStart, 0);
    PutLong(*in, 355, c.brightness);
    PutLong(*in, 358, c.fileSize);
    PutDocumentPage(*in, -2, "");
    in->Put(new CVdxMessageEnd, 0);
    {
      // The stage goes out of scope before the next case deletes the library, since Windows does
      // not delete a DLL file that is still loaded.
      COsprinAssuranceProc stage(nullptr, in.get(), out.get());
      stage.ProcLoop();
    }
    std::vector<int32_t> after;
    bool inPage = false;
    int32_t brightnessValue = 0;
    while (out->GetCount() > 0) {
      CVdxMessage* m = out->Get(0);
      if (m->GetType() == MSG_PAGE_START) inPage = true;
      if (m->GetType() == MSG_PAGE_END) inPage = false;
      // The input value 358 lies within the range of ids below, but it is sent before the page
      // start. The flag keeps it out, and it would likewise leave out a result sent after the page
      // end.
      if (inPage && m->GetType() == MSG_VAL_LONG) {
        auto* v = static_cast<CVdxMessageValLong*>(m);
        if (v->GetId() >= 356 && v->GetId() <= 360) after.push_back(v->GetId());
        if (v->GetId() == 357) brightnessValue = v->GetValue();
      }
      delete m;
    }
    EXPECT_EQ(c.ids, after);
    if (!c.ids.empty()) {
      EXPECT_EQ(1024, brightnessValue);  // a back window (-2) is tested as side 1
    }
  }
}

}  // namespace
