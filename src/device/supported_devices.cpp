// The catalogue of supported models: read once from SupportDevices.xml through
// the platform's XML pull reader into a small element tree, then into entries.
#include "device/supported_devices.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/wide_text.h"
#include "platform/system.h"
#include "platform/xml_reader.h"

namespace jex {

namespace {

// Loading parses the XML file into an Element tree, turns the root's Device children into
// SupportedDevice entries and then drops the tree. The results stay in one process-wide Catalogue
// that the lookups by id read, so they find nothing before a successful load. It has no lock, so
// loading must not overlap with lookups on other threads. Field texts hold the file's UTF-8 bytes,
// one per char16_t, and ids passed to the lookups must have that form to match.
constexpr size_t kFieldLimit = 63;

// The pointers in list point into entries, so the two must be filled and cleared together. The
// four id lists hold copies of VIDPID.
struct Catalogue {
  std::deque<SupportedDevice> entries;  // a deque keeps the addresses stable
  std::vector<const SupportedDevice*> list;
  std::vector<std::u16string> encodingDeviceIds;
  std::vector<std::u16string> professionalDeviceIds;
  std::vector<std::u16string> plusSeriesDeviceIds;
  std::vector<std::u16string> superDeviceIds;
};

// Built on the first call, so it is ready even when another file's static initialisation asks for
// it.
Catalogue& TheCatalogue() {
  static Catalogue catalogue;
  return catalogue;
}

// An element of the document: its name, its child elements, and its text when
// its first child node is text.
struct Element {
  std::u16string name;
  std::vector<std::unique_ptr<Element>> children;
  // Set by a child element, text, CDATA or comment. Text that comes after one of these is not
  // taken as the element's text.
  bool firstChildSeen = false;
  std::optional<std::u16string> text;

