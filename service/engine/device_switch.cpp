/*
 * Turns switch requests into messages for the scanner. The motor setters only store values, which
 * go out with the next TurnOn, while each LED setter sends at once. A failed command is dropped
 * and the stored state stands, so GetState tells what was asked for.
 */
#include "device_switch.h"

#include "scanner_device.h"

int CDeviceSwitch::TurnOn() {
  const int previous = m_state;
  m_state = 1;
  return previous;
}

CMotorSwitch::CMotorSwitch(CScannerDevice& scanner) : CMotorSwitch(scanner, VendorCode::kMainMotor, 200) {}

CMotorSwitch::~CMotorSwitch() {
  if (m_state) TurnOff();
}

int CMotorSwitch::TurnOn() {
  const int previous = CDeviceSwitch::TurnOn();
  // Direction and mode both set give flags 2 + 1 = 3.
  Send(m_speed, uint8_t((m_direction ? 2 : 0) + (m_mode ? 1 : 0)));
  return previous;
}

void CMotorSwitch::TurnOff() {
  CDeviceSwitch::TurnOff();
  Send(0, 0);
}

void CMotorSwitch::Send(uint32_t speed, uint8_t flags) {
  CMsgBuffer data(3);
  data.SetWord(0, speed);
  data.SetByte(2, flags);
  try {
    m_scanner.SendSwitch(m_subCode, data);
  } catch (CCmdError* error) {
    delete error;
  }
}

CPickMotorSwitch::CPickMotorSwitch(CScannerDevice& scanner) : CMotorSwitch(scanner, VendorCode::kPickMotor, 0) {}

CLedControl::~CLedControl() { Send(0); }

void CLedControl::Apply() {
  uint8_t bits = 0;
  if (m_front) bits |= uint8_t((m_red ? 0x40 : 0) | (m_green ? 0x20 : 0) | (m_blue ? 0x10 : 0));
  // With both sides on, red alone gives 0x40 | 0x04 = 0x44.
  if (m_back) bits |= uint8_t((m_red ? 0x04 : 0) | (m_green ? 0x02 : 0) | (m_blue ? 0x01 : 0));
  Send(bits);
}

void CLedControl::Send(uint8_t bits) {
  CMsgBuffer data(5);
  data.Fill(0);
  data.SetByte(0, bits);
  try {
    m_scanner.SendSwitch(VendorCode::kLeds, data);
  } catch (CCmdError* error) {
    delete error;
  }
}
