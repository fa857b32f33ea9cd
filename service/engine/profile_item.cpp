/*
 * Moves items between memory and the profile. A read stores the section and key in the item and
 * makes value and loaded value equal, so a write straight after it does nothing; a write relies on
 * the place stored by that read.
 */
#include "profile_item.h"

#include "service_text.h"

int ReadProfileIntItem(CProfileInt& item, const std::string& section, const std::string& key, int defaultValue) {
  item.SetPlace(section, key);
  item.SetLoaded(GetProfileIntValue(section.c_str(), key.c_str(), defaultValue));
  return item.Get();
}

std::string ReadProfileStringItem(CProfileString& item, const std::string& section, const std::string& key,
                                  const std::string& defaultValue) {
  item.SetPlace(section, key);
  item.SetLoaded(GetProfileStringValue(section.c_str(), key.c_str(), defaultValue.c_str()));
  return item.Get();
}

// The item is const, so its loaded value stays as it was and a second call after the same change
// writes again.
void WriteProfileIntItem(const CProfileInt& item) {
  if (item.IsModified()) WriteProfileIntValue(item.GetSection().c_str(), item.GetKey().c_str(), item.Get());
}

void WriteProfileStringItem(const CProfileString& item) {
  if (item.IsModified()) WriteProfileStringValue(item.GetSection().c_str(), item.GetKey().c_str(), item.Get().c_str());
}
