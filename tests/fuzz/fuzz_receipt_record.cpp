// Any bytes as a till's write-ahead file (a damaged disk, a hostile local user): reading the receipt in
// flight answers it or raises QzError, within bounded memory.

#include "drivers/velmo/PendingReceipt.h"
#include "platform/QzError.h"
#include "tests/fuzz/FuzzInputFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  const std::string& file = WriteFuzzInputFile(velmopending::kWriteAheadFileName, aData, aSize);
  velmopending::WriteAheadFile record(file.substr(0, file.rfind('/')));
  try {
    record.Read();
  } catch (const QzError&) {
  }
  return 0;
}
