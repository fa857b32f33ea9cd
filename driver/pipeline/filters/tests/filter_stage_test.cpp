// The filter stage fed directly: block and page mode on a small batch with the geometry the
// later stages receive, the parameters it keeps, the texts it rewrites, and its failures.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filter_image_proc.h"
#include "vdx_status_codes.h"
#include "document.h"
#include "filter_test_util.h"
#include "export_table.h"

using namespace filter_test;

namespace {

// The second recognition engine lies in the folder "ocr" beside the program.
const bool g_ocrFolder = AddDllDirectory(kt_test::BinPath(L"ocr").c_str()) != nullptr;

// Drives one filter stage on the test's own thread: the helpers queue input messages, Run() adds
// the end marker, lets the stage work through them all and turns its output into short texts.
// Images and buffers that come out are kept in order of arrival, so images[1] belongs to the
// second image text.
class Stage {
 public:
  Stage() {
    // The input is queued in full before the stage runs and the output is read after it has
    // returned. Nobody empties a queue in between, so each must have room for a whole batch.
    in.Create(256);
    out.Create(256);
    stage.reset(new CFilterImageProc(nullptr, &in, &out));
  }
  // The last argument of Put is the time to wait for room, here none. The message is handed over
  // to the queue; Run() deletes those that come out at the other end.
  void Long(int32_t id, int32_t v) { in.Put(new CVdxMessageValLong(id, v), 0); }
  void Rat(int32_t id, int32_t n, int32_t d) { in.Put(new CVdxMessageValRat(id, n, d), 0); }
  void Str(int32_t id, const char* text) { in.Put(new CVdxMessageStr(id, text), 0); }
  void Buffer(int32_t id, const void* data, uint32_t size) {
    CVdxMessageBuffer* b = new CVdxMessageBuffer(id);
    b->Assign(data, size);
    in.Put(b, 0);
  }
  // Takes just the five types below; another type queues nothing.
  void Marker(int32_t type) {
    switch (type) {
      case MSG_PAGE_START: in.Put(new CVdxMessagePageStart, 0); break;
      case MSG_PAGE_END: in.Put(new CVdxMessagePageEnd, 0); break;
      case MSG_WINDOW_START: in.Put(new CVdxMessageWindowStart, 0); break;
      case MSG_WINDOW_END: in.Put(new CVdxMessageWindowEnd, 0); break;
      case MSG_END: in.Put(new CVdxMessageEnd, 0); break;
    }
  }
  // The window values of a w x h 8-bit window at 200 dpi, and its output geometry record.
  // Without `outputRecord` no output geometry record is sent (the chain before the stage sends
  // none when the driver has no window geometry to give).
  void Window(int32_t w, int32_t h, int32_t outW, int32_t outH, int32_t outBits = 8, bool outputRecord = true) {
    Long(183, 0);
    Long(6, 200);
    Long(7, 200);
    Long(20, 8);
    Long(169, 1);
    Long(180, w);
    Long(181, h);
    // One byte per sample and no padding, so the line length equals the width. Block() builds its
    // images the same way.
    Long(VDXP_SYNC, w);
    // Both records share one layout of ten 32-bit values: width and height at positions 3 and 4,
    // then bytes per line, bits per sample, samples per pixel and the two resolutions.
    const int32_t scan[10] = {0, 0, 0, w, h, w, 8, 1, 200, 200};
    Buffer(VDXP_SCAN_GEOMETRY, scan, sizeof scan);
    // The output line is rounded up to whole 32-bit words: 8 pixels of 1 bit give (8 + 31) / 32 *
    // 4 = 4 bytes, 6 pixels of 8 bits give 79 / 32 * 4 = 8.
    const int32_t outRec[10] = {0, 0, 0, outW, outH, (outW * outBits + 31) / 32 * 4, outBits, 1, 200, 200};
    if (outputRecord) Buffer(VDXP_OUTPUT_GEOMETRY, outRec, sizeof outRec);
  }
  // The samples count up from `first` along the lines, so a value tells where a pixel came from:
  // in a 6 wide block starting at 12, the pixel at (2, 1) is 12 + 6 + 2 = 20. Values past 255 wrap
  // to 0.
  void Block(int32_t w, int32_t h, uint8_t first) {
    CVdxMessageImage* m = new CVdxMessageImage;
    m->CreateEx(w, w, h, 8, 1, LINE_ORDER);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) m->GetLinePointer(y)[x] = uint8_t(first + y * w + x);
    m->SetResolution(200);
    in.Put(m, 0);
  }
  // Runs to the end marker; the output as short texts: "6=200", "WS", "8x3/1", "133:A1A", "E27".
  std::vector<std::string> Run() {
    // ProcLoop runs on this thread and comes back at the end marker, so the marker must be queued
    // first. Tests feed everything and then call Run() once.
    Marker(MSG_END);
    stage->ProcLoop();
    std::vector<std::string> seen;
    while (out.GetCount() > 0) {
      CVdxMessage* m = out.Get(0);
      char text[160];
      switch (m->GetType()) {
        case MSG_VAL_LONG: {
          auto* v = static_cast<CVdxMessageValLong*>(m);
          snprintf(text, sizeof text, "%d=%d", int(v->GetId()), int(v->GetValue()));
          break;
        }
        case MSG_VAL_STRING: {
          auto* v = static_cast<CVdxMessageStr*>(m);
          snprintf(text, sizeof text, "%d:%s", int(v->GetId()), static_cast<const char*>(v->GetText()));
          break;
        }
        case MSG_VAL_IMAGE: {
          auto* v = static_cast<CVdxMessageImage*>(m);
          images.emplace_back(new CImage);
          // A copy, because the message that holds the pixels is deleted at the end of this round.
          images.back()->CopyFrom(*v);
          snprintf(text, sizeof text, "%dx%d/%d", int(v->GetWidth()), int(v->GetHeight()), int(v->GetBitsPerSample()));
          break;
        }
        case MSG_VAL_BUFFER: snprintf(text, sizeof text, "B%d", int(static_cast<CVdxMessageBuffer*>(m)->GetId())); break;
        case MSG_ERROR: snprintf(text, sizeof text, "E%d", int(static_cast<CVdxMessageError*>(m)->GetCode())); break;
        case MSG_WINDOW_START: snprintf(text, sizeof text, "WS"); break;
        case MSG_WINDOW_END: snprintf(text, sizeof text, "WE"); break;
        case MSG_PAGE_START: snprintf(text, sizeof text, "PS"); break;
        case MSG_PAGE_END: snprintf(text, sizeof text, "PE"); break;
        case MSG_END: snprintf(text, sizeof text, "END"); break;
        // An unforeseen type still leaves a text, so a stray message breaks the comparison with
        // the expected list instead of passing unnoticed.
        default: snprintf(text, sizeof text, "T%d", int(m->GetType()));
      }
      if (m->GetType() == MSG_VAL_BUFFER) {
        auto* b = static_cast<CVdxMessageBuffer*>(m);
        // The bytes are copied out before the message is deleted below.
        buffers.emplace_back(b->GetData(), b->GetData() + b->GetSize());
      }
      seen.push_back(text);
      delete m;
    }
    return seen;
  }

