// What loading the driver costs a host: the time dlopen of the library takes (its start-up included, the
// page cache warm) and the resident memory it adds, each measured in a fresh child process so that no
// earlier load is reused. Prints the median and the range of the samples: bench_library_load [samples]
// [library path] (default: the library of this build).

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"

namespace {

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

struct Sample {
  double Microseconds = 0;
  long ResidentKiB = 0;
};

Sample LoadInChild(const char* aLibrary) {
  int channel[2];
  qzbench::Check(pipe(channel) == 0, "pipe");
  const pid_t child = fork();
  qzbench::Check(child >= 0, "fork");
  if (child == 0) {
    close(channel[0]);
    Sample sample;
    const long before = ResidentKiB();
    void* library = nullptr;
    sample.Microseconds = qzbench::Microseconds([&] { library = dlopen(aLibrary, RTLD_NOW | RTLD_LOCAL); });
    sample.ResidentKiB = ResidentKiB() - before;
    if (library == nullptr) sample.Microseconds = -1;
    const ssize_t written = write(channel[1], &sample, sizeof sample);
    _exit(written == sizeof sample ? 0 : 1);
  }
  close(channel[1]);
  Sample sample;
  const ssize_t got = read(channel[0], &sample, sizeof sample);
  close(channel[0]);
  waitpid(child, nullptr, 0);
  qzbench::Check(got == sizeof sample && sample.Microseconds >= 0, "load in the child");
  return sample;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
    std::printf(
        "bench_library_load [samples] [library]: dlopen time and resident memory added, in fresh "
        "processes\n");
    return 0;
  }
  const int samples = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const char* library = argc > 2 ? argv[2] : QZ_LIBRARY_PATH;
  // The child's environment: a data root and an application folder of their own.
  const auto folder = qzbench::MakeBenchFolder("bench-load");
  setenv("QZFP_DATA_ROOT", (folder.string() + "/").c_str(), 1);
  setenv("QZFP_APP_DIR", (folder.string() + "/").c_str(), 1);
  try {
    LoadInChild(library);  // the page cache warm
    std::vector<double> times, memory;
    for (int i = 0; i < samples; ++i) {
      const Sample sample = LoadInChild(library);
      times.push_back(sample.Microseconds);
      memory.push_back(static_cast<double>(sample.ResidentKiB));
    }
    const auto [fastest, slowest] = std::minmax_element(times.begin(), times.end());
    std::printf("dlopen of %s: median %.3f ms (%.3f to %.3f) over %d loads (target under 1 ms)\n", library,
                qzbench::Median(times) / 1000, *fastest / 1000, *slowest / 1000, samples);
    std::printf("resident memory added: median %.2f MiB (target under 2 MiB)\n",
                qzbench::Median(memory) / 1024);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_library_load: %s\n", e.what());
    std::filesystem::remove_all(folder);
    return 1;
  }
  std::filesystem::remove_all(folder);
  return 0;
}
