/*
 * Gives the operator commands their shared ground: SelectTills turns a command line into a data
 * root and till folder names, refusing any name that would leave the root, or collecting the
 * folders that look like tills when none is named. The name tests recognise the driver's file
 * names by their digit runs, and ReadTillFile and Quoted prepare file content and text for output.
 */
#include "tools/qzfp-host/TillFolders.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "drivers/velmo/DurableFile.h"

namespace qzhost {
namespace {

namespace fs = std::filesystem;

// An empty range answers false, so a name ending in ".tmp12." is not a temporary.
bool AllDigits(const std::string& aText, std::size_t aFrom, std::size_t aTo) {
  if (aFrom >= aTo) return false;
  return std::all_of(aText.begin() + aFrom, aText.begin() + aTo, [](char c) { return c >= '0' && c <= '9'; });
}

// One marker is enough; with the error_code overloads, a missing or unreadable entry answers false
// instead of throwing.
bool LooksLikeTill(const fs::path& aFolder) {
  std::error_code error;
  return fs::is_regular_file(aFolder / "counters.actual.fprc", error) ||
         fs::is_directory(aFolder / "Queue", error) || fs::is_directory(aFolder / "Errors", error);
}

}  // namespace

std::string DefaultDataRoot() {
  const char* given = std::getenv("QZFP_DATA_ROOT");
  return given != nullptr && given[0] != '\0' ? given : "/var/lib/QZ_FPR_DB/";
}

TillSelection SelectTills(const std::vector<std::string>& aArgs) {
  TillSelection selection;
  selection.fDataRoot = DefaultDataRoot();
  std::vector<std::string> named;
  for (std::size_t i = 0; i < aArgs.size(); ++i) {
    const std::string& arg = aArgs[i];
    if (arg == "--json") {
      selection.fJson = true;
    } else if (arg == "--data-root") {
      if (i + 1 >= aArgs.size()) throw std::invalid_argument("--data-root needs a value");
      selection.fDataRoot = aArgs[++i];
    } else if (arg.starts_with("--")) {
      throw std::invalid_argument("unknown option " + arg);
    } else {
      named.push_back(arg);
    }
  }
  const fs::path root(selection.fDataRoot);
  std::error_code error;
  if (!fs::is_directory(root, error))
    throw std::runtime_error("the data root " + root.string() + " is not a folder");
  // Named tills keep the order given, duplicates included; only absent names are sorted.
  for (const std::string& till : named) {
    // A till is a folder name inside the data root, never a path that leaves it.
    if (till.empty() || till == "." || till == ".." || till.find('/') != std::string::npos)
      throw std::invalid_argument("\"" + till + "\" is not a till serial");
    if (!fs::is_directory(root / till, error))
      throw std::runtime_error("no till " + till + " in the data root " + root.string());
    selection.fTills.push_back(till);
  }
  if (named.empty()) {
    // When the root cannot be listed, the loop yields nothing and the error is raised below.
    for (const auto& entry : fs::directory_iterator(root, error)) {
      if (entry.is_directory(error) && LooksLikeTill(entry.path()))
        selection.fTills.push_back(entry.path().filename().string());
    }
    if (error)
      throw std::runtime_error("cannot read the data root " + root.string() + ": " + error.message());
    std::sort(selection.fTills.begin(), selection.fTills.end());
  }
  return selection;
}

std::string FourDigits(std::int64_t aNumber) {
  char text[8];
  // Only the last four digits are kept: 12345 gives "2345", 7 gives "0007".
  std::snprintf(text, sizeof text, "%04d", static_cast<int>(aNumber % 10000));
  return text;
}

bool IsDurableWriteTemporary(const std::string& aFileName) {
  // The last ".tmp" is taken, so "counters.actual.fprc.tmp812.3" yields pid 812 and sequence 3; a
  // name that starts with ".tmp" is refused.
  const std::size_t tmp = aFileName.rfind(".tmp");
  if (tmp == std::string::npos || tmp == 0) return false;
  const std::size_t dot = aFileName.find('.', tmp + 4);
  return dot != std::string::npos && AllDigits(aFileName, tmp + 4, dot) &&
         AllDigits(aFileName, dot + 1, aFileName.size());
}

std::optional<std::pair<int, int>> ParseJournalName(const std::string& aFileName) {
  // The length is fixed at 14, so "0001-0042.fprd" gives (1, 42) and five-digit parts are refused.
  if (aFileName.size() != 14 || aFileName[4] != '-' || aFileName.compare(9, 5, ".fprd") != 0)
    return std::nullopt;
  if (!AllDigits(aFileName, 0, 4) || !AllDigits(aFileName, 5, 9)) return std::nullopt;
  return std::make_pair(std::stoi(aFileName.substr(0, 4)), std::stoi(aFileName.substr(5, 4)));
}

bool IsRecordName(const std::string& aFileName) {
  const std::string suffix = ".pending";
  // "x.pending" passes, a bare ".pending" does not; "x.pending.3" passes below, "x.pending." does
  // not.
  if (aFileName.ends_with(suffix) && aFileName.size() > suffix.size()) return true;
  const std::size_t at = aFileName.rfind(suffix + ".");
  return at != std::string::npos && at > 0 && AllDigits(aFileName, at + suffix.size() + 1, aFileName.size());
}

std::string ReadTillFile(const std::string& aPath, std::uintmax_t aLimit) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(aPath, error);
  // The size is checked before reading so an oversized file is refused without being read; when
  // the size cannot be had, the read's own limit applies.
  if (!error && size > aLimit)
    throw std::runtime_error("\"" + aPath + "\" is too large for a till file (" + std::to_string(size) +
                             " bytes)");
  return velmofile::ReadWholeFile(aPath, static_cast<std::size_t>(aLimit));
}

std::string Quoted(const std::string& aText) {
  // Invalid UTF-8 bytes are replaced rather than raising, and non-ASCII text stays unescaped.
  return nlohmann::json(aText).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qzhost
