// Any bytes as a till's counters file: reading it answers the counters or raises QzError.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "drivers/velmo/uQZFP_VELMO_10.h"
#include "platform/QzError.h"

namespace {

const std::string& CountersFile() {
  static const std::string file = [] {
    char folder[] = "/tmp/qz_fuzz_counters_XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    return std::string(folder) + "/counters.actual.fprc";
  }();
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  std::ofstream(CountersFile(), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(aData), static_cast<std::streamsize>(aSize));
  kFiscalProcessorCounters counters;
  try {
    counters.Init(CountersFile(), "FUZZ");
  } catch (const QzError&) {
  }
  return 0;
}
