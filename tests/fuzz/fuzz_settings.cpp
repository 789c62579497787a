// Any bytes as the settings file: its section is read, or the reader raises QzError.

#include <vector>

#include "framework/uQzFiscalProcessor.h"
#include "platform/QzError.h"
#include "tests/fuzz/FuzzInputFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  const std::string& file = WriteFuzzInputFile("QZPA_VELMO_10.ini", aData, aSize);
  std::vector<std::string> lines;
  try {
    kFiscalProcessor::LoadIniSection(file, "ReceiptSubTypes", lines);
  } catch (const QzError&) {
  }
  return 0;
}
