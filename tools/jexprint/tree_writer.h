#pragma once
// Writing files below one folder without being led out of it: every path
// component is opened without following links, from the file system's root
// down, and a component that is a link is refused. Run as root it also
// refuses a folder that another user could change: one owned by someone
// else, or writable by group or others (a sticky folder above the target,
// such as /tmp, excepted). Each file goes to a temporary name first and is
// then renamed over the old one, with its mode set explicitly (0644 files,
// 0755 folders unless said otherwise), whatever the umask.
#include <memory>
#include <string>

namespace jexprint {

class TreeWriter {
 public:
  virtual ~TreeWriter() = default;

  // Opens `root`, making it (and missing folders above it) when `create` is
  // set. Null with `error` set when a component is a link or not a folder,
  // when it is unsafe as said above, or when it cannot be opened.
  static std::unique_ptr<TreeWriter> Open(const std::string& root, bool create, std::string& error);

  // The folder `relative` below the root ('/' between parts), made with
  // `mode` where missing.
  virtual bool MakeFolders(const std::string& relative, unsigned mode, std::string& error) = 0;
  // The file `relative` with `bytes`, mode 0644, replacing what was there
  // (a link there is replaced, not followed). Its folder is made as above.
  virtual bool WriteFile(const std::string& relative, const std::string& bytes, std::string& error) = 0;
  // The root as it was given, made absolute.
  virtual const std::string& root() const = 0;
};

}  // namespace jexprint
