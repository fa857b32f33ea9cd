// A test with the driver library loaded and probed in simulation mode, terminated after the
// test, and the parameter reads and sets the tests make.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "driver_dll.h"

class ProbedDriverTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dll.Loaded());
    ASSERT_EQ(dll.VdxParSet(20003, 1), 0);
    ASSERT_EQ(dll.VdxProbe(), 0);
  }
  void TearDown() override { dll.VdxTerminate(); }
  int Long(int id) {
    int value = -12345;
    EXPECT_EQ(dll.VdxParGet(id, &value), 0) << id;
    return value;
  }
  std::string Text(int id) {
    char text[1024] = {};
    EXPECT_EQ(dll.VdxParGet(id, text), 0) << id;
    return text;
  }
  int SetText(int id, const char* text) { return dll.VdxParSet(id, reinterpret_cast<intptr_t>(text)); }
  DriverDll dll;
};
