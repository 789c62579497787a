// Any bytes as a till's counters file: reading it answers the counters or raises QzError.

#include "drivers/velmo/uQZFP_VELMO_10.h"
#include "platform/QzError.h"
#include "tests/fuzz/FuzzInputFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  const std::string& file = WriteFuzzInputFile("counters.actual.fprc", aData, aSize);
  kFiscalProcessorCounters counters;
  try {
    counters.Init(file, "FUZZ");
  } catch (const QzError&) {
  }
  return 0;
}
