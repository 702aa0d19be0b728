/*
 * Reads the catalogue's Device elements by plain substring search, not with an XML parser, and
 * answers lookups over the result. ReadCatalogueFile loads the whole file and hands it to
 * ParseCatalogue, which strips comments, cuts out each element and fills one CatalogueModel from
 * its child elements. The lookups walk that vector in file order and return a pointer into it, so
 * the vector must outlive the pointer and stay unchanged. USB ids are compared in lower case after
 * SplitVidPid has checked their form.
 */
#include "catalogue_file.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace jexprint {

namespace {

// Works in one pass and does not rescan what it has written, so "&amp;lt;" gives "&lt;" and not
// "<". Numeric references such as "&#65;" stay as they are.
std::string DecodeEntities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&') {
      for (const auto& [entity, ch] : kEntities) {
        if (text.substr(i, entity.size()) == entity) {
          out.push_back(ch);
          i += entity.size();
          replaced = true;
          break;
        }
      }
    }
    // An ampersand that starts none of the five entities is copied like an ordinary character,
    // which also keeps the loop moving.
    if (!replaced) out.push_back(text[i++]);
  }
  return out;
}

std::string Trim(std::string_view text) {
  auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  auto end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

// Must run before the search for elements: a Device inside a comment would otherwise be taken for
// a real entry. A comment that is not closed drops the rest of the text.
std::string StripComments(std::string_view xml) {
  std::string out;
  std::size_t pos = 0;
  while (pos < xml.size()) {
    const auto open = xml.find("<!--", pos);
    if (open == std::string_view::npos) {
      out.append(xml.substr(pos));
      break;
    }
    out.append(xml.substr(pos, open - pos));
    // The search starts after the four opening characters, so the dashes of "<!-->" do not count
    // as its own end.
    const auto close = xml.find("-->", open + 4);
    if (close == std::string_view::npos) break;
    pos = close + 3;
  }
  return out;
}

// The text of the first <name>...</name> inside `element`.
std::optional<std::string> ChildText(std::string_view element, std::string_view name) {
  // The tag must match exactly, case included and without attributes. The closing ">" keeps a
  // search for "Model" from stopping at a longer tag name.
  const std::string open = "<" + std::string(name) + ">";
  const std::string close = "</" + std::string(name) + ">";
  const auto begin = element.find(open);
  if (begin == std::string_view::npos) return std::nullopt;
  const auto end = element.find(close, begin + open.size());
  if (end == std::string_view::npos) return std::nullopt;
  // Entities are decoded only after the tags are found, so an encoded "<" in the value cannot be
  // taken for markup. An empty element gives an empty string, a missing one nullopt.
  return DecodeEntities(Trim(element.substr(begin + open.size(), end - begin - open.size())));
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// "TRUE" counts as true; a missing element, an empty one or "1" counts as false.
bool Flag(std::string_view element, std::string_view name) {
  const auto text = ChildText(element, name);
  return text && EqualsIgnoreCase(*text, "true");
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (auto& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

bool IsHex4(std::string_view text) {
  return text.size() == 4 &&
         std::all_of(text.begin(), text.end(), [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)); });
}

}  // namespace

std::vector<CatalogueModel> ParseCatalogue(std::string_view raw) {
  const std::string xml = StripComments(raw);
  std::vector<CatalogueModel> models;
  std::size_t pos = 0;
  while (true) {
    const auto begin = xml.find("<Device>", pos);
    if (begin == std::string::npos) break;
    const auto end = xml.find("</Device>", begin);
    // An element without its end tag stops the reading; the entries before it are kept.
    if (end == std::string::npos) break;
    // A view into the local text, without the end tag. ChildText returns strings of its own, so
    // nothing in the model refers to `xml` after the return.
    const std::string_view element(xml.data() + begin, end - begin);
    CatalogueModel model;
    model.vidpid = ChildText(element, "VIDPID").value_or("");
    model.manufacturer = ChildText(element, "Manufacturer").value_or("");
    model.model = ChildText(element, "Model").value_or("");
    model.hardwareId = ChildText(element, "HardwareID").value_or("");
    model.machineType = ChildText(element, "MachineType").value_or("");
    model.isEncoding = Flag(element, "isEncoding");
    model.isProfessional = Flag(element, "isProfessional");
    model.isPlusSeries = Flag(element, "isPlusSeries");
    model.isSuper = Flag(element, "isSuper");
    const auto width = ChildText(element, "BedAreaWidth").value_or("0");
    // Text that does not start with a number gives 0, the same as a missing element.
    model.bedAreaWidth = std::atoi(width.c_str());
    models.push_back(std::move(model));
    // 9 is the length of "</Device>".
    pos = end + 9;
  }
  return models;
}

std::optional<std::vector<CatalogueModel>> ReadCatalogueFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Only a file that cannot be opened gives nullopt; an empty file gives an empty list.
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return ParseCatalogue(text.str());
}

bool SplitVidPid(std::string_view vidpid, std::string& vendor, std::string& product) {
  // VID_xxxx&PID_yyyy
  if (vidpid.size() != 17 || !EqualsIgnoreCase(vidpid.substr(0, 4), "VID_") ||
      !EqualsIgnoreCase(vidpid.substr(8, 5), "&PID_"))
    return false;
  // The fixed length of 17 is 4 + 4 + 5 + 4, which makes these offsets valid. "VID_6B2E&PID_0A11"
  // gives "6b2e" and "0a11". The outputs are written only once both ids have passed, so they are
  // unchanged on false.
  const auto v = vidpid.substr(4, 4);
  const auto p = vidpid.substr(13, 4);
  if (!IsHex4(v) || !IsHex4(p)) return false;
  vendor = Lower(v);
  product = Lower(p);
  return true;
}

const CatalogueModel* FindByUsbId(const std::vector<CatalogueModel>& models, std::string_view vendor,
                                  std::string_view product) {
  for (const auto& model : models) {
    std::string v, p;
    if (SplitVidPid(model.vidpid, v, p) && v == Lower(vendor) && p == Lower(product)) return &model;
  }
  return nullptr;
}

// Unlike FindByUsbId this compares the whole text exactly, case included; the first of several
// equal entries wins.
const CatalogueModel* FindByVidPid(const std::vector<CatalogueModel>& models, std::string_view vidpid) {
  for (const auto& model : models)
    if (model.vidpid == vidpid) return &model;
  return nullptr;
}

bool IsTwoExtruderModel(const CatalogueModel& model) { return Lower(model.model).find("duo") != std::string::npos; }

// The order decides for a model with several flags: one marked both isSuper and isEncoding gets
// "super". The name is looked at only when no flag is set.
std::string TemplateNameFor(const CatalogueModel& model) {
  if (model.isSuper) return "super";
  if (model.isProfessional) return "professional";
  if (model.isEncoding) return "encoding";
  if (model.isPlusSeries) return "plus";
  if (IsTwoExtruderModel(model)) return "duo";
  return "plain";
}

}  // namespace jexprint
