/*
 * Keeps the printers' names in a map under one mutex, with a JSON file as its copy on disk. Load
 * sets the path that Set writes to, so it has to run first; until then names live in memory only.
 * Names read from the file go through CleanDisplayName, but Set stores what it is given, so its
 * callers clean the name beforehand.
 */
#include "display_names.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "private_files.h"

namespace jexprint::server {

namespace {

constexpr char kFileName[] = "display-names.json";
constexpr std::size_t kMaxFileBytes = 1 << 20;

// The number of characters of valid UTF-8, or nullopt.
std::optional<std::size_t> Utf8Length(const std::string& text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The first byte tells the length: 0xC3 shifted right by 5 is 6, so two bytes. A byte that
    // cannot begin a character gives 0.
    const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // The length is checked against the end first, so the loop below never reads past the text.
    if (length == 0 || i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return std::nullopt;
    i += length;
  }
  return count;
}

}  // namespace

std::optional<std::string> CleanDisplayName(const std::string& name, std::string& why) {
  const auto first = name.find_first_not_of(" \t");
  // A blank name is no error: it comes back empty, which Set takes as forgetting the name.
  if (first == std::string::npos) return std::string();
  const std::string trimmed = name.substr(first, name.find_last_not_of(" \t") - first + 1);
  for (const char c : trimmed)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      why = "a display name may not hold control characters";
      return std::nullopt;
    }
  const auto length = Utf8Length(trimmed);
  if (!length) {
    why = "a display name must be UTF-8 text";
    return std::nullopt;
  }
  if (*length > kMaxDisplayName) {
    why = "a display name may have at most " + std::to_string(kMaxDisplayName) + " characters";
    return std::nullopt;
  }
  return trimmed;
}

void DisplayNames::Load(const std::string& stateDir, std::string& note) {
  std::lock_guard lock(mutex_);
  file_ = stateDir + "/" + kFileName;
  names_.clear();
  bool missing = false;
  PrivateFile file = OpenPrivateFile(file_, PrivateOpen::ReadExisting, "the display names file", &missing);
  if (!file.fd) {
    if (!missing) note = file.error + "; the printers have no display names until one is set";
    return;
  }
  std::string text;
  char block[8192];
  ssize_t n = 0;
  while ((n = read(file.fd.get(), block, sizeof block)) > 0 && text.size() < kMaxFileBytes) text.append(block, n);
  // With exceptions off, broken JSON, such as a file cut at the size limit, gives a discarded
  // value that fails is_object() below.
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("printers") || !parsed["printers"].is_object()) {
    note = "the display names file '" + file_ + "' is not what the server writes; the printers have no display "
           "names until one is set";
    return;
  }
  for (const auto& [id, value] : parsed["printers"].items()) {
    std::string why;
    if (!value.is_string()) continue;
    // An unusable entry is skipped without a note and the others are kept.
    if (auto name = CleanDisplayName(value.get<std::string>(), why); name && !name->empty()) names_[id] = *name;
  }
}

std::string DisplayNames::Get(const std::string& printerId) const {
  std::lock_guard lock(mutex_);
  const auto it = names_.find(printerId);
  return it == names_.end() ? std::string() : it->second;
}

bool DisplayNames::Set(const std::string& printerId, const std::string& name, std::string& error) {
  std::lock_guard lock(mutex_);
  // The change is made on a copy that replaces names_ only after the file is written, so a failed
  // write leaves memory and file alike. The lock is held throughout, so two calls cannot overwrite
  // each other's change.
  auto names = names_;
  if (name.empty())
    names.erase(printerId);
  else
    names[printerId] = name;
  if (!file_.empty()) {
    nlohmann::json printers = nlohmann::json::object();
    for (const auto& [id, value] : names) printers[id] = value;
    const std::string text = nlohmann::json{{"printers", printers}}.dump(2) + "\n";
    if (!WriteFileAtomically(file_, text, 0600, error)) return false;
  }
  names_ = std::move(names);
  return true;
}

std::string DisplayNames::Text() const {
  std::lock_guard lock(mutex_);
  std::string text;
  for (const auto& [id, name] : names_) text += id + "=" + name + "\n";
  return text;
}

}  // namespace jexprint::server
