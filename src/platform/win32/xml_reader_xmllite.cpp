// The XML pull reader on XmlLite, reading from a file stream of the shell's
// lightweight utility library.
#include "platform/win32/windows_api.h"
// windows_api.h first: these need <windows.h>.
#include <objbase.h>
#include <shlwapi.h>
#include <xmllite.h>

#include <string>

#include "platform/xml_reader.h"

namespace jex::platform {

namespace {

// Holds one reference to a COM object and releases it at the end.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() {
    if (object_) object_->Release();
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  T* get() const { return object_; }
  T** out() { return &object_; }
  T* operator->() const { return object_; }

 private:
  T* object_ = nullptr;
};

class XmlLiteReader final : public XmlReader {
 public:
  XmlLiteReader() = default;

  bool Start(const char16_t* path) {
    if (FAILED(SHCreateStreamOnFileW(AsWide(path), STGM_READ | STGM_SHARE_DENY_WRITE, stream_.out()))) return false;
    if (FAILED(CreateXmlReader(__uuidof(IXmlReader), reinterpret_cast<void**>(reader_.out()), nullptr))) return false;
    return SUCCEEDED(reader_->SetInput(stream_.get()));
  }

  XmlRead Read() override {
    if (done_) return XmlRead::End;
    ::XmlNodeType type = XmlNodeType_None;
    HRESULT result = reader_->Read(&type);
    if (result == S_OK && MarkupMovesOn(type)) {
      type_ = type;
      if (type == XmlNodeType_Element && !reader_->IsEmptyElement()) ++openElements_;
      if (type == XmlNodeType_EndElement) --openElements_;
      return XmlRead::Node;
    }
    done_ = true;
    type_ = XmlNodeType_None;
    // The end of the input with an element still open is a cut-off document.
    return result == S_FALSE && openElements_ == 0 ? XmlRead::End : XmlRead::Error;
  }

  XmlNodeType Type() const override {
    switch (type_) {
      case XmlNodeType_Element: return XmlNodeType::Element;
      case XmlNodeType_EndElement: return XmlNodeType::EndElement;
      case XmlNodeType_Text: return XmlNodeType::Text;
      case XmlNodeType_CDATA: return XmlNodeType::CData;
      case XmlNodeType_Comment: return XmlNodeType::Comment;
      case XmlNodeType_Whitespace: return XmlNodeType::Whitespace;
      case XmlNodeType_None: return XmlNodeType::None;
      default: return XmlNodeType::Other;
    }
  }

  std::u16string QualifiedName() const override {
    if (type_ != XmlNodeType_Element && type_ != XmlNodeType_EndElement) return {};
    const WCHAR* name = nullptr;
    UINT length = 0;
    if (FAILED(reader_->GetQualifiedName(&name, &length)) || !name) return {};
    return std::u16string(reinterpret_cast<const char16_t*>(name), length);
  }

  std::u16string Value() const override {
    switch (type_) {
      case XmlNodeType_Text:
      case XmlNodeType_Whitespace:
      case XmlNodeType_CDATA:
      case XmlNodeType_Comment: break;
      default: return {};
    }
    const WCHAR* value = nullptr;
    UINT length = 0;
    if (FAILED(reader_->GetValue(&value, &length)) || !value) return {};
    return std::u16string(reinterpret_cast<const char16_t*>(value), length);
  }

  bool IsEmptyElement() const override { return type_ == XmlNodeType_Element && reader_->IsEmptyElement(); }

 private:
  // Every start or end tag of a document comes after the tags before it. Some
  // XmlLite versions, at a cut-off end of the input, report the last element
  // again at the same place, or make up end elements at the places of their
  // start tags, instead of failing; a tag that does not move on is taken as
  // that error. (Other nodes are left out: their reported places may repeat.)
  bool MarkupMovesOn(::XmlNodeType type) {
    if (type != XmlNodeType_Element && type != XmlNodeType_EndElement) return true;
    UINT line = 0, position = 0;
    if (FAILED(reader_->GetLineNumber(&line)) || FAILED(reader_->GetLinePosition(&position))) return true;
    bool later = line > line_ || (line == line_ && position > position_);
    line_ = line;
    position_ = position;
    return later;
  }

  // The reader refers to the stream, so it goes first.
  ComRef<IStream> stream_;
  ComRef<IXmlReader> reader_;
  ::XmlNodeType type_ = XmlNodeType_None;
  bool done_ = false;
  long openElements_ = 0;
  UINT line_ = 0;
  UINT position_ = 0;
};

}  // namespace

std::unique_ptr<XmlReader> XmlReader::Open(const char16_t* path) {
  if (!path || !*path) return nullptr;
  auto reader = std::make_unique<XmlLiteReader>();
  if (!reader->Start(path)) return nullptr;
  return reader;
}

}  // namespace jex::platform
