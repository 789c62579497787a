// The spool handler module (libcups, cairo): loaded by the driver on the first spool connection.

#include "io/modules/HandlerModuleEntry.h"
#include "platform/Export.h"

QZ_EXPORT kIOHandler* qzfp_io_create_handler(const char* aAbi, const kConnection* aConnection,
                                             const std::string& aDirectory, const std::string& aFileName,
                                             std::string& aError) {
  return qzio::CreateModuleHandlerOf<kIOHandler_Spool>(aAbi, aConnection, aDirectory, aFileName, aError);
}
