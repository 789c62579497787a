// The HTTP handler module (libcurl): loaded by the driver on the first HTTP connection.

#include "io/modules/HandlerModuleEntry.h"
#include "platform/Export.h"

QZ_EXPORT kIOHandler* qzfp_io_create_handler(const char* aAbi, const kConnection* aConnection,
                                             const std::string& aDirectory, const std::string& aFileName,
                                             std::string& aError) {
  return qzio::CreateModuleHandlerOf<kIOHandler_HTTP>(aAbi, aConnection, aDirectory, aFileName, aError);
}
