#pragma once
// The one entry point of a handler module, made for one handler class. Nothing is thrown across the
// module's edge at creation: a failure comes back as null with its text.

#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "io/IOHandlerModules.h"

namespace qzio {

template <typename THandler>
kIOHandler* CreateModuleHandlerOf(const char* aAbi, const kConnection* aConnection,
                                  const std::string& aDirectory, const std::string& aFileName,
                                  std::string& aError) noexcept {
  try {
    if (aAbi == nullptr || std::strcmp(aAbi, ModuleAbi()) != 0) {
      aError = std::string("The handler module is of another version (") + ModuleAbi() +
               ") than the driver (" + (aAbi != nullptr ? aAbi : "?") + ")";
      return nullptr;
    }
    return std::make_unique<THandler>(aConnection, aDirectory, aFileName).release();
  } catch (const std::exception& e) {
    aError = e.what();
  } catch (...) {
    aError = "The handler module failed to make its handler";
  }
  return nullptr;
}

}  // namespace qzio
