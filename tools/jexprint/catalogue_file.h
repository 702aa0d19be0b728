#pragma once
// The tool's own small reader of the catalogue file (the models the library
// serves), for `list` and `setup`. The library reads the same file itself.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jexprint {

struct CatalogueModel {
  std::string vidpid;  // "VID_6B2E&PID_0A11"
  std::string manufacturer;
  std::string model;
  std::string hardwareId;  // "3DPrinter\JEX_TamberM1"
  std::string machineType;
  bool isEncoding = false;
  bool isProfessional = false;
  bool isPlusSeries = false;
  bool isSuper = false;
  int bedAreaWidth = 0;
};

// The Device elements of the text, in order; entries without VIDPID are kept
// (the library keeps them too) but can match no device.
std::vector<CatalogueModel> ParseCatalogue(std::string_view xml);
// Reads and parses the file; nullopt when it cannot be read.
std::optional<std::vector<CatalogueModel>> ReadCatalogueFile(const std::string& path);

// The USB ids of a "VID_xxxx&PID_yyyy" text as lower-case hex, as sysfs
// spells them; false for any other form.
bool SplitVidPid(std::string_view vidpid, std::string& vendor, std::string& product);
// The catalogue entry with this vendor and product id (hex, any case).
const CatalogueModel* FindByUsbId(const std::vector<CatalogueModel>& models, std::string_view vendor,
                                  std::string_view product);
const CatalogueModel* FindByVidPid(const std::vector<CatalogueModel>& models, std::string_view vidpid);
// A model that selects two extruders: its name says "Duo".
bool IsTwoExtruderModel(const CatalogueModel& model);
// The name of the configuration template for the model's family:
// "super", "professional", "encoding", "plus", "duo" or "plain".
std::string TemplateNameFor(const CatalogueModel& model);

}  // namespace jexprint
