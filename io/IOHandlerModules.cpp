// Finding, loading and keeping the handler modules.

#include "io/IOHandlerModules.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/QzError.h"

namespace qzio {
namespace {

// The modules loaded so far, and the lock their loading takes: two processors of one host may make their
// first HTTP handlers at once. A plain pointer: the list lives from the first load to the driver's unload,
// not from static initialisation to static destruction, whose order the handlers' lifetimes do not follow.
struct LoadedModule {
  qzConnectionType Type;
  void* Handle;
  CreateHandlerEntry Create;
};
std::mutex gModulesLock;
std::vector<LoadedModule>* gModules = nullptr;

std::string FolderOf(const std::string& aPath) {
  const auto slash = aPath.rfind('/');
  return slash == std::string::npos ? std::string("./") : aPath.substr(0, slash + 1);
}

std::string TypeName(qzConnectionType aType) { return kConnection::ConnectionTypeToString(aType); }

// Loads the module of aType and finds its entry point; throws the error the connection answers with.
LoadedModule LoadModule(qzConnectionType aType) {
  const HandlerModule module = ModuleOf(aType);
  const std::string path = ModuleDirectory() + module.FileName;
  const std::string missing =
      "The " + TypeName(aType) + " connection needs the module " + path + " (package " + module.Package + ")";
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    throw QzError(missing + ": " + (reason != nullptr ? reason : "it cannot be loaded"));
  }
  auto create = reinterpret_cast<CreateHandlerEntry>(::dlsym(handle, kCreateHandlerEntryName));
  if (create == nullptr) {
    ::dlclose(handle);
    throw QzError(missing + ": " + path + " is not a handler module (no " + kCreateHandlerEntryName + ")");
  }
  return LoadedModule{aType, handle, create};
}

CreateHandlerEntry EntryFor(qzConnectionType aType) {
  const std::lock_guard guard(gModulesLock);
  if (gModules == nullptr) gModules = std::make_unique<std::vector<LoadedModule>>().release();
  for (const LoadedModule& loaded : *gModules) {
    if (loaded.Type == aType) return loaded.Create;
  }
  gModules->reserve(gModules->size() + 1);
  gModules->push_back(LoadModule(aType));
  return gModules->back().Create;
}

}  // namespace

HandlerModule ModuleOf(qzConnectionType aType) {
  switch (aType) {
    case qzConnectionType::HTTP:
      return {"qzfp-io-http.so", "qzfp-io-http"};
    case qzConnectionType::Spool:
      return {"qzfp-io-spool.so", "qzfp-io-spool"};
    default:
      return {};
  }
}

std::string ModuleDirectory() {
  if (const char* folder = std::getenv("QZFP_IO_MODULE_DIR"); folder != nullptr && *folder != '\0') {
    std::string result = folder;
    if (result.back() != '/') result += '/';
    return result;
  }
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&ModuleDirectory), &info) == 0 || info.dli_fname == nullptr) {
    return "io/";
  }
  return FolderOf(info.dli_fname) + "io/";
}

const char* ModuleAbi() { return "qzfp-io:" QZ_MODULE_ABI_TAG; }

std::unique_ptr<kIOHandler> CreateModuleHandler(qzConnectionType aType, const kConnection* aConnection,
                                                const std::string& aDirectory, const std::string& aFileName) {
  const CreateHandlerEntry create = EntryFor(aType);
  std::string error;
  std::unique_ptr<kIOHandler> handler(create(ModuleAbi(), aConnection, aDirectory, aFileName, error));
  if (!handler) throw QzError(error);
  return handler;
}

void UnloadHandlerModules() {
  const std::lock_guard guard(gModulesLock);
  const std::unique_ptr<std::vector<LoadedModule>> modules(gModules);
  gModules = nullptr;
  if (!modules) return;
  for (const LoadedModule& loaded : *modules) ::dlclose(loaded.Handle);
}

}  // namespace qzio
