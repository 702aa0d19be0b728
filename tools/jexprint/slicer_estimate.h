#pragma once
// What the slicer wrote into a job about the job: its estimate of the print
// time and the filament each extruder uses. The print server reads it once per
// job (OctoPrint's job.estimatedPrintTime and job.filament, and the time left
// while the job prints); the command line may show it too.
//
// The figures sit in comment lines at either end of a job: Cura writes its
// header at the top (";TIME:", ";Filament used:", ";PRINT.TIME:"), PrusaSlicer
// and Slic3r write theirs at the bottom, before the settings they list ("; estimated
// printing time (normal mode) = 1h 2m 3s", "; filament used [mm] = ").
// The scanner takes the bytes in pieces of any size, in constant memory, so
// that a caller can feed it while the job streams past (an upload) or hand it
// the head and the tail of a stored file (ReadSlicerEstimate).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jexprint {

// One extruder's filament, as the slicer reported it.
struct FilamentUse {
  std::optional<double> lengthMm;
  std::optional<double> volumeCm3;
};

struct SlicerEstimate {
  std::optional<double> printSeconds;  // the slicer's estimate of the print time
  std::vector<FilamentUse> filament;   // tool0, tool1, ... in the slicer's order
  bool empty() const { return !printSeconds && filament.empty(); }
};

// "1d 2h 3m 4s", "2m 58s", "8s" (PrusaSlicer's and Slic3r's notation) in
// seconds; nullopt for anything else.
std::optional<double> ParseSlicerDuration(std::string_view text);

class SlicerEstimateScanner {
 public:
  // The next bytes of the job.
  void Feed(std::string_view bytes);
  // Bytes were left out here: what follows starts in the middle of a line.
  void Skip();
  // What the bytes so far say; a last line without a line end counts.
  SlicerEstimate Result() const;

  // What each slicer's lines said; Result() picks from them.
  struct Findings {
    std::optional<double> prusaNormal, prusaSilent;    // "; estimated printing time (... mode) ="
    std::vector<double> prusaMm, prusaCm3;              // "; filament used [mm] =", "[cm3] ="
    std::vector<FilamentUse> slic3r;                    // "; filament used = 145.4mm (0.3cm3)", one per extruder
    std::optional<double> curaTime, curaPrintTime;      // ";TIME:", ";PRINT.TIME:"
    std::optional<std::vector<double>> curaMetres;      // ";Filament used: 0.11m, 0.2m"
    std::vector<double> curaFilamentMm3;                // ";Filament used: 251.8mm3" (volumetric extrusion)
    std::vector<std::optional<double>> curaVolumeMm3;   // ";EXTRUDER_TRAIN.<n>.MATERIAL.VOLUME_USED:"
    std::optional<double> curaLastElapsed;              // the last ";TIME_ELAPSED:"
  };

 private:
  void EndLine();

  std::string line_;           // the comment line being read, up to kMaxLine bytes
  bool collecting_ = false;    // inside a line that begins with ';'
  bool atLineStart_ = true;    // the last byte seen was a line feed, or none was seen
  Findings findings_;
};

// A stored job's estimate from its first `headBytes` and last `tailBytes`
// (all of it when it is no longer than both): constant memory and time for a
// job of any size. Nullopt with `error` when the file cannot be read.
inline constexpr uint64_t kEstimateHeadBytes = 256 * 1024;
inline constexpr uint64_t kEstimateTailBytes = 1024 * 1024;
std::optional<SlicerEstimate> ReadSlicerEstimate(const std::string& path, std::string& error,
                                                 uint64_t headBytes = kEstimateHeadBytes,
                                                 uint64_t tailBytes = kEstimateTailBytes);

}  // namespace jexprint
