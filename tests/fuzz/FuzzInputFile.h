#pragma once
// The fuzz input as a file of the given name in a folder of this process, for the readers that take a
// path: written anew for every input.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

inline const std::string& WriteFuzzInputFile(const char* aName, const std::uint8_t* aData,
                                             std::size_t aSize) {
  static const std::string file = [aName] {
    char folder[] = "/tmp/qz_fuzz_XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    return std::string(folder) + "/" + aName;
  }();
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(aData), static_cast<std::streamsize>(aSize));
  return file;
}
