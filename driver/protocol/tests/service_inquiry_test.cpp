// The loader is recognised by the text at the start of the service inquiry answer being "BOOT",
// not by its first four bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "fakes.h"
#include "vdx_driver.h"

TEST(ServiceInquiry, OnlyTheTextBootIsTheLoader) {
  struct Case {
    const char* text;
    int loader;
  } cases[] = {{"BOOT", 1}, {"BOOTSTRAP", 0}, {"BOOT1", 0}, {"MAIN", 0}, {"", 0}, {"boot", 0}};
  for (const Case& c : cases) {
    VdxOsprin driver;
    FakeTransport* fake = new FakeTransport;
    const char* text = c.text;
    fake->fill = [text](uint8_t* p, unsigned n) {
      std::memset(p, 0, n);
      std::memcpy(p, text, std::strlen(text));
      std::memcpy(p + 16, "1.00", 4);
    };
    delete driver.SetTransport(fake);
    EXPECT_EQ(driver.ServiceInquiry(), c.loader) << c.text;
    ASSERT_EQ(fake->calls.size(), 1u);
    EXPECT_EQ(fake->calls[0].cdb, (std::vector<uint8_t>{0xFF, 0, 0xCF, 0, 0, 0, 0, 0, 0x18, 0}));
    EXPECT_EQ(fake->calls[0].length, 24u);
  }
  // A device error is no loader.
  VdxOsprin driver;
  FakeTransport* fake = new FakeTransport;
  fake->failNext = [] { throw SenseError(4, 0x44, 0); };
  delete driver.SetTransport(fake);
  EXPECT_EQ(driver.ServiceInquiry(), 0);
}
