// The library handler: a library loaded by name for the handler's life, and procedure look-ups in it.

#include <dlfcn.h>

#include <cerrno>
#include <cstring>

#include "io/uQZIOHandler.h"
#include "platform/QzError.h"

namespace {

constexpr const char* kCreateTitle = "kIOHandler_Dll.Create";
constexpr const char* kDestroyTitle = "kIOHandler_Dll.Destroy";

// The loader says why in words only; the code is the system error those words end with ("No such file
// or directory" is 2), or "Exec format error" (8) for a file that is there but cannot be loaded.
int ErrorCodeOfLoaderText(const std::string& aText) {
  for (int code = 1; code < 134; ++code) {
    const std::string words = std::strerror(code);
    if (aText.size() >= words.size() &&
        aText.compare(aText.size() - words.size(), words.size(), words) == 0) {
      return code;
    }
  }
  return ENOEXEC;
}

void* LoadLibrary(const std::string& aName) {
  // The loader answers the empty name with the host program itself, which is no library of the device.
  if (aName.empty()) {
    throw QzError("Unable to Load Library . " + std::string(std::strerror(ENOENT)) + " [" +
                  std::to_string(ENOENT) + "]");
  }
  void* handle = ::dlopen(aName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    const std::string text = reason != nullptr ? reason : "";
    throw QzError("Unable to Load Library " + aName + ". " + text + " [" +
                  std::to_string(ErrorCodeOfLoaderText(text)) + "]");
  }
  return handle;
}

}  // namespace

void kIOHandler_Dll::LibraryCloser::operator()(void* aHandle) const { ::dlclose(aHandle); }

kIOHandler_Dll::kIOHandler_Dll(const kConnection* aConnection, const std::string& aDirectory,
                               const std::string& aFileName)
    : kIOHandler(aConnection, aDirectory, aFileName) {
  const std::string name = aConnection != nullptr ? aConnection->LibraryName() : std::string();
  WriteLog(let_info, kCreateTitle, "Loading DLL " + name);
  fLibraryHandle.reset(LoadLibrary(name));
  WriteLog(let_info, kCreateTitle, "DLL Loaded successfully");
}

kIOHandler_Dll::~kIOHandler_Dll() {
  if (!fLibraryHandle) return;
  WriteLog(let_info, kDestroyTitle, "Unloading DLL");
  fLibraryHandle.reset();
  WriteLog(let_info, kDestroyTitle, "DLL Unloaded Successfully");
}

void* kIOHandler_Dll::GetAddress(const std::string& aProcName) {
  void* address = ::dlsym(fLibraryHandle.get(), aProcName.c_str());
  if (address == nullptr) throw QzError("Unable to get address for procedure " + aProcName);
  return address;
}

bool kIOHandler_Dll::GetConnected() { return true; }

bool kIOHandler_Dll::Disconnect() { return true; }

void kIOHandler_Dll::ClearBuffers() {}

bool kIOHandler_Dll::Write(const std::string& /*aMessage*/) { return true; }

std::string kIOHandler_Dll::ReadUpTo(const std::vector<std::uint8_t>& /*aChars*/) { return std::string(); }

std::string kIOHandler_Dll::ReadChars(int /*aCharsNum*/) { return std::string(); }

std::string kIOHandler_Dll::ReadAll() { RaiseUnsupported("ReadAll"); }

std::string kIOHandler_Dll::DecodeError(int /*aErrorCode*/) { return std::string(); }

bool kIOHandler_Dll::InputBufferContainsData() { RaiseUnsupported("InputBufferContainsData"); }

void kIOHandler_Dll::SetParameter(const std::string& /*aName*/, const std::string& /*aValue*/) {}