  // Declared before the stage, which holds pointers to both: members are destroyed in reverse
  // order, so the queues outlive it.
  CVdxMessageQueue in, out;
  std::unique_ptr<CFilterImageProc> stage;
  std::vector<std::unique_ptr<CImage>> images;
  std::vector<std::vector<uint8_t>> buffers;
};

typedef std::vector<std::string> Texts;

TEST(FilterStage, BinarizeOnlyFiltersEachBlockAsItComes) {
  Stage s;
  s.Marker(MSG_PAGE_START);
  // The setting itself does not show up in the output. Its effect does: 20 changes from 8 to 1,
  // and 1001 becomes 4, the bytes of a line of 8 one-bit pixels padded to 32 bits.
  s.Long(1004, 1);
  s.Window(8, 4, 8, 4, 1);
  s.Marker(MSG_WINDOW_START);
  s.Block(8, 2, 0);
  // This block holds 200 to 215 and the one before 0 to 15, well apart, so that one comes out
  // black and the other white.
  s.Block(8, 2, 200);
  s.Marker(MSG_WINDOW_END);
  s.Marker(MSG_PAGE_END);
  const Texts expected = {"PS",     "183=0",  "6=200", "7=200", "20=1",  "169=1", "180=8",
                          "181=4",  "1001=4", "1032=0", "WS",   "8x2/1", "8x2/1", "WE",
                          "PE",     "END"};
  EXPECT_EQ(expected, s.Run());
  EXPECT_FALSE(s.stage->IsPageModeWindow());
  EXPECT_TRUE(Bit(*s.images[0], 0, 0));   // dark samples black
  EXPECT_FALSE(Bit(*s.images[1], 0, 0));  // light ones white
}

