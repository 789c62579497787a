// The OPOS registry: one description file per logical device name in one folder.

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/OposFiscalPrinter.h"
#include "platform/QzError.h"
#include "platform/Text.h"

namespace qzopos {

namespace {

constexpr const char* kDefaultRegistryFolder = "/etc/qzfp/opos/";
constexpr const char* kLibraryKey = "Library";
// A description is a few lines; a file past this size is not one, and is not read into memory.
constexpr std::uintmax_t kMaxDescriptionBytes = 64u << 10;

// A device name is a file name inside the folder: nothing that could name another folder or a hidden file.
bool IsPlainFileName(const std::string& aName) {
  return !aName.empty() && aName.front() != '.' && aName.find('/') == std::string::npos &&
         aName.find('\0') == std::string::npos;
}

[[noreturn]] void RaiseMalformed(const std::string& aFile, const std::string& aWhat) {
  throw QzError("OPOS device description " + aFile + ": " + aWhat);
}

// A library named by a relative path is found beside its description; a bare name follows the loader's
// own search rules, like any library.
std::string ResolveLibrary(const std::filesystem::path& aFile, const std::string& aLibrary) {
  if (aLibrary.find('/') == std::string::npos || aLibrary.front() == '/') return aLibrary;
  return (aFile.parent_path() / aLibrary).string();
}

}  // namespace

std::string RegistryFolder() {
  const char* folder = std::getenv("QZFP_OPOS_DIR");
  if (folder == nullptr || *folder == '\0') return kDefaultRegistryFolder;
  std::string result = folder;
  if (result.back() != '/') result += '/';
  return result;
}

std::optional<DeviceDescription> FindDeviceDescription(const std::string& aFolder,
                                                       const std::string& aDeviceName) {
  if (!IsPlainFileName(aDeviceName)) return std::nullopt;
  const std::filesystem::path path = std::filesystem::path(aFolder) / aDeviceName;
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;

  DeviceDescription description;
  description.File = path.string();
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (!error && size > kMaxDescriptionBytes)
    RaiseMalformed(description.File, "is larger than " + std::to_string(kMaxDescriptionBytes) + " bytes");
  std::ifstream in(path, std::ios::binary);
  if (!in) RaiseMalformed(description.File, "cannot be read");
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string text = qztext::Trim(line);
    if (text.empty() || text.front() == '#' || text.front() == ';') continue;
    const std::size_t equals = text.find('=');
    const std::string name =
        equals == std::string::npos ? std::string() : qztext::Trim(text.substr(0, equals));
    if (name.empty())
      RaiseMalformed(description.File, "line " + std::to_string(number) + " is not Name=Value");
    const std::string value = qztext::Trim(text.substr(equals + 1));
    if (name == kLibraryKey ? !description.Library.empty() : description.Settings.count(name) != 0) {
      RaiseMalformed(description.File,
                     "line " + std::to_string(number) + " gives " + name + " a second time");
    }
    if (name == kLibraryKey) {
      if (value.empty())
        RaiseMalformed(description.File, "line " + std::to_string(number) + " names no library");
      description.Library = ResolveLibrary(path, value);
    } else {
      description.Settings[name] = value;
    }
  }
  if (description.Library.empty()) RaiseMalformed(description.File, "names no Library");
  return description;
}

}  // namespace qzopos
