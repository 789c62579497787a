#pragma once
// The handlers whose libraries are heavy (HTTP on libcurl, spool on libcups and cairo) live in modules:
// shared objects the driver loads on the first use of their connection type, so a till that speaks TCP
// never maps a printing stack or an HTTP client. Each module has one entry point that makes its handler;
// a loaded module stays loaded until the driver unloads (UnloadHandlerModules).
//
// The modules are looked for in $QZFP_IO_MODULE_DIR when it is set (tests and programs that link the I/O
// layer themselves), else in the folder "io" beside the binary this code is part of: lib/<triplet>/qzfp/io/
// when installed, build/io/ in a build tree.

#include <memory>
#include <string>

#include "io/uQZIOHandler.h"

namespace qzio {

// The entry point every module exports. It makes the handler of its connection type and answers it (the
// caller owns it), or answers null with the reason in aError: nothing is thrown across the module's edge
// at creation. aAbi must be ModuleAbi(): a module of another version than the driver is refused.
using CreateHandlerEntry = kIOHandler* (*)(const char* aAbi, const kConnection* aConnection,
                                           const std::string& aDirectory, const std::string& aFileName,
                                           std::string& aError);
inline constexpr const char* kCreateHandlerEntryName = "qzfp_io_create_handler";
// The classes the driver and its modules share have the layout of one version: the tag names it.
const char* ModuleAbi();

// The module file and the package that brings it, for a connection type served by a module; empty names
// for a type the driver serves itself.
struct HandlerModule {
  std::string FileName;  // "qzfp-io-http.so"
  std::string Package;   // "qzfp-io-http"
};
HandlerModule ModuleOf(qzConnectionType aType);

// The folder the modules are looked for in (see above), ending in "/".
std::string ModuleDirectory();

// Loads the module of aType on first use and makes its handler. Throws QzError naming the module's path
// and its package when the module is missing or cannot be loaded, and the module's own error when the
// handler cannot be made.
std::unique_ptr<kIOHandler> CreateModuleHandler(qzConnectionType aType, const kConnection* aConnection,
                                                const std::string& aDirectory, const std::string& aFileName);

// Unloads every loaded module. Only once no handler a module made is left: the driver calls it at unload,
// after its processors (and their handlers) are gone.
void UnloadHandlerModules();

}  // namespace qzio
