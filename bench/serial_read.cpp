// The serial handler's polling reads on a pseudo-terminal pair (socat):
// - a ReadUpTo on a silent line for 10 s, reported as the share of a core it used (cpu_percent);
// - 64 KiB sent by the peer with a terminator at its end, read through ReadUpTo, next to a bare termios
//   loop that reads them the way the handler polls (a poll and a one-byte read per byte) in the same run.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "io/uQZIOHandler.h"
#include "tests/io/SerialLine.h"

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;

SerialLine& Line() {
  static SerialLine line;
  return line;
}

// COM7 on the line, which starts with the first benchmark that asks.
kConnection PortSettings(int aReadTimeout) {
  Line();
  kConnection settings;
  settings.SetSerialPort("COM7");
  settings.SetSpeed(115200);
  settings.SetDataBits(8);
  settings.SetStopBits(1);
  settings.SetReadTimeOut(aReadTimeout);
  return settings;
}

std::string Block() {
  std::string block(kBlockSize, 'x');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('A' + i % 26);
  block.back() = '\n';
  return block;
}

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void BM_ReadUpTo_SilentLine_10s(benchmark::State& aState) {
  const kConnection settings = PortSettings(10000);
  kIOHandler_Serial handler(&settings, "", "");
  handler.Connect();
  double cpu = 0;
  double real = 0;
  for (auto _ : aState) {
    const double cpuStart = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    if (!handler.ReadUpTo({'\n'}).empty()) aState.SkipWithError("the line was not silent");
    real += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += ProcessCpuSeconds() - cpuStart;
  }
  aState.counters["cpu_percent"] = 100.0 * cpu / real;
}

// The peer sends one block on its own thread while the reader takes it.
template <typename Reader>
void ReadBlocks(benchmark::State& aState, Reader&& aRead) {
  const std::string block = Block();
  for (auto _ : aState) {
    std::thread peer([&block] { Line().Send(block); });
    if (aRead() != kBlockSize) aState.SkipWithError("short read");
    peer.join();
  }
  aState.SetBytesProcessed(static_cast<std::int64_t>(aState.iterations() * kBlockSize));
}

void BM_ReadUpTo_64KiB(benchmark::State& aState) {
  const kConnection settings = PortSettings(5000);
  kIOHandler_Serial handler(&settings, "", "");
  handler.Connect();
  ReadBlocks(aState, [&handler] { return handler.ReadUpTo({'\n'}).size(); });
}

void BM_BareTermiosLoop_64KiB(benchmark::State& aState) {
  const int port = open(Line().DeviceEnd().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios state{};
  tcgetattr(port, &state);
  cfmakeraw(&state);
  cfsetspeed(&state, B115200);
  tcsetattr(port, TCSANOW, &state);
  ReadBlocks(aState, [port] {
    std::string received;
    char byte = 0;
    for (;;) {
      pollfd entry{port, POLLIN, 0};
      if (poll(&entry, 1, 100) <= 0) break;
      if (read(port, &byte, 1) != 1) continue;
      received += byte;
      if (byte == '\n') break;
    }
    return received.size();
  });
  close(port);
}

}  // namespace

BENCHMARK(BM_ReadUpTo_SilentLine_10s)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareTermiosLoop_64KiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadUpTo_64KiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareTermiosLoop_64KiB)
    ->Name("BM_BareTermiosLoop_64KiB_again")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();
