// Switches of the mechanical test dialogs: the main motor, the pick motor and the LEDs. A switch
// remembers whether it is on and switches off when destroyed; command errors are swallowed and
// the state follows the request.
#pragma once
#include <cstdint>

class CScannerDevice;

class CDeviceSwitch {
 public:
  virtual ~CDeviceSwitch() { m_state = 0; }
  // Sets the state to 1; the previous state.
  virtual int TurnOn();
  virtual void TurnOff() { m_state = 0; }
  virtual void SetReverse() {}
  int GetState() const { return m_state; }

 protected:
  int m_state = 0;
};

// FF 00 50 with bytes 0-1 the speed (big-endian) and byte 2 = 2 with the direction flag + 1 with
// the mode flag; off sends three zero bytes.
class CMotorSwitch : public CDeviceSwitch {
 public:
  explicit CMotorSwitch(CScannerDevice& scanner);
  ~CMotorSwitch() override;
  int TurnOn() override;
  void TurnOff() override;
  void SetReverse() override { m_direction = 1; }
  void SetDirection(uint32_t direction) { m_direction = direction; }
  void SetSpeed(uint32_t speed) { m_speed = speed; }
  void SetMode(uint32_t mode) { m_mode = mode; }

 protected:
  CMotorSwitch(CScannerDevice& scanner, uint8_t subCode, uint32_t speed)
      : m_scanner(scanner), m_subCode(subCode), m_speed(speed) {}

 private:
  void Send(uint32_t speed, uint8_t flags);
  CScannerDevice& m_scanner;
  uint8_t m_subCode;
  uint32_t m_direction = 0;
  uint32_t m_speed;
  uint32_t m_mode = 1;
};

// The same on FF 00 5E; the owner sets the speed.
class CPickMotorSwitch : public CMotorSwitch {
 public:
  explicit CPickMotorSwitch(CScannerDevice& scanner);
};

// The LEDs of both sides: FF 00 53 with byte 0 = 0x40 red, 0x20 green, 0x10 blue on the front and
// 0x04, 0x02, 0x01 on the back (a colour lit on a side when both its flags are set); bytes 1 to 4
// are 0. Destruction puts every LED out.
class CLedControl {
 public:
  explicit CLedControl(CScannerDevice& scanner) : m_scanner(scanner) {}
  ~CLedControl();
  CLedControl(const CLedControl&) = delete;
  CLedControl& operator=(const CLedControl&) = delete;
  void RedOn() { Set(m_red, 1); }
  void RedOff() { Set(m_red, 0); }
  void GreenOn() { Set(m_green, 1); }
  void GreenOff() { Set(m_green, 0); }
  void BlueOn() { Set(m_blue, 1); }
  void BlueOff() { Set(m_blue, 0); }
  void FrontOn() { Set(m_front, 1); }
  void FrontOff() { Set(m_front, 0); }
  void BackOn() { Set(m_back, 1); }
  void BackOff() { Set(m_back, 0); }
  void Apply();

 private:
  void Set(int& flag, int value) {
    flag = value;
    Apply();
  }
  void Send(uint8_t bits);
  CScannerDevice& m_scanner;
  int m_red = 0, m_green = 0, m_blue = 0, m_front = 1, m_back = 1;
};
