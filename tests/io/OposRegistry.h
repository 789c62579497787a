#pragma once
// A registry of OPOS devices in a fresh folder ($QZFP_OPOS_DIR while the object lives), whose devices are
// the simulated fiscal printer, each recording its calls to a file; and an OPOS handler logging beside it.

#include <stdlib.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LogLines.h"
#include "io/uQZIOHandler.h"

inline std::string FiscalPrinterSimPath() {
  return std::string(QZ_BINARY_DIR) + "/tools/opos-fiscal-sim/qzfp-opos-fiscal-sim.so";
}

class OposRegistry {
 public:
  OposRegistry() {
    if (const char* saved = std::getenv("QZFP_OPOS_DIR")) fSaved = saved;
    std::filesystem::create_directories(Folder());
    ::setenv("QZFP_OPOS_DIR", Folder().c_str(), 1);
  }
  ~OposRegistry() {
    if (fSaved) {
      ::setenv("QZFP_OPOS_DIR", fSaved->c_str(), 1);
    } else {
      ::unsetenv("QZFP_OPOS_DIR");
    }
  }
  OposRegistry(const OposRegistry&) = delete;
  OposRegistry& operator=(const OposRegistry&) = delete;

  std::string Folder() const { return (fRoot.Path() / "opos").string(); }
  std::string LogFolder() const { return (fRoot.Path() / "logs").string(); }
  std::string DescriptionFile(const std::string& aDevice) const { return Folder() + "/" + aDevice; }

  // Registers aDevice as the simulated printer, recording to its own file, with extra "Name=Value" lines.
  void AddSimulatedPrinter(const std::string& aDevice, const std::string& aSettings = "") {
    WriteDescription(aDevice, "# simulated fiscal printer\nLibrary=" + FiscalPrinterSimPath() +
                                  "\nRecord=" + RecordFile(aDevice) + "\n" + aSettings);
  }
  void WriteDescription(const std::string& aDevice, const std::string& aText) const {
    std::ofstream(DescriptionFile(aDevice), std::ios::binary) << aText;
  }

  std::string RecordFile(const std::string& aDevice) const {
    return (fRoot.Path() / (aDevice + ".rec")).string();
  }
  // The device's record, one entry per line; only the lines that begin with aPrefix when one is given.
  std::vector<std::string> Record(const std::string& aDevice, const std::string& aPrefix = "") const {
    std::ifstream in(RecordFile(aDevice));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(aPrefix, 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  std::unique_ptr<kIOHandler_OPOS> Handler(const std::string& aDevice, int aConnectTimeout = 1000,
                                           bool aLog = true) const {
    kConnection settings;
    settings.SetDeviceName(aDevice);
    settings.SetConnectTimeOut(aConnectTimeout);
    return std::make_unique<kIOHandler_OPOS>(&settings, aLog ? LogFolder() : "", "QZFP_VELMO_10_opos");
  }

  // Every line of the handlers' log (read once they are gone).
  std::vector<LogLine> Log() const {
    std::vector<LogLine> lines;
    if (!std::filesystem::exists(LogFolder())) return lines;
    for (const auto& entry : std::filesystem::directory_iterator(LogFolder())) {
      const auto file = ReadLogLines(entry.path());
      lines.insert(lines.end(), file.begin(), file.end());
    }
    return lines;
  }

 private:
  TempFolder fRoot;
  std::optional<std::string> fSaved;
};