TEST(FilterStage, OutputLengthCutsOrPadsTheWindow) {
  // The window has 4 lines in two blocks of 2. For 3 lines the second block shrinks to one; for 7
  // the missing 3 follow as an extra block before the window end.
  for (int32_t outH : {3, 7}) {
    Stage s;
    s.Marker(MSG_PAGE_START);
    s.Window(4, 4, 4, outH);
    s.Marker(MSG_WINDOW_START);
    s.Block(4, 2, 10);
    s.Block(4, 2, 10);
    s.Marker(MSG_WINDOW_END);
    s.Marker(MSG_PAGE_END);
    const Texts out = s.Run();
    // Six texts reach back to the window start when nothing is added. With the extra block they
    // begin at the first image.
    const Texts tail(out.end() - 6, out.end());
    if (outH == 3) {
      EXPECT_EQ((Texts{"WS", "4x2/8", "4x1/8", "WE", "PE", "END"}), tail);
    } else {
      EXPECT_EQ((Texts{"4x2/8", "4x2/8", "4x3/8", "WE", "PE", "END"}), tail);
      // The last pixel of the 4 x 3 padding block.
      EXPECT_EQ(0, At(*s.images[2], 3, 2));  // the padding is black
    }
  }
}

// The same 6 x 4 window runs through block mode, where the surplus lines pass through, and through
// page mode, where they are dropped: turned, the page is 4 x 6, and halved it is 3 x 2, neither
// counting the third block.
TEST(FilterStage, WithoutAnOutputRecordTheWindowKeepsItsOwnGeometry) {
  struct Case {
    const char* what;
    std::vector<std::pair<int32_t, int32_t>> longs;
    int32_t stretch;  // stretch X and Y 1/stretch
    Texts expected;
  } cases[] = {
      {"no filter: every block passes unchanged, however long the window",
       {},
       1,
       {"PS", "183=0", "6=200", "7=200", "20=8", "169=1", "180=6", "181=4", "1001=6", "1032=1", "WS", "6x2/8", "6x2/8",
        "6x2/8", "WE", "PE", "END"}},
      {"binarized blocks",
       {{1004, 1}},
       1,
       {"PS", "183=0", "6=200", "7=200", "20=1", "169=1", "180=6", "181=4", "1001=4", "1032=0", "WS", "6x2/1", "6x2/1",
        "6x2/1", "WE", "PE", "END"}},
      // A page is first fixed to the scanned area (6 x 4).
      {"a turned page",
       {{1011, 90}},
       1,
       {"PS", "183=0", "6=200", "7=200", "20=8", "169=1", "180=4", "181=6", "1001=4", "1032=1", "1=4", "180=4", "2=6",
        "181=6", "1001=4", "20=8", "169=1", "WS", "4x6/8", "WE", "PE", "END"}},
      {"a halved page",
       {},
       2,
       {"PS", "183=0", "6=100", "7=100", "20=8", "169=1", "180=3", "181=2", "1001=4", "1032=1", "1=3", "180=3", "2=2",
        "181=2", "1001=4", "20=8", "169=1", "WS", "3x2/8", "WE", "PE", "END"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stage s;
    s.Marker(MSG_PAGE_START);
    for (auto& l : c.longs) s.Long(l.first, l.second);
    if (c.stretch != 1) {
      s.Rat(1007, 1, c.stretch);
      s.Rat(1008, 1, c.stretch);
    }
    // The zero output size goes nowhere, since the record that would carry it is not sent.
    s.Window(6, 4, 0, 0, 8, false);
    s.Marker(MSG_WINDOW_START);
    for (uint8_t first : {0, 12, 24}) s.Block(6, 2, first);  // two lines more than the window says
    s.Marker(MSG_WINDOW_END);
    s.Marker(MSG_PAGE_END);
    EXPECT_EQ(c.expected, s.Run());
    // Pixels are compared where no filter touches them. The start values 0, 12 and 24 continue the
    // count from block to block, so a swapped or repeated block would show.
    if (c.longs.empty() && c.stretch == 1) {
      ASSERT_EQ(3u, s.images.size());
      for (int i = 0; i < 3; ++i)
        for (int32_t y = 0; y < 2; ++y)
          for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(i * 12 + y * 6 + x, At(*s.images[size_t(i)], x, y));
    }
    // The images must carry the new resolution too, not just the values 6 and 7: halving 200 dpi
    // leaves 100.
    for (const auto& image : s.images) EXPECT_EQ(c.stretch == 1 ? 200 : 100, image->GetXResolution());
  }
}

// Without a cut-out rectangle or scan geometry record, the scanned area is the window's own size,
// which arrives after the page start: a second page of another size is not fixed to the first's.
TEST(FilterStage, APageWithoutAScanAreaKeepsItsOwnWindowSize) {
  Stage s;
  for (const auto& size : {std::make_pair(6, 4), std::make_pair(8, 2)}) {
    s.Marker(MSG_PAGE_START);
    s.Long(1011, 90);
    // Sent one by one because Window() adds a scan geometry record, which would supply the very
    // area this test leaves out.
    const int32_t values[][2] = {{183, 0},           {6, 200},           {7, 200},
                                 {20, 8},            {169, 1},           {180, size.first},
                                 {181, size.second}, {VDXP_SYNC, size.first}};
    for (const auto& v : values) s.Long(v[0], v[1]);
    s.Marker(MSG_WINDOW_START);
    s.Block(size.first, size.second, 0);
    s.Marker(MSG_WINDOW_END);
    s.Marker(MSG_PAGE_END);
  }
  // Both pages go through one stage in one run; anything kept from the first page would spoil the
  // second.
  s.Run();
  ASSERT_EQ(2u, s.images.size());
  EXPECT_EQ(std::make_pair(4, 6), std::make_pair(int(s.images[0]->GetWidth()), int(s.images[0]->GetHeight())));
  // A quarter turn swaps the sides, so 8 x 2 becomes 2 x 8. Held to the first page's 6 x 4, it
  // would have come out as 4 x 6.
  EXPECT_EQ(std::make_pair(2, 8), std::make_pair(int(s.images[1]->GetWidth()), int(s.images[1]->GetHeight())));
}

TEST(FilterStage, PageModeSendsOneTurnedWindowWithItsGeometry) {
  Stage s;
  s.Marker(MSG_PAGE_START);
  s.Long(1011, -90);
  // The output record describes the page after the turn, hence 4 x 6 for a 6 x 4 window.
  s.Window(6, 4, 4, 6);
  s.Marker(MSG_WINDOW_START);
  s.Block(6, 2, 0);
  // Starts at 12 because the first block used 0 to 11; the finished page then holds 0 to 23 with
  // no value twice.
  s.Block(6, 2, 12);
  s.Marker(MSG_WINDOW_END);
  s.Marker(MSG_PAGE_END);
  // Width and height go out twice: in place of the received values, and again with 1 and 2 just
  // before the window start. Block mode sends them once.
  const Texts expected = {"PS",    "183=0", "6=200", "7=200", "20=8",  "169=1",  "180=4",  "181=6",
                          "1001=4", "1032=1", "1=4",  "180=4", "2=6",   "181=6", "1001=4", "20=8",
                          "169=1", "WS",    "4x6/8", "WE",   "PE",    "END"};
  EXPECT_EQ(expected, s.Run());
  ASSERT_EQ(1u, s.images.size());
  // A quarter turn counter-clockwise: the first line's last pixel lands top-left.
  EXPECT_EQ(5, At(*s.images[0], 0, 0));
  // The first line's first pixel ends up at the bottom left. Together with the corner above this
  // fixes the direction: a clockwise turn would put 0 at the top right.
  EXPECT_EQ(0, At(*s.images[0], 0, 5));
}

// Each case sets as little as it takes to tip the choice. Binarizing alone stays in block mode,
// but with 1015 or 1016 it needs the page. A rotation of 360 is no turn, while 450 counts as 90,
// and a stretch in one direction is enough.
TEST(FilterStage, ModeDecision) {
  struct Case {
    std::vector<std::pair<int32_t, int32_t>> longs;
    bool stretch;
    bool pageMode;
  } cases[] = {
      {{{1004, 1}}, false, false},
      {{{1004, 1}, {1015, 1}}, false, true},
      {{{1004, 1}, {1016, 1}}, false, true},
      {{{1002, 1}, {257, 1}, {130, 1}, {108, 1}, {1005, 1}}, false, false},
      {{{1003, 1}}, false, true},
      {{{12, 1}}, false, true},
      {{{1011, 360}}, false, false},
      {{{1011, 450}}, false, true},
      {{{56, 1}}, false, true},
      {{{54, 1}}, false, true},
      {{{57, 1}}, false, true},
      {{}, true, true},
  };
  for (const Case& c : cases) {
    Stage s;
    s.Marker(MSG_PAGE_START);
    for (auto& l : c.longs) s.Long(l.first, l.second);
    if (c.stretch) s.Rat(1007, 1, 2);
    s.Window(8, 2, 8, 2);
    // No block and no window end follow: the mode must be settled by the time the window starts.
    s.Marker(MSG_WINDOW_START);
    s.Run();
    // Names the failing case by its first id; 0 stands for the stretch case, which has none.
    EXPECT_EQ(c.pageMode, s.stage->IsPageModeWindow()) << (c.longs.empty() ? 0 : c.longs[0].first);
  }
}

TEST(FilterStage, KeptParameters) {
  // Turns are brought to the equal clockwise angle below 360: -90 + 360 = 270 and 450 - 360 = 90.
  EXPECT_EQ(270, NormalizeRotation(-90));
  EXPECT_EQ(180, NormalizeRotation(-180));
  EXPECT_EQ(90, NormalizeRotation(450));
  Stage s;
  s.Long(431, 1);
  s.Long(431, 1);
  // After two ones the 0 must win; `negative` is checked below.
  s.Long(431, 0);
  s.Long(393, 7);
  s.Long(1004, 1);
  s.Long(171, 1);
  s.Long(9999, 3);
  // 393 and unknown ids pass on; the others are kept.
  EXPECT_EQ((Texts{"393=7", "9999=3", "END"}), s.Run());
  EXPECT_EQ(0, s.stage->GetExtraParam().negative);
  // 393 is both kept here and passed on, as the output above shows.
  EXPECT_EQ(7, s.stage->GetExtraParam().documentNumber);
  EXPECT_EQ(0, s.stage->GetFilterParam().filter.errorDiffusion);  // dither came after binarize
}

TEST(FilterStage, MicrTextRewriting) {
  // The three numbers choose the replacement together: ":" turns into "A" with 13, 3, 2 but into
  // "-" with 0, 2, 1. Digits stay as they are. In the last text the literal is split because the
  // hex escape would otherwise swallow the 3.
  struct Case {
    const char* text;
    int32_t font, e13b, symbols;
    const char* expected;
  } cases[] = {
      {":123:", 13, 3, 2, "A123A"},
      {":123:", 0, 2, 1, "-123-"},
      {"#1;2B", 13, 2, 2, ";1;2;"},
      {"<=>", 0, 2, 3, "CDE"},
      {"1\xB2" "3", 0, 2, 2, "1@3"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, RewriteMicrText(c.text, c.font, c.e13b, c.symbols)) << c.text;

  Stage s;
  // 170 and 195 supply the font and e13b of the first case above. No value for the symbols is
  // sent, and ":" still becomes "A".
  s.Long(170, 13);
  s.Long(195, 3);
  // The window number comes before its text, since it decides whether that text is forwarded.
  s.Long(183, 0);
  s.Str(VDXP_MICRDATA, ":12:");
  s.Long(183, 2);
  s.Str(VDXP_MICRDATA, ":34:");  // not passed on for window 2
  EXPECT_EQ((Texts{"183=0", "133:A12A", "183=2", "END"}), s.Run());
}

// The format tells where the counter sits in the received text. "No.<C5>" picks "00042" out of
// "No.00042", giving the number 42 and the text with its zeros. For "12x4" the text is kept whole
// but the number stops at the first non-digit, 12. A leading 0x1C is forwarded as "<U>" and 0x7F
// as a backslash.
TEST(FilterStage, ImprintCounter) {
  struct Case {
    const char* format;
    const char* received;
    const char* forwarded;
    const char* counter;  // null: no counter values
    int32_t value;
  } cases[] = {
      {"No.<C5>", "No.00042", "No.00042", "00042", 42},
      {"No.", "No.00042", "No.00042", nullptr, 0},
      {"<U>No.<C5>", "\x1CNo.00042", "<U>No.00042", "00042", 42},
      {"<C>", "123456789", "123456789", "123456789", 123456789},
      {"<C4>", "12x4", "12x4", "12x4", 12},
      {"<YMD> <C3>", "2026/12/14 007\x7F", "2026/12/14 007\\", "007", 7},
  };
  for (const Case& c : cases) {
    Stage s;
    s.Str(VDXP_IMPSTRING, c.format);
    s.Str(VDXP_IMPRINTED_STRING, c.received);
    // The format is forwarded first, and the counter values come before the text they were taken
    // from.
    Texts expected = {std::string("62:") + c.format};
    if (c.counter) {
      expected.push_back("420=" + std::to_string(c.value));
      expected.push_back(std::string("421:") + c.counter);
    }
    expected.push_back(std::string("256:") + c.forwarded);
    expected.push_back("END");
    EXPECT_EQ(expected, s.Run()) << c.format;
  }
}

TEST(FilterStage, MicrConfigurationBecomesCharacterInformation) {
  for (uint8_t count : {0, 3}) {
    // Five bytes of header, then two sets of 142 bytes, each with 71 character codes followed by
    // 71 values.
    std::vector<uint8_t> cfg(5 + 2 * 142, 0);
    cfg[0] = 1;
    // The number of characters in use. With 0 nothing is sent, although the sets below are filled.
    cfg[4] = count;
    const char* first = "1:2";
    for (int i = 0; i < 3; ++i) {
      // The top bit is set to show that it is stripped: 0xB1 must come out as '1'.
      cfg[5 + i] = uint8_t(first[i] | 0x80);
      cfg[5 + 71 + i] = uint8_t(i);
      cfg[5 + 142 + i] = '7';
      cfg[5 + 142 + 71 + i] = 0xF0;
    }
    Stage s;
    s.Buffer(VDXP_MICR_CONFIG, cfg.data(), uint32_t(cfg.size()));
    const Texts out = s.Run();
    if (count == 0) {
      EXPECT_EQ((Texts{"END"}), out);
      continue;
    }
    ASSERT_EQ((Texts{"B249", "END"}), out);
    const std::vector<uint8_t>& info = s.buffers[0];
    // 8 bytes of header and, for each of the 2 sets, 3 pairs of code and value: 8 + 12 = 20.
    ASSERT_EQ(8u + 2 * 3 * 2, info.size());
    EXPECT_EQ(3, info[0]);
    EXPECT_EQ(2, info[4]);
    // The values come out inverted, 255 minus the input: 0, 1 and 2 give 0xFF, 0xFE and 0xFD, and
    // 0xF0 gives 0x0F. All pairs of the first set precede those of the second.
    EXPECT_EQ((std::vector<uint8_t>{'1', 0xFF, ':', 0xFE, '2', 0xFD, '7', 0x0F, '7', 0x0F, '7', 0x0F}),
              std::vector<uint8_t>(info.begin() + 8, info.end()));
  }
}

TEST(FilterStage, ShortGeometryRecordIsIgnored) {
  Stage s;
  // 8 bytes instead of 40, so the record ends before the width at position 3, which must then keep
  // its initial 0.
  const int32_t rec[2] = {0, 5};
  s.Buffer(VDXP_OUTPUT_GEOMETRY, rec, sizeof rec);
  EXPECT_EQ((Texts{"END"}), s.Run());
  EXPECT_EQ(0, s.stage->GetFilterParam().output.width);
}

TEST(FilterStage, FailuresEndTheBatchWithTheirCode) {
  struct Case {
    const char* what;
    int32_t code;
    // Feeds what lies between the page start and the window end; the loop below adds the markers
    // around it.
    std::function<void(Stage&)> page;
  } cases[] = {
      {"recognition engine selection 2", VDX_UNKNOWN,
       [](Stage& s) {
         s.Long(188, 1);
         // The recognition tests below use 0 and 1 here; 2 names no engine.
         s.Long(1042, 2);
         s.Long(1011, 90);
         s.Window(4, 4, 4, 4);
         s.Marker(MSG_WINDOW_START);
         s.Block(4, 4, 0);
       }},
      {"a block that does not fit the page's first", VDX_NOMEM,
       [](Stage& s) {
         // The turn forces page mode, where the blocks are gathered into one image. A block 5 wide
         // cannot join a page begun with 4.
         s.Long(1011, 90);
         s.Window(4, 4, 4, 4);
         s.Marker(MSG_WINDOW_START);
         s.Block(4, 2, 0);
         s.Block(5, 2, 0);
       }},
      {"text-enhanced binarization of a colour page", VDX_SOFTWARE,
       [](Stage& s) {
         s.Long(1004, 1);
         // With 1004 this asks for page mode, as ModeDecision shows. The window values announce
         // one sample per pixel, but the image brings three.
         s.Long(1015, 1);
         s.Window(4, 2, 4, 2);
         s.Marker(MSG_WINDOW_START);
         CVdxMessageImage* colour = new CVdxMessageImage;
         colour->CreateSamples(4, 2, 8, 3);
         s.in.Put(colour, 0);
       }},
  };
  // Twice over: a stage that failed leaves nothing behind that harms the next one.
  for (int round = 0; round < 2; ++round)
    for (const Case& c : cases) {
      Stage s;
      s.Marker(MSG_PAGE_START);
      c.page(s);
      s.Marker(MSG_WINDOW_END);
      s.Marker(MSG_PAGE_END);
      const Texts out = s.Run();
      ASSERT_GE(out.size(), 2u) << c.what;
      // The error is the last message before the end marker, so the window and page ends fed after
      // the failure must not come through.
      EXPECT_EQ("E" + std::to_string(c.code), out[out.size() - 2]) << c.what;
      EXPECT_EQ("END", out.back());
    }
}

TEST(FilterStage, RunsOnItsOwnThreadBetweenTwoQueues) {
  CVdxMessageQueue in, out;
  // Both queues are far smaller than the 41 messages of the batch, so feeding and reading have to
  // alternate. Feeding everything first would leave the stage stuck on a full output queue and the
  // test on a full input queue.
  ASSERT_TRUE(in.Create(8) && out.Create(8));  // small queues: the stage waits on both ends
  ASSERT_TRUE(CVdxMessageProc::StartThread(new CFilterImageProc(nullptr, &in, &out), THREAD_PRIORITY_NORMAL));
  Stage feed;  // used for building the messages only
  for (int32_t rotation : {0, 90}) {
    feed.Marker(MSG_PAGE_START);
    feed.Long(1004, 1);
    feed.Long(1011, rotation);
    feed.Window(8, 8, 8, 8, 1);
    feed.Marker(MSG_WINDOW_START);
    for (int i = 0; i < 4; ++i) feed.Block(8, 2, uint8_t(i * 60));
    feed.Marker(MSG_WINDOW_END);
    feed.Marker(MSG_PAGE_END);
  }
  feed.Marker(MSG_END);
  int images = 0, windows = 0;
  bool ended = false;
  // The number of tries is bounded, so a stage that hangs fails the test instead of blocking it.
  for (int tries = 0; tries < 2000 && !ended; ++tries) {
    while (feed.in.GetCount() > 0 && in.GetCount() < 8) in.Put(feed.in.Get(0), INFINITE);
    // A short wait while there is input left, to get back to feeding soon; a long one once all is
    // fed. Null means that nothing came in time.
    CVdxMessage* m = out.Get(feed.in.GetCount() > 0 ? 100 : 10000);
    if (!m) continue;
    images += m->GetType() == MSG_VAL_IMAGE;
    windows += m->GetType() == MSG_WINDOW_START;
    ended = m->GetType() == MSG_END;
    delete m;
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(2, windows);
  EXPECT_EQ(4 + 1, images);  // four blocks, then one page image
}

// The front of an emulator document at 200 dpi as an 8-bit page.
void EmulatorFront(CImage& page, const kt_emu::DocumentSpec& doc) {
  const kt_emu::Raster r = kt_emu::RenderSide(doc, kt_emu::Side::Front, 200, 200);
  Grey(page, r.width, r.height, 255);
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) page.GetLinePointer(y)[x] = r.Gray(x, y);
}

// Confidences from here on count as sure.
const uint8_t kConfident = 100;

// What one run of Recognise() gives back. `text` and `info` stay empty when the stage sends none,
// so tests check the size of `info` before indexing it.
struct Recognition {
  std::string text;
  std::vector<uint8_t> info;
  Texts out;
};

// One page of the document through the stage, halved on output, with recognition of the OCR
// line's area by the engine chosen.
Recognition Recognise(const kt_emu::DocumentSpec& doc, int32_t select, int32_t font, bool removeSpace = false) {
  CImage front;
  EmulatorFront(front, doc);
  const int32_t w = front.GetWidth(), h = front.GetHeight();
  Stage s;
  s.Marker(MSG_PAGE_START);
  // `select`, `font` and `removeSpace` travel as 1042, 189 and 248; 188 switches the recognition
  // on.
  for (auto v : std::vector<std::pair<int32_t, int32_t>>{{188, 1}, {1042, select}, {189, font}, {261, 0x0100},
                                                        {190, 3}, {191, 39}, {192, 64}, {193, 6}, {248, removeSpace}})
    s.Long(v.first, v.second);
  // Halving also forces page mode, so the page arrives in blocks but leaves as one image.
  s.Rat(1007, 1, 2);
  s.Rat(1008, 1, 2);
  s.Window(w, h, w / 2, h / 2);
  s.Marker(MSG_WINDOW_START);
  for (int32_t y = 0; y < h; y += 128) {
    CVdxMessageImage* block = new CVdxMessageImage;
    // The last block takes what is left: 300 lines would go as 128, 128 and 44.
    const int32_t lines = std::min(128, h - y);
    block->CreateEx(w, w, lines, 8, 1, LINE_ORDER);
    // One copy can cover several lines because page and block both have lines of exactly w bytes
    // with no gap between them.
    std::memcpy(block->GetImage(), front.GetLinePointer(y), size_t(w) * size_t(lines));
    block->SetResolution(200);
    s.in.Put(block, 0);
  }
  s.Marker(MSG_WINDOW_END);
  s.Marker(MSG_PAGE_END);
  Recognition r;
  r.out = s.Run();
  for (const std::string& t : r.out)
    if (t.compare(0, 4, "216:") == 0) r.text = t.substr(4);
  // The geometry records are not forwarded, so the first buffer that comes out is the character
  // information.
  if (!s.buffers.empty()) r.info = s.buffers[0];
  return r;
}

TEST(FilterStage, RecognisesTheEmulatorsOcrLine) {
  ASSERT_TRUE(g_ocrFolder);
  struct Case {
    int font;  // 1 OCR-A, 2 OCR-B
    const char* line;
  } cases[] = {{1, "0123456789"}, {2, "0123456789"}, {1, "<4711> +0815-/:#*"}, {2, "2026/12/14 #42"}};
  for (const Case& c : cases) {
    kt_emu::DocumentSpec doc;
    doc.ocrLine = c.line;
    doc.ocrFont = c.font;
    // Both engines must read the same line to the same result.
    for (int32_t select : {0, 1}) {
      const Recognition r = Recognise(doc, select, c.font);
      EXPECT_EQ(c.line, r.text) << "engine " << select << " font " << c.font;
      // The recognition comes before the page's window, which is put out at half size.
      const auto text = std::find(r.out.begin(), r.out.end(), "216:" + r.text);
      const auto window = std::find(r.out.begin(), r.out.end(), "WS");
      // A text that never came would be found at the end of the list and fail here as well.
      EXPECT_LT(text - r.out.begin(), window - r.out.begin());
      EXPECT_NE(r.out.end(), std::find(r.out.begin(), r.out.end(), "180=" + std::to_string(600)));
      ASSERT_GE(r.info.size(), 8u);
      // The layout is that of the MICR character information: n characters, k sets, then from byte
      // 8 pairs of code and confidence, the first set in front.
      const uint32_t n = r.info[0], k = r.info[4];
      EXPECT_EQ(std::strlen(c.line), n);
      EXPECT_EQ(2u, k);
      // The checks above do not stop the test, so the size is tested again here to keep the index
      // inside a short buffer.
      for (uint32_t i = 0; i < n && r.info.size() >= 8 + 2 * n; ++i) {
        EXPECT_EQ(uint8_t(c.line[i]), r.info[8 + 2 * i]);
        // A blank must have the right code, but no confidence is demanded of it.
        if (c.line[i] != ' ') {
          EXPECT_GE(r.info[8 + 2 * i + 1], kConfident) << c.line[i] << " font " << c.font;
        }
      }
    }
  }
}

TEST(FilterStage, RemoveSpaceDropsTheBlanks) {
  kt_emu::DocumentSpec doc;
  doc.ocrLine = "12 34";
  const Recognition r = Recognise(doc, 1, 1, true);
  EXPECT_EQ("1234", r.text);
  ASSERT_GE(r.info.size(), 8u);
  // The blank is gone from the character information too, so its entries still match the text one
  // for one.
  EXPECT_EQ(4, r.info[0]);
}

TEST(FilterStage, SmudgedLineGivesLowConfidencesNotConfidentWrongText) {
  kt_emu::DocumentSpec doc;
  doc.ocrLine = "3141592653";
  doc.ocrSmudge = true;
  for (int32_t select : {0, 1}) {
    const Recognition r = Recognise(doc, select, 1);
    ASSERT_GE(r.info.size(), 8u);
    const uint32_t n = r.info[0];
    ASSERT_EQ(doc.ocrLine.size(), n);
    // Two sets of n pairs: 10 characters give 8 + 40 = 48 bytes. An unreadable character must
    // still have its entry, otherwise position i would no longer match the printed line.
    ASSERT_EQ(8 + 4 * n, r.info.size());
    int low = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t code = r.info[8 + 2 * i], confidence = r.info[8 + 2 * i + 1];
      if (confidence < kConfident) ++low;
      // A wrong reading is accepted as long as its confidence is low.
      if (code != uint8_t(doc.ocrLine[i])) {
        EXPECT_LT(confidence, kConfident) << i << " " << code;
      }
    }
    // Without this a reading that took no notice of the smudge would pass.
    EXPECT_GT(low, 0) << "engine " << select;
  }
}

}  // namespace
