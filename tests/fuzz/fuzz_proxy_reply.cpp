// Any bytes as a VELMO Proxy reply: the parser answers a reply or raises QzError, nothing else.

#include <cstddef>
#include <cstdint>
#include <string>

#include "drivers/velmo/VelmoProxyMessage.h"
#include "platform/QzError.h"
#include "platform/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  // The wire carries one character per byte; the driver reads them as ISO-8859-1.
  const std::string reply = qztext::FromSingleByte(std::string(reinterpret_cast<const char*>(aData), aSize));
  try {
    const qzVelmoProxyReply parsed = ParseVelmoProxyReply(reply);
    if (parsed.fErrorId == 0 && qztext::FindForbiddenXmlChar(parsed.fTicketFormat)) __builtin_trap();
  } catch (const QzError&) {
  }
  return 0;
}
