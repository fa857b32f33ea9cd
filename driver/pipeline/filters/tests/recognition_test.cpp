// Recognition of a document area: the area in pixels, the engines' confidences and font codes,
// and the cross-process lock.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "ocr_recognition.h"
#include "vdx_status_codes.h"
#include "export_table.h"
#include "test_wait.h"
#include "process_start.h"

namespace {

TEST(Recognition, AreaInPixelsWithinTheBorder) {
  struct Case {
    tagDECODEPARAM d;
    CRectangle expected;
  } cases[] = {
      // 0 x 0 at origin 0: the image less the 1 mm border (8 pixels at 200 dpi).
      {{1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {8, 8, 984, 584}},
      // 10 mm x 5 mm at (20 mm, 30 mm).
      {{1, 20, 30, 10, 5, 0, 0, 0, 0, 0}, {158, 236, 79, 40}},
      // The same measured from the right and the bottom edges.
      {{1, 20, 30, 10, 5, 0, 0, 0x0101, 0, 0}, {1000 - 158 - 79, 600 - 236 - 40, 79, 40}},
      // Wholly outside: empty.
      {{1, 200, 0, 10, 5, 0, 0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const CRectangle r = RecognitionArea(c.d, 1000, 600, 200, 200);
    EXPECT_TRUE(r.IsEqual(c.expected)) << r.x << "," << r.y << " " << r.width << "x" << r.height;
  }
}

TEST(Recognition, EngineConfidencesAndFonts) {
  const struct {
    uint16_t d;
    uint8_t expected;
  } confidences[] = {{32800, 160}, {40000, 0}, {100, 255}, {0, 0}, {0xFFFF, 255}, {32722, 255}, {32931, 1}};
  for (const auto& c : confidences) EXPECT_EQ(c.expected, ZodConfidence(c.d)) << c.d;
  EXPECT_EQ(7000, ZodFontCode(1));
  EXPECT_EQ(7005, ZodFontCode(13));
  EXPECT_EQ(7003, ZodFontCode(99));
  EXPECT_EQ(4, QelOcrCharType(13));
  EXPECT_EQ(0, QelOcrCharType(21));
}

TEST(Recognition, CharacterInformationLayout) {
  CRecogCharInfo info;
  ASSERT_TRUE(info.Size(3, 2));
  info.Set(1, 2, '7', 200);
  info.Set(1, 3, 'x', 1);  // past the characters: ignored
  ASSERT_EQ(8u + 12, info.GetSize());
  EXPECT_EQ(3u, info.GetCharCount());
  EXPECT_EQ('7', info.GetData()[8 + 2 * 5]);
  EXPECT_EQ(200, info.GetData()[8 + 2 * 5 + 1]);
}

// The lock as another process uses it: held by the probe program until released, or left
// behind when the probe ends while holding it. Test programs running side by side each have
// their own locks (their own QELLOCK_NAMESPACE, which the probe inherits).
TEST(RecognitionLock, SerialisesProcessesAndTakesOverAnAbandonedLock) {
  HMODULE library = LoadLibraryA((kt_test::BinFolder() + QELLOCK_LIBRARY).c_str());
  ASSERT_NE(nullptr, library);
  auto enter = reinterpret_cast<PFN_QelEnterCriticalSection>(
      reinterpret_cast<void*>(GetProcAddress(library, "QelEnterCriticalSection")));
  auto leave = reinterpret_cast<PFN_QelLeaveCriticalSection>(
      reinterpret_cast<void*>(GetProcAddress(library, "QelLeaveCriticalSection")));
  ASSERT_TRUE(enter && leave);
  for (const char* mode : {"release", "die"}) {
    SCOPED_TRACE(mode);
    const std::string held = "KtLockHeld" + std::to_string(GetCurrentProcessId());
    const std::string release = "KtLockRelease" + std::to_string(GetCurrentProcessId());
    HANDLE heldEvent = CreateEventA(nullptr, TRUE, FALSE, held.c_str());
    HANDLE releaseEvent = CreateEventA(nullptr, TRUE, FALSE, release.c_str());
    std::string command = "\"" + kt_test::BinFolder() + "kt_filter_probe.exe\" hold-lock " + held + " " +
                          (std::string(mode) == "die" ? std::string("die") : release);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(kt_test::StartProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, kt_test::BinFolder().c_str(), &si,
                               &pi));
    HANDLE waits[2] = {heldEvent, pi.hProcess};
    DWORD first = 0;
    ASSERT_TRUE(kt_test::AwaitedAny(waits, 2, "the probe to hold the lock", &first));
    ASSERT_EQ(0u, first) << "the probe ended without holding the lock";
    if (std::string(mode) == "release") {
      EXPECT_EQ(1, enter(0, 0));   // held by the other process: no entry
      EXPECT_EQ(0, enter(1, 0));   // another lock number is free
      EXPECT_EQ(0, leave(1));
      SetEvent(releaseEvent);
    }
    ASSERT_TRUE(kt_test::Awaited(pi.hProcess, "the probe's end"));
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(std::string(mode) == "die" ? 3u : 0u, code);
    // Released, or abandoned by the ended holder: ours now, at once.
    EXPECT_EQ(0, enter(0, 0));
    EXPECT_EQ(0, leave(0));
    EXPECT_EQ(-1, leave(0));  // not held any more
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(heldEvent);
    CloseHandle(releaseEvent);
  }
  FreeLibrary(library);
}

}  // namespace
