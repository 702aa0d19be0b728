// Windows keeps the device tree in the registry and setup does not run there;
// the simulated print's scratch tree is the only user, in a private folder.
#include <filesystem>
#include <fstream>

#include "tree_writer.h"

namespace fs = std::filesystem;

namespace jexprint {

namespace {

// Writes files below one root folder with plain filesystem calls. The permission bits that the
// interface passes are ignored.
class PlainTreeWriter final : public TreeWriter {
 public:
  explicit PlainTreeWriter(std::string root) : root_(std::move(root)) {}
  const std::string& root() const override { return root_; }

  bool MakeFolders(const std::string& relative, unsigned, std::string& error) override {
    std::error_code ec;
    fs::create_directories(fs::path(root_) / relative, ec);
    // The error code decides, not the call's result, which is also false when the folders already
    // exist.
    if (ec) error = "cannot create '" + (fs::path(root_) / relative).string() + "': " + ec.message();
    return !ec;
  }

  bool WriteFile(const std::string& relative, const std::string& bytes, std::string& error) override {
    const fs::path file = fs::path(root_) / relative;
    // The parent is made relative to the root again because MakeFolders puts the root in front
    // itself.
    if (!MakeFolders(file.parent_path().lexically_relative(root_).string(), 0755, error)) return false;
    // The bytes go to a neighbouring .tmp file that is then renamed, so a failed write leaves the
    // old file as it was.
    const fs::path temporary = file.string() + ".tmp";
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !out.flush()) {
        error = "cannot write '" + file.string() + "'";
        return false;
      }
    }
    std::error_code ec;
    fs::rename(temporary, file, ec);
    if (ec) error = "cannot write '" + file.string() + "': " + ec.message();
    return !ec;
  }

 private:
  std::string root_;
};

}  // namespace

std::unique_ptr<TreeWriter> TreeWriter::Open(const std::string& root, bool create, std::string& error) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(root, ec);
  if (create) fs::create_directories(absolute, ec);
  // This check also catches a failed creation above, whose error code is not looked at.
  if (!fs::is_directory(absolute, ec)) {
    error = "cannot open '" + absolute.string() + "'";
    return nullptr;
  }
  return std::make_unique<PlainTreeWriter>(absolute.string());
}

}  // namespace jexprint
