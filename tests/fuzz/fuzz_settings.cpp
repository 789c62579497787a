// Any bytes as the settings file: its section is read, or the reader raises QzError.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "framework/uQzFiscalProcessor.h"
#include "platform/QzError.h"

namespace {

const std::string& SettingsFile() {
  static const std::string file = [] {
    char folder[] = "/tmp/qz_fuzz_settings_XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    return std::string(folder) + "/QZPA_VELMO_10.ini";
  }();
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  std::ofstream(SettingsFile(), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(aData), static_cast<std::streamsize>(aSize));
  std::vector<std::string> lines;
  try {
    kFiscalProcessor::LoadIniSection(SettingsFile(), "ReceiptSubTypes", lines);
  } catch (const QzError&) {
  }
  return 0;
}
