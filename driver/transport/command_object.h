// The transport interface (CCommandObject) and the command layer (CCommand) that owns the one
// transport of the driver and sends every command through it.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

struct IQelSti;

class CCommandObject {
 public:
  CCommandObject() = default;
  virtual ~CCommandObject();
  CCommandObject(const CCommandObject&) = delete;
  CCommandObject& operator=(const CCommandObject&) = delete;

  // An accepted device name ("STI\..." or "ASPI\..."), asked of the owner; null past the last.
  virtual const char* GetDeviceName(unsigned index);
  virtual int Open() = 0;
  virtual void Close() = 0;
  virtual void Lock() {}
  virtual void Unlock() {}
  // Errors are thrown: a CVdxError* for a device error, an int status code otherwise.
  virtual void ExecRead(const uint8_t* cdb, unsigned cdbLength, void* data, unsigned length) = 0;
  virtual void ExecWrite(const uint8_t* cdb, unsigned cdbLength, const void* data, unsigned length) = 0;
  virtual void ExecNone(const uint8_t* cdb, unsigned cdbLength) = 0;
  virtual void ExecReadEx(uint32_t tag, const uint8_t* cdb, unsigned cdbLength, void* data, unsigned length);
  virtual void ExecWriteEx(uint32_t tag, const uint8_t* cdb, unsigned cdbLength, const void* data, unsigned length);
  virtual void ExecNoneEx(uint32_t tag, const uint8_t* cdb, unsigned cdbLength);
  virtual void Reopen() = 0;
  virtual unsigned GetMaxTransferSize() { return 0x10000; }
  virtual int OpenIntIn() { return 0; }
  virtual void CloseIntIn() {}
  virtual void ClearStall() {}
  virtual void CancelIntIn() {}
  virtual void CmdIntIn(const uint8_t* cdb, unsigned cdbLength, void* buffer, unsigned length, void* overlapped);
  virtual unsigned GetMaxIntInSize() { return 0; }
  virtual int GetLayerVersion(char* buffer, unsigned size);
  virtual const char* GetPortName() { return m_portName; }

  void SetOwner(CCommandObject* owner) { m_owner = owner; }
  CCommandObject* GetOwner() const { return m_owner; }

 protected:
  void SetPortName(const char* name);

  char* m_portName = nullptr;  // owned
  CCommandObject* m_owner = nullptr;
};

// Kinds of transport that OpenDevice tries, in its order.
enum class TransportKind { Sti, Sti64, Aspi, Simulation };

class CCommand : public CCommandObject {
 public:
  CCommand();
  ~CCommand() override;

  int Open() override;
  void Close() override;
  void Lock() override;
  void Unlock() override;
  void ExecRead(const uint8_t* cdb, unsigned cdbLength, void* data, unsigned length) override;
  void ExecWrite(const uint8_t* cdb, unsigned cdbLength, const void* data, unsigned length) override;
  void ExecNone(const uint8_t* cdb, unsigned cdbLength) override;
  void Reopen() override;
  unsigned GetMaxTransferSize() override;
  int OpenIntIn() override;
  void CloseIntIn() override;
  void ClearStall() override;
  void CancelIntIn() override;
  void CmdIntIn(const uint8_t* cdb, unsigned cdbLength, void* buffer, unsigned length, void* overlapped) override;
  unsigned GetMaxIntInSize() override;

  virtual int AttachCallerDevice(IQelSti* device);
  virtual int OpenDevice(int reopen);
  virtual std::recursive_mutex& GetCommandLock() { return m_commandLock; }
  virtual CCommandObject* SetTransport(CCommandObject* transport);
  virtual CCommandObject* GetTransport() { return m_transport; }

  bool IsSimulation() const { return m_simulation; }
  void SetSimulation(bool on) { m_simulation = on; }

  // Makes a transport of a kind (tests put their own in place); null when it cannot be made.
  typedef CCommandObject* (*TransportFactory)(TransportKind kind);
  static void SetTransportFactory(TransportFactory factory);
  static CCommandObject* CreateTransport(TransportKind kind);
  // Whether this 32-bit process runs under 64-bit Windows (tests may answer it): the still-image
  // contract's answer (StiProcessIsWow64).
  static bool IsWow64();
  static void SetWow64Override(int answer);  // -1 asks the system

 private:
  enum class Direction { None, Read, Write };
  void Exec(Direction direction, const uint8_t* cdb, unsigned cdbLength, void* data, unsigned length);

  CCommandObject* m_transport = nullptr;  // owned
  bool m_simulation = false;
  std::recursive_mutex m_commandLock;
  std::recursive_mutex m_traceLock;
  std::string m_traceText;
};
