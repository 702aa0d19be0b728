#pragma once
// The real slicers' sample jobs in data/jobs/real/ and what each slicer wrote
// into its job about the job: the filament it uses and its number of layers.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jex::test {

struct SlicerFigures {
  // "; filament used [mm] = ", "; filament used = ...mm", ";Filament used: ...m", or Cura's
  // ";Filament used: ...mm3" in millimetres of the diameter "M200 D" or "; filament_diameter = " names
  std::optional<double> filamentMm;
  std::optional<int> layers;         // ";LAYER_COUNT:", or the last "; move to next layer (N)" plus one
};

SlicerFigures ReadSlicerFigures(std::string_view job);

// The file names of the sample jobs (*.gcode in data/jobs/real/), sorted.
std::vector<std::string> RealSampleJobs();
// The full path of a sample job.
std::string RealSampleJobPath(const std::string& name);
// A sample job's name as a test's name: without its extension, every character
// but a letter or a digit made "_".
std::string RealSampleTestName(const std::string& name);

// The lines of a job's text, without their line ends (LF or CR LF).
std::vector<std::string_view> JobLines(std::string_view text);

}  // namespace jex::test
