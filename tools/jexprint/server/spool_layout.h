#pragma once
// The names of the spool's files in a job's folder (spool.h).
namespace jexprint::server {

inline constexpr char kRecordFile[] = "job.json";
inline constexpr char kJobFile[] = "job.gcode";
inline constexpr char kWorkFolder[] = "work";

}  // namespace jexprint::server
