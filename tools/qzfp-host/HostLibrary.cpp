/*
 * Loads the driver library and makes its exports callable from UTF-8 text. Call turns a request
 * into a UTF-16 string made with the library's own SysAllocStringLen, runs the export, then reads
 * and frees the returned strings with SysStringLen and SysFreeString. SetSmacAnswer registers a
 * callback whose fixed answer travels in its user-data pointer. Free functions pick the library
 * file, read its declared version from the raw bytes, and choose a writable state folder.
 */
#include "tools/qzfp-host/HostLibrary.h"

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "platform/Text.h"

namespace qzhost {

namespace {

using Bstr = char16_t*;
using AllocFn = Bstr (*)(const char16_t*, std::uint32_t);
using FreeFn = void (*)(Bstr);
using LenFn = std::uint32_t (*)(Bstr);
using OpenFn = std::int32_t (*)(Bstr, std::int32_t*, Bstr*);
using ProcessFn = std::int32_t (*)(Bstr, Bstr*, Bstr*);
using ConfirmCallback = int (*)(void*, const char*, const char*, unsigned, unsigned);
using SetCallbackFn = void (*)(ConfirmCallback, void*);

// The constructor resolves each of these names, so a library lacking one fails at load;
// IsExportName accepts only these.
constexpr const char* kExports[] = {"OPEN", "PROCESSRECEIPT", "PROCESSZREPORT", "PROCESSXREPORT",
                                    "PROCESSGETSTATUS"};

// 0, 1 and 2 are the values SetSmacAnswer stores; any other value prints as Cancel.
const char* AnswerName(int aAnswer) {
  switch (aAnswer) {
    case 0:
      return "Yes";
    case 1:
      return "No";
    default:
      return "Cancel";
  }
}

// The callback answers what the command line chose; aUserData holds that answer.
int AnswerFromCommandLine(void* aUserData, const char* aTitle, const char* aMessage, unsigned, unsigned) {
  // The answer is the pointer's value itself, not memory it points to, so nothing is allocated or
  // freed.
  int answer = static_cast<int>(reinterpret_cast<std::intptr_t>(aUserData));
  std::printf("SMAC question \"%s\" / \"%s\": answered %s\n", aTitle, aMessage, AnswerName(answer));
  std::fflush(stdout);
  return answer;
}

}  // namespace

HostLibrary::HostLibrary(const std::string& aPath) {
  fHandle = dlopen(aPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (fHandle == nullptr) throw std::runtime_error(dlerror());
  // Resolving everything up front makes a missing export throw here rather than on its first call.
  for (const char* name : kExports) Symbol(name);
  for (const char* name : {"SysAllocStringLen", "SysFreeString", "SysStringLen"}) Symbol(name);
}

HostLibrary::~HostLibrary() {
  if (fHandle != nullptr) dlclose(fHandle);
}

void* HostLibrary::Symbol(const char* aName) {
  // Clears any earlier error so the dlerror after a null dlsym reports this lookup; if it still
  // reports nothing, the message names the export.
  dlerror();
  void* symbol = dlsym(fHandle, aName);
  if (symbol == nullptr) {
    const char* error = dlerror();
    throw std::runtime_error(error != nullptr ? error : std::string("missing export ") + aName);
  }
  return symbol;
}

bool HostLibrary::IsExportName(const std::string& aName) {
  for (const char* name : kExports)
    if (aName == name) return true;
  return false;
}

CallResult HostLibrary::Call(const std::string& aName, const std::string& aRequest) {
  auto alloc = reinterpret_cast<AllocFn>(Symbol("SysAllocStringLen"));
  auto release = reinterpret_cast<FreeFn>(Symbol("SysFreeString"));
  auto length = reinterpret_cast<LenFn>(Symbol("SysStringLen"));
  // Converts a returned string using its stored length, then frees it with the library's
  // allocator; a null string becomes empty.
  auto take = [&](Bstr aText) {
    std::string text =
        aText == nullptr ? std::string() : qztext::Utf16ToUtf8(std::u16string_view(aText, length(aText)));
    release(aText);
    return text;
  };

  std::u16string wide = qztext::Utf8ToUtf16(aRequest);
  // An empty request is passed as null rather than as a zero-length string.
  Bstr request = wide.empty() ? nullptr : alloc(wide.data(), static_cast<std::uint32_t>(wide.size()));
  CallResult result;
  Bstr error = nullptr;
  if (aName == "OPEN") {
    std::int32_t handle = 0;
    // OPEN has another signature: it fills a handle and returns no output text, so fOutput stays
    // empty.
    result.fResult = reinterpret_cast<OpenFn>(Symbol("OPEN"))(request, &handle, &error);
    result.fHandle = handle;
  } else {
    Bstr output = nullptr;
    result.fResult = reinterpret_cast<ProcessFn>(Symbol(aName.c_str()))(request, &output, &error);
    result.fOutput = take(output);
  }
  // Both call shapes can return an error text; the request is released only after the export has
  // returned.
  result.fError = take(error);
  release(request);
  return result;
}

void HostLibrary::SetSmacAnswer(SmacAnswer aAnswer) {
  // Resolved here, not in the constructor, so a library without this export still loads and throws
  // only when an answer is set.
  auto set = reinterpret_cast<SetCallbackFn>(Symbol("QZFP_SetConfirmCallback"));
  switch (aAnswer) {
    case SmacAnswer::Helper:
      set(nullptr, nullptr);
      break;
    case SmacAnswer::Yes:
      set(&AnswerFromCommandLine, reinterpret_cast<void*>(std::intptr_t{0}));
      break;
    case SmacAnswer::No:
      set(&AnswerFromCommandLine, reinterpret_cast<void*>(std::intptr_t{1}));
      break;
    case SmacAnswer::Cancel:
      set(&AnswerFromCommandLine, reinterpret_cast<void*>(std::intptr_t{2}));
      break;
  }
}

std::string DefaultLibraryPath() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  // A bare file name makes dlopen search the usual library paths.
  if (error) return "QZFP_VELMO_10.so";
  std::filesystem::path folder = self.parent_path();
  std::filesystem::path beside = folder / "QZFP_VELMO_10.so";
  if (std::filesystem::exists(beside)) return beside.string();
  std::filesystem::path buildTree = (folder / ".." / ".." / "QZFP_VELMO_10.so").lexically_normal();
  if (std::filesystem::exists(buildTree)) return buildTree.string();
  // The installed location comes from the QZ_INSTALLED_LIBRARY macro.
  return QZ_INSTALLED_LIBRARY;
}

namespace {

// "1.04" before "1.10": compared number by number.
std::vector<int> VersionNumbers(const std::string& aVersion) {
  std::vector<int> numbers;
  int value = 0;
  for (char c : aVersion) {
    if (c == '.') {
      numbers.push_back(value);
      value = 0;
    } else {
      // "1.04" gives {1,4} and "1.10" gives {1,10}; vectors compare element by element, so 10 > 4
      // puts "1.10" higher.
      value = value * 10 + (c - '0');
    }
  }
  numbers.push_back(value);
  return numbers;
}

}  // namespace

std::string LibraryVersion(const std::string& aPath) {
  std::ifstream file(aPath, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::string key = "$VERSION=";
  std::string highest;
  // Searches from at + 1 so every occurrence of the key is examined.
  for (std::size_t at = bytes.find(key); at != std::string::npos; at = bytes.find(key, at + 1)) {
    const std::size_t start = at + key.size();
    const std::size_t end = bytes.find_first_not_of("0123456789.", start);
    // Keeps only a nonempty run of digits and dots ended by a NUL byte, as in "$VERSION=1.10\0";
    // other matches are skipped.
    if (end == start || end == std::string::npos || bytes[end] != '\0') continue;
    const std::string version = bytes.substr(start, end - start);
    // The first valid version is kept, and a later one replaces it only when numerically higher.
    if (highest.empty() || VersionNumbers(version) > VersionNumbers(highest)) highest = version;
  }
  return highest;
}

std::string DefaultAppDirectory() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is ignored and falls through to the home folder.
  if (state != nullptr && state[0] == '/') return std::string(state) + "/qzfp-host/";
  const char* home = std::getenv("HOME");
  std::string homeFolder = home != nullptr ? home : "";
  if (homeFolder.empty()) {
    // Falls back to the password database when HOME is unset or empty.
    const passwd* user = getpwuid(getuid());
    if (user != nullptr && user->pw_dir != nullptr) homeFolder = user->pw_dir;
  }
  if (homeFolder.empty()) return {};
  return (std::filesystem::path(homeFolder) / ".local/state/qzfp-host").string() + "/";
}

}  // namespace qzhost