  const Element* FirstChild(std::u16string_view childName) const {
    for (const auto& child : children)
      if (child->name == childName) return child.get();
    return nullptr;
  }
};

// UTF-16 back to the UTF-8 bytes the file holds.
std::string ToUtf8Bytes(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    // A surrogate pair becomes one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600, written as four bytes. An unpaired surrogate falls through to the three-byte form.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The document's root element, or null when the file cannot be read whole.
std::unique_ptr<Element> ReadDocument(const char* path) {
  std::u16string widePath = platform::NarrowToWideLenient(path, std::char_traits<char>::length(path));
  std::unique_ptr<platform::XmlReader> reader = platform::XmlReader::Open(widePath.c_str());
  if (!reader) return nullptr;
  std::unique_ptr<Element> root;
  // The path from the root to the current element. The raw pointers stay valid while children
  // vectors grow, because each Element is its own heap object.
  std::vector<Element*> open;
  for (;;) {
    platform::XmlRead step = reader->Read();
    // An error at any point drops the tree built so far, so no partial catalogue is loaded.
    if (step == platform::XmlRead::Error) return nullptr;
    if (step == platform::XmlRead::End) break;
    platform::XmlNodeType type = reader->Type();
    Element* parent = open.empty() ? nullptr : open.back();
    if (type == platform::XmlNodeType::Element) {
      auto element = std::make_unique<Element>();
      element->name = reader->QualifiedName();
      Element* added = element.get();
      if (parent) {
        parent->firstChildSeen = true;
        parent->children.push_back(std::move(element));
      } else if (!root) {
        root = std::move(element);
      } else {
        continue;  // a second top-level element is not part of the catalogue
      }
      // An empty element is not pushed, since no end node is expected for it; otherwise its
      // following siblings would become its children.
      if (!reader->IsEmptyElement()) open.push_back(added);
    } else if (type == platform::XmlNodeType::EndElement) {
      if (!open.empty()) open.pop_back();
    } else if (parent && (type == platform::XmlNodeType::Text || type == platform::XmlNodeType::CData)) {
      // The flag is tested before it is set, so only a leading text node is stored.
      if (!parent->firstChildSeen) parent->text = reader->Value();
      parent->firstChildSeen = true;
    } else if (parent && type == platform::XmlNodeType::Comment) {
      parent->firstChildSeen = true;
    }
  }
  return root;
}

// The element's 8-bit text widened byte by byte and cut to 63 characters; an
// element without text gives an empty text.
std::u16string FieldText(const Element& element) {
  std::string bytes = element.text ? ToUtf8Bytes(*element.text) : std::string();
  std::u16string out;
  // The limit counts bytes: "é" is C3 A9 and takes two of the 63 places. The unsigned cast keeps
  // C3 as 0x00C3 instead of sign-extending it.
  for (size_t i = 0; i < bytes.size() && out.size() < kFieldLimit; ++i)
    out.push_back(static_cast<unsigned char>(bytes[i]));
  return out;
}

// A missing element leaves the field unset, while an element without text sets it to empty text.
// The first of several elements with the same name wins.
void ReadField(const Element& device, std::u16string_view name, std::optional<std::u16string>* field) {
  if (const Element* e = device.FirstChild(name)) *field = FieldText(*e);
}

// A missing element counts as false. Case is ignored but blanks are not, so " true" is false too.
bool ReadFlag(const Element& device, std::u16string_view name) {
  const Element* e = device.FirstChild(name);
  return e && EqualsIgnoreCase(FieldText(*e), u"true");
}

// The leading decimal number: blanks skipped, an optional sign, digits up to the
// first non-digit; no digits give 0. Values beyond 32 bits are held at the limit.
int32_t LeadingNumber(const std::u16string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    // Holding the value at 2^31 keeps the next multiplication by ten within 64 bits and still lets
    // "-2147483648" come out exactly. Without a minus sign, 2^31 is lowered to 2147483647 below.
    if (value > INT32_MAX + int64_t{1}) value = INT32_MAX + int64_t{1};
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

// The comparison is exact, including case.
bool Contains(const std::vector<std::u16string>& ids, std::u16string_view id) {
  for (const auto& listed : ids)
    if (listed.size() == id.size() && std::u16string_view(listed) == id) return true;
  return false;
}

}  // namespace

const std::vector<const SupportedDevice*>& SupportedDevices() { return TheCatalogue().list; }

// Once an entry exists, later calls do nothing. After a failed read, or a file without Device
// elements, a later call tries again.
void LoadSupportedDevices(const char* path) {
  Catalogue& catalogue = TheCatalogue();
  if (!catalogue.list.empty() || !path) return;
  std::unique_ptr<Element> root = ReadDocument(path);
  if (!root) return;
  for (const auto& child : root->children) {
    if (child->name != u"Device") continue;
    const Element& device = *child;
    SupportedDevice entry;
    ReadField(device, u"VIDPID", &entry.VIDPID);
    ReadField(device, u"Manufacturer", &entry.Manufacturer);
    ReadField(device, u"Model", &entry.Model);
    ReadField(device, u"HardwareID", &entry.HardwareID);
    ReadField(device, u"MachineType", &entry.MachineType);
    // Copied here because the entry is moved into the catalogue further down.
    std::u16string id = entry.VIDPID.value_or(u"");
    if (ReadFlag(device, u"isEncoding")) catalogue.encodingDeviceIds.push_back(id);
    if (ReadFlag(device, u"isProfessional")) catalogue.professionalDeviceIds.push_back(id);
    if (ReadFlag(device, u"isPlusSeries")) catalogue.plusSeriesDeviceIds.push_back(id);
    if (ReadFlag(device, u"isSuper")) catalogue.superDeviceIds.push_back(id);
    ReadField(device, u"PrimeLine1", &entry.PrimeLine1);
    ReadField(device, u"PrimeLine2", &entry.PrimeLine2);
    // Without the element the width stays 0; "220 mm" gives 220.
    if (const Element* width = device.FirstChild(u"BedAreaWidth")) entry.BedAreaWidth = LeadingNumber(FieldText(*width));
    catalogue.entries.push_back(std::move(entry));
    // The address must be taken after the move, from the entry's final place in the deque.
    catalogue.list.push_back(&catalogue.entries.back());
  }
}

std::string GetProcessDirectory() {
  std::string path = platform::GetProcessExecutablePath();
  // The separator is cut off too, and SupportedDevicesPath adds it back. A path without a
  // separator is returned whole.
  size_t cut = path.find_last_of("\\/");
  if (cut != std::string::npos) path.resize(cut);
  return path;
}

std::string SupportedDevicesPath() {
  std::string path = GetProcessDirectory();
  path += static_cast<char>(platform::PathSeparator());
  path += "MS3DPrint";
  path += static_cast<char>(platform::PathSeparator());
  path += "SupportDevices.xml";
  return path;
}

bool IsEncodingDevice(std::u16string_view id) { return Contains(TheCatalogue().encodingDeviceIds, id); }
bool IsProfessionalDevice(std::u16string_view id) { return Contains(TheCatalogue().professionalDeviceIds, id); }
bool IsPlusSeriesDevice(std::u16string_view id) { return Contains(TheCatalogue().plusSeriesDeviceIds, id); }
bool IsSuperDevice(std::u16string_view id) { return Contains(TheCatalogue().superDeviceIds, id); }

// The view points into the entry's own text, so it must not outlive the catalogue's contents.
std::u16string_view DeviceId(const SupportedDevice* device) {
  if (!device || !device->VIDPID) return {};
  return *device->VIDPID;
}

// The first entry with this id decides, even when it has no MachineType; later duplicates are not
// consulted.
std::string getMachineType(std::u16string_view id) {
  for (const SupportedDevice* device : TheCatalogue().list) {
    if (!device->VIDPID || std::u16string_view(*device->VIDPID) != id) continue;
    if (!device->MachineType) return "FXX";
    // The field holds the file's bytes widened one by one; narrow them back.
    std::string out;
    // The mask loses nothing, since FieldText stores only values up to 0xFF.
    for (char16_t c : *device->MachineType) out.push_back(static_cast<char>(c & 0xFF));
    return out;
  }
  return "FXX";
}

// Every SupportedDevice pointer and DeviceId view handed out earlier dangles after this call.
void ClearSupportedDevicesForTesting() {
  Catalogue& catalogue = TheCatalogue();
  catalogue = Catalogue{};
}

}  // namespace jex
