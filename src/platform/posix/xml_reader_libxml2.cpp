// The XML pull reader on libxml2's text reader.
#include <libxml/xmlreader.h>

#include <mutex>
#include <string>

#include "platform/system.h"
#include "platform/xml_reader.h"

namespace jex::platform {

namespace {

// libxml2 reports parse errors on stderr unless told otherwise; a malformed
// printer configuration is an expected input, not something to print.
void IgnoreXmlError(void*, const char*, ...) {}

std::u16string Widen(const xmlChar* text) {
  if (!text) return {};
  auto narrow = reinterpret_cast<const char*>(text);
  size_t length = 0;
  while (narrow[length]) ++length;
  return NarrowToWideLenient(narrow, length);
}

class LibxmlReader final : public XmlReader {
 public:
  explicit LibxmlReader(xmlTextReaderPtr reader) : reader_(reader) {}
  ~LibxmlReader() override { xmlFreeTextReader(reader_); }

  XmlRead Read() override {
    if (done_) return XmlRead::End;
    int result = xmlTextReaderRead(reader_);
    if (result == 1) return XmlRead::Node;
    done_ = true;
    return result == 0 ? XmlRead::End : XmlRead::Error;
  }

  XmlNodeType Type() const override {
    switch (xmlTextReaderNodeType(reader_)) {
      case XML_READER_TYPE_ELEMENT: return XmlNodeType::Element;
      case XML_READER_TYPE_END_ELEMENT: return XmlNodeType::EndElement;
      case XML_READER_TYPE_TEXT: return XmlNodeType::Text;
      case XML_READER_TYPE_CDATA: return XmlNodeType::CData;
      case XML_READER_TYPE_COMMENT: return XmlNodeType::Comment;
      case XML_READER_TYPE_WHITESPACE:
      case XML_READER_TYPE_SIGNIFICANT_WHITESPACE: return XmlNodeType::Whitespace;
      case XML_READER_TYPE_NONE: return XmlNodeType::None;
      default: return XmlNodeType::Other;
    }
  }

  std::u16string QualifiedName() const override {
    if (Type() != XmlNodeType::Element && Type() != XmlNodeType::EndElement) return {};
    return Widen(xmlTextReaderConstName(reader_));
  }

  std::u16string Value() const override {
    if (Type() == XmlNodeType::Element || Type() == XmlNodeType::EndElement) return {};
    return Widen(xmlTextReaderConstValue(reader_));
  }

  bool IsEmptyElement() const override { return xmlTextReaderIsEmptyElement(reader_) == 1; }

 private:
  xmlTextReaderPtr reader_;
  bool done_ = false;
};

}  // namespace

std::unique_ptr<XmlReader> XmlReader::Open(const char16_t* path) {
  if (!path || !*path) return nullptr;
  size_t length = 0;
  while (path[length]) ++length;
  std::string narrow;
  if (!WideToNarrow(path, length, &narrow)) return nullptr;
  // libxml2 sets up its global state lazily and not thread-safely: two
  // printers opened at once on two threads would race in it. Do it once here.
  static std::once_flag initialised;
  std::call_once(initialised, xmlInitParser);
  xmlSetGenericErrorFunc(nullptr, IgnoreXmlError);
  // No network access and no external entities: the file is read as it stands.
  xmlTextReaderPtr reader = xmlReaderForFile(narrow.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
  if (!reader) return nullptr;
  xmlTextReaderSetErrorHandler(reader, [](void*, const char*, xmlParserSeverities, xmlTextReaderLocatorPtr) {}, nullptr);
  return std::make_unique<LibxmlReader>(reader);
}

}  // namespace jex::platform
