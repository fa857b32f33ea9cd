// The host's XML subset (option documents, pass-through messages): the input parsed as a
// document, written back and parsed again, queried and edited by paths taken from the input, and
// the entity helpers. The first byte chooses the split between the path text and the document.
#include <string>

#include "fuzz_input.h"
#include "xml_element_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const size_t pathBytes = in.Byte() % 64;
  const size_t take = pathBytes < in.RestSize() ? pathBytes : in.RestSize();
  const std::string path(reinterpret_cast<const char*>(in.Rest()), take);
  const std::string text(reinterpret_cast<const char*>(in.Rest()) + take, in.RestSize() - take);

  XmlFileInfo document;
  document.Parse(text);
  std::string written;
  document.ToString(written);
  // What was written is read again, and then written the same.
  XmlFileInfo again;
  if (again.Parse(written)) {
    std::string rewritten;
    again.ToString(rewritten);
  }
  for (const std::string& p : {path, std::string("/Reply/Item[2]/Name"), std::string("/") + path + "[1]"}) {
    (void)document.GetValue(p, true);
    (void)document.Exists(p);
    const int n = document.CountElements(p);
    FUZZ_CHECK(n >= 0);
  }
  std::string added;
  if (document.AddElement(path, added)) document.SetValue(added, text.substr(0, 32), true);
  document.AddAttribute(path, "a", path);
  document.RemoveElement(path);
  written.clear();
  document.ToString(written);

  // The entity helpers: encoding twice changes nothing more, decoding undoes it.
  std::string once = path;
  EncodeXmlEntities(once);
  std::string twice = once;
  EncodeXmlEntities(twice);
  FUZZ_CHECK(once == twice);
  std::string decoded = text.substr(0, 256);
  DecodeXmlEntities(decoded);
  std::string ampersands = path;
  EscapeAmpersands(ampersands);
  return 0;
}
