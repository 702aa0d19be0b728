#pragma once
// A pull reader over an XML file (XmlLite on Windows, libxml2's text reader on
// Linux): one node at a time in document order.
#include <memory>
#include <string>

namespace jex::platform {

enum class XmlNodeType { None, Element, EndElement, Text, Whitespace, CData, Comment, Other };
enum class XmlRead { Node, End, Error };

class XmlReader {
 public:
  // Opens `path` read-only and sets a reader on it; null when either fails.
  static std::unique_ptr<XmlReader> Open(const char16_t* path);
  virtual ~XmlReader() = default;

  // Moves to the next node. After End or Error the walk is over; what was read
  // before an Error stays valid.
  virtual XmlRead Read() = 0;
  virtual XmlNodeType Type() const = 0;
  // The qualified name ("psk3dx:debug") of an element; empty for other nodes.
  virtual std::u16string QualifiedName() const = 0;
  // The text of a text, whitespace, CDATA or comment node; empty for elements.
  virtual std::u16string Value() const = 0;
  // True for an element written as <name/>, which has no end element.
  virtual bool IsEmptyElement() const = 0;
};

}  // namespace jex::platform
