// The test dialogs' switches against the emulator: the bytes they send, the device's motor and
// LED states, swallowed errors and the switch-off on destruction.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "device_switch.h"
#include "scanner.h"
#include "device.h"
#include "emulated_sti.h"

using kt_emu::ScannerDevice;

namespace {

typedef std::vector<uint8_t> Bytes;

// Opening the scanner may itself send commands, so the recorder is cleared last and each test sees
// only what its own switches send. The device pointer belongs to the emulator and is never deleted
// here.
struct SwitchTest : ::testing::Test {
  CScanner scanner;
  ScannerDevice* device = nullptr;
  void SetUp() override {
    scanner.AddDeviceName("STI\\BRENVIK KT-70 USB");
    ASSERT_EQ(1, scanner.OpenDevice(0));
    device = kt_test::EmulatedStiDevice();
    ASSERT_NE(nullptr, device);
    device->Recorder().Clear();
  }
  // Data of the FF 00 commands sent with this sub-code.
  std::vector<Bytes> Sent(uint8_t sub) {
    std::vector<Bytes> out;
    for (const auto& c : device->Recorder().WithOpcode(0xFF, sub)) {
      // Byte 8 of the command holds the data length and the other parameters stay zero: three
      // bytes for sub-code 0x50 give FF 00 50 00 00 00 00 00 03 00. A mismatch is reported, but
      // the data is still collected.
      EXPECT_EQ((Bytes{0xFF, 0, sub, 0, 0, 0, 0, 0, uint8_t(c.dataOut.size()), 0}), c.cdb);
      out.push_back(c.dataOut);
    }
    return out;
  }
  Bytes Motor() {
    const auto m = device->Switches().motor;
    return Bytes(m.begin(), m.end());
  }
};

TEST_F(SwitchTest, MotorOnWithDefaultsAndOffWhenDestroyed) {
  {
    CMotorSwitch motor(scanner);
    EXPECT_EQ(0, motor.TurnOn());
    EXPECT_EQ(1, motor.GetState());
    // The first two bytes are the speed, high byte first (0x00C8 is 200), and bit 0 of the third
    // is the mode. The pick motor below adds bit 1 for reverse.
    EXPECT_EQ((Bytes{0x00, 0xC8, 0x01}), Motor());
    EXPECT_EQ(1, motor.TurnOn());  // the previous state
  }
  // The second TurnOn sends its command again although the motor already runs; the zeros come from
  // the destructor.
  EXPECT_EQ((std::vector<Bytes>{{0x00, 0xC8, 0x01}, {0x00, 0xC8, 0x01}, {0, 0, 0}}), Sent(0x50));
  EXPECT_EQ((Bytes{0, 0, 0}), Motor());  // destroying a running switch stops the motor

  device->Recorder().Clear();
  {
    CMotorSwitch off(scanner);
    CPickMotorSwitch pickOff(scanner);
  }
  EXPECT_TRUE(device->Recorder().Entries().empty());  // switches that are off send nothing

  {
    CPickMotorSwitch pick(scanner);
    pick.SetSpeed(0x0123);
    pick.SetReverse();
    pick.TurnOn();
    const auto p = device->Switches().pickMotor;
    EXPECT_EQ((Bytes{0x01, 0x23, 0x03}), Bytes(p.begin(), p.end()));
    pick.SetMode(0);
    pick.TurnOn();
    pick.TurnOff();
    EXPECT_EQ(0, pick.GetState());
  }
  // Clearing the mode leaves only the reverse bit, 0x02. The zeros appear once: after TurnOff the
  // destructor has nothing left to send.
  EXPECT_EQ((std::vector<Bytes>{{0x01, 0x23, 0x03}, {0x01, 0x23, 0x02}, {0, 0, 0}}), Sent(0x5E));
}

TEST_F(SwitchTest, LedBitsAndSwitchOff) {
  {
    CLedControl led(scanner);
    led.RedOn();
    led.FrontOff();
    led.GreenOn();
    led.FrontOn();
    led.BackOff();
    led.BlueOn();
    const auto lit = device->Switches().leds;
    EXPECT_EQ((Bytes{0x70, 0, 0, 0, 0}), Bytes(lit.begin(), lit.end()));
  }
  // The high four bits are the front LEDs and the low four the back, with red 4, green 2 and blue
  // 1 in each. Colours are remembered while a side is off: green arrives with the front off
  // (0x06), and FrontOn then shows red and green there as well (0x66).
  EXPECT_EQ((std::vector<Bytes>{{0x44, 0, 0, 0, 0},
                                {0x04, 0, 0, 0, 0},
                                {0x06, 0, 0, 0, 0},
                                {0x66, 0, 0, 0, 0},
                                {0x60, 0, 0, 0, 0},
                                {0x70, 0, 0, 0, 0},
                                {0x00, 0, 0, 0, 0}}),
            Sent(0x53));
  const auto dark = device->Switches().leds;
  EXPECT_EQ((Bytes{0, 0, 0, 0, 0}), Bytes(dark.begin(), dark.end()));
}

TEST_F(SwitchTest, ErrorsAreSwallowedAndTheStateFollows) {
  const kt_emu::Sense refused = kt_emu::Sense::Make(5, 0x24, 0);
  {
    CMotorSwitch motor(scanner);
    // The injected sense refuses a single 0x50 command, so it has to be set again before each call
    // that is meant to fail.
    device->InjectSenseOnOpcode(0xFF, refused, 1, 0x50);
    EXPECT_EQ(0, motor.TurnOn());
    EXPECT_EQ(1, motor.GetState());
    EXPECT_EQ((Bytes{0, 0, 0}), Motor());  // it never reached the device
    device->InjectSenseOnOpcode(0xFF, refused, 1, 0x50);
    motor.TurnOff();
    EXPECT_EQ(0, motor.GetState());
    motor.TurnOn();
    EXPECT_EQ((Bytes{0x00, 0xC8, 0x01}), Motor());
    device->InjectSenseOnOpcode(0xFF, refused, 1, 0x50);
  }  // the switch-off fails: nothing escapes the destructor
  // The refused stop leaves the motor running in the device, although its switch object is gone.
  EXPECT_EQ((Bytes{0x00, 0xC8, 0x01}), Motor());
  CMotorSwitch stop(scanner);
  stop.TurnOff();
  {
    CLedControl led(scanner);
    device->InjectSenseOnOpcode(0xFF, refused, 1, 0x53);
    led.RedOn();
  }
}

}  // namespace
