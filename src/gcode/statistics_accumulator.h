#pragma once
// The job statistics gathered one line at a time: feed every line of a job in
// order, then read the figures. The statistics scans feed it the lines of a
// file or of a buffer; any pass that already reads every line of a job can
// feed it the same lines and gets the same figures.
//
// A job with ";(layer N)" comments is written the framework's way (absolute
// extrusion without resets): its layers are the number on the last such
// comment and its filament is the largest E value on a G line.
//
// Any other job is taken as a slicer wrote it. Layers: the slicer's own
// marking (a stated layer count, or a count of its per-layer comments), and
// failing that the number of heights at which the job extrudes, object by
// object: in a sequential print the extrusion comes back down for the next
// object, whose layers count as well. Filament: the extruder's furthest
// advance, followed across "G92 E" resets, M82/M83 and G90/G91, so that jobs
// that reset E at every layer or extrude in relative mode report what they
// use; a retraction and the move that undoes it do not add up. Filament that
// the start-up code extrudes and then zeroes with a reset before the first
// layer marker (a prime line) is not counted, as the slicers do not count it.
// For a job in absolute mode without resets the figure is its largest E
// value. Volumetric E (cubic millimetres of filament) is counted in
// millimetres of filament: while an "M200 D" with a diameter holds, E words
// are divided by that filament's cross-section; a job whose slicer says its E
// is volumetric (PrusaSlicer's and Slic3r's "; use_volumetric_e = 1", Cura's
// ";FLAVOR:Marlin(Volumetric)") and that sets no diameter with M200 is divided
// at the end, by the slicer's "; filament_diameter = " or else by 1.75 mm.
#include <cstdint>
#include <string_view>

namespace jex {

struct CommandWords;

class StatisticsAccumulator {
 public:
  // A line of 260 bytes or more is not read (in real jobs such a line is a
  // long comment); the lines after it still count.
  static constexpr size_t kLineLimit = 260;

  // One line of the job without its line end. A CR inside it ends a line as
  // well and empty lines count for nothing, so a text split at LF, at CR LF or
  // at CR gives the same figures.
  void feed(std::string_view line);
  // The same for a line that holds no LF, as a reader that splits a text at
  // LF gives them: only a CR can end a piece of it.
  void feedLine(std::string_view line);
  // The same for a line known to hold neither CR nor LF.
  void feedPlainLine(std::string_view line) {
    if (!line.empty()) feedPiece(line);
  }

  // The figures so far. An output keeps the caller's preset when the job gave
  // no figure for it (no layer marking and no extrusion, no filament above the
  // preset); the mask gains the tools the job selects.
  void result(int32_t& extruderMask, int32_t& totalLayers, double& totalFilament) const;

 private:
  void feedPiece(std::string_view line);
  void layerMarking(std::string_view line);
  void slicerSetting(std::string_view line);
  void command(const CommandWords& words);
  void volumetric(const CommandWords& words);
  void resetExtruder(double position);
  bool recordingHeights() const;
  void noteHeight();

  int32_t extruderMask_ = 0;

  // The framework's figures.
  bool haveLayerComment_ = false;
  int32_t layerComment_ = 0;
  bool haveLargestE_ = false;
  double largestE_ = 0.0;

  // A slicer's layer marking.
  bool haveStatedCount_ = false;
  int32_t statedCount_ = 0;
  int64_t layerChanges_ = 0;    // ";LAYER_CHANGE"
  int64_t numberedLayers_ = 0;  // ";LAYER:N"
  int64_t spacedLayers_ = 0;    // "; layer N"
  bool firstLayerReached_ = false;

  // The extruder. `logicalE_` is the position the job's E words refer to;
  // the advance is that position plus an offset that resets move.
  bool relativeE_ = false;     // M83
  bool relativeAxes_ = false;  // G91 (E follows it as well)
  double logicalE_ = 0.0;
  double offsetAll_ = 0.0;       // every extrusion of the job
  double furthestAll_ = 0.0;
  double offsetCounted_ = 0.0;   // from the last reset before the first layer
  double furthestCounted_ = 0.0;

  // Volumetric E. `filamentPerE_` is millimetres of filament per E unit.
  double filamentPerE_ = 1.0;
  bool eIsVolume_ = false;         // while an M200 with a diameter holds
  double m200Diameter_ = 0.0;      // the last diameter an M200 D set
  bool setVolumetric_ = false;     // an M200 switched volumetric E on
  bool saidVolumetric_ = false;    // the slicer's comments say E is volumetric
  double saidDiameter_ = 0.0;      // "; filament_diameter = "

  // The changes of the height at which the job extrudes, for jobs without
  // any layer marking, and the last such height in micrometres.
  double z_ = 0.0;
  int64_t extrusionHeights_ = 0;
  int64_t lastHeight_ = 0;
};

}  // namespace jex
