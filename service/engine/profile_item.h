// Profile items of the service tool: a value that remembers the value it was loaded with, so
// that only changed values are written back.
#pragma once
#include <string>

class CProfileItem {
 public:
  CProfileItem() = default;
  CProfileItem(const std::string& section, const std::string& key) : m_section(section), m_key(key) {}
  virtual int GetType() const { return 0; }
  virtual bool IsModified() const { return false; }
  virtual ~CProfileItem() = default;
  const std::string& GetSection() const { return m_section; }
  const std::string& GetKey() const { return m_key; }
  void SetPlace(const std::string& section, const std::string& key) {
    m_section = section;
    m_key = key;
  }

 private:
  std::string m_section, m_key;
};

class CProfileInt : public CProfileItem {
 public:
  CProfileInt() = default;
  explicit CProfileInt(int value) : m_value(value) {}
  CProfileInt(int value, int loaded) : m_value(value), m_loaded(loaded) {}
  int GetType() const override { return 1; }
  bool IsModified() const override { return m_value != m_loaded; }
  int Get() const { return m_value; }
  void Set(int value) { m_value = value; }
  int GetLoaded() const { return m_loaded; }
  void SetLoaded(int value) { m_value = m_loaded = value; }

 private:
  int m_value = 0;
  int m_loaded = 0;
};

class CProfileString : public CProfileItem {
 public:
  CProfileString() = default;
  explicit CProfileString(const std::string& value) : m_value(value) {}
  CProfileString(const std::string& value, const std::string& loaded) : m_value(value), m_loaded(loaded) {}
  int GetType() const override { return 2; }
  bool IsModified() const override { return m_value != m_loaded; }  // byte-wise: a change of case counts
  const std::string& Get() const { return m_value; }
  void Set(const std::string& value) { m_value = value; }
  void SetLoaded(const std::string& value) { m_value = m_loaded = value; }

 private:
  std::string m_value;
  std::string m_loaded;
};

// Reads the item's value (the default when the profile has none) as value and loaded value.
int ReadProfileIntItem(CProfileInt& item, const std::string& section, const std::string& key, int defaultValue);
std::string ReadProfileStringItem(CProfileString& item, const std::string& section, const std::string& key,
                                  const std::string& defaultValue);
// Writes the item's value when it was changed; otherwise nothing.
void WriteProfileIntItem(const CProfileInt& item);
void WriteProfileStringItem(const CProfileString& item);
