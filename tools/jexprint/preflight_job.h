#pragma once
// What a job needs of the printer, read in one pass over the job file in
// constant memory: the material the slicer sliced it for, the temperatures
// it prints at, the extruders it uses and the X/Y extent of its moves.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "preflight_extent.h"
#include "preflight_gcode_line.h"

namespace jexprint {

// One extruder the job uses, by its tool number (T0 is the printer's first
// extruder).
struct ToolNeeds {
  int tool = 0;
  int64_t firstLine = 0;                  // the line that first selects it or extrudes with it
  std::optional<std::string> material;    // the slicer's material for it, as written ("PETG")
  std::optional<double> nozzleTemperature;  // degrees C; see JobNeedsReader
  int64_t nozzleTemperatureLine = 0;
};

struct JobNeeds {
  std::string generator;               // "PrusaSlicer 2.5.0", "Cura_SteamEngine 4.13.0"; empty when not said
  std::vector<std::string> materials;  // "; filament_type = PLA;PETG": one per extruder, as written
  int64_t materialLine = 0;
  std::optional<std::string> materialProfile;  // Cura's header names a material profile by its id only
  std::vector<ToolNeeds> tools;        // by tool number; at least T0
  std::optional<double> bedTemperature;  // degrees C
  int64_t bedTemperatureLine = 0;
  std::optional<Extent> extent;        // of every X/Y move, in the job's coordinates (mm)
  uint64_t lines = 0;
};

// Reads a job in blocks of any size, as they arrive. The temperatures are
// those in force when the job first extrudes (a start code may preheat lower
// and then wait for the printing temperature), else the first set above 0;
// S0 turns a heater off and sets none. A tool is used when a T command
// selects it or the job extrudes with it (T0 before any T command).
class JobNeedsReader {
 public:
  JobNeedsReader();
  void Feed(const char* data, size_t size);
  JobNeeds Finish();

 private:
  struct Heater {
    std::optional<double> now;  // the last value set, 0 included
    int64_t nowLine = 0;
    std::optional<double> first;  // the first value above 0
    int64_t firstLine = 0;
    std::optional<double> printing;  // the value above 0 in force at the first extrusion
    int64_t printingLine = 0;
    void Set(double value, int64_t line);
    void Extruding();
  };
  struct Tool {
    bool used = false;
    bool extruded = false;
    int64_t firstLine = 0;
    Heater nozzle;
  };

  void Line(std::string_view line);
  void Comment(std::string_view comment);
  Tool* ToolAt(int number);
  void Use(int number);

  std::string pending_;
  GcodeLine parsed_;
  MoveExtent extent_;
  JobNeeds needs_;
  std::vector<Tool> tools_;
  Heater bed_;
  int active_ = 0;
  bool extruded_ = false;
  bool relativeE_ = false;     // M83
  bool relativeAxes_ = false;  // G91
  double e_ = 0;
  bool haveMaterials_ = false;
  int64_t line_ = 1;
};

// The job file read whole; nullopt when it cannot be read.
std::optional<JobNeeds> ReadJobNeeds(const std::string& path);

}  // namespace jexprint
