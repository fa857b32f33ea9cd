#include "xml_util.h"

namespace {

// Pointers to the node's private lists. Access is not checked for the names in an explicit
// instantiation, so the instantiation of Grant below may name them; the friend function it defines
// hands the pointer out.
using ListMember = XmlTreeInspector::NodeList XmlElementInfo::*;

struct ChildrenTag {};
struct AttributesTag {};
ListMember MemberOf(ChildrenTag);
ListMember MemberOf(AttributesTag);

template <class Tag, ListMember Member>
struct Grant {
  friend ListMember MemberOf(Tag) { return Member; }
};

template struct Grant<ChildrenTag, &XmlElementInfo::children_>;
template struct Grant<AttributesTag, &XmlElementInfo::attributes_>;

}  // namespace

const XmlTreeInspector::NodeList& XmlTreeInspector::Children(const XmlElementInfo& n) {
  return n.*MemberOf(ChildrenTag());
}

const XmlTreeInspector::NodeList& XmlTreeInspector::Attributes(const XmlElementInfo& n) {
  return n.*MemberOf(AttributesTag());
}
