// A small POST to a local lighttpd, through the HTTP handler and, in the same run, with libcurl used
// directly the way a bare program would (one easy handle, connection kept alive). The handler's cost over
// the bare post is the ratio of the two times. Beside them, a post whose answer is 64 MiB (declared, or
// streamed without a length): what refusing it costs in time, and the growth of the peak memory.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <fstream>
#include <string>

#include "io/uQZIOHandler.h"
#include "tests/io/HttpServer.h"

namespace {

const std::string kBody = "{\"amount\":12.5,\"items\":3}";

HttpServer& Server() {
  static HttpServer server;
  return server;
}

// A static file answers a POST with its content, so the server's own work is small and steady.
std::string TargetUrl() { return Server().Url("/ok.txt"); }

long long PeakMemoryBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  }
  return -1;
}

void BM_Post_AnswerBeyondTheBound(benchmark::State& aState, const char* aPath) {
  TempFolder logs;
  kConnection settings;
  settings.SetURL(Server().Url(aPath));
  settings.SetConnectTimeOut(2000);
  settings.SetReadTimeOut(30000);
  kIOHandler_HTTP handler(&settings, logs.Str(), "QZFP_VELMO_10_bench");
  std::ofstream("/proc/self/clear_refs") << "5";
  const long long before = PeakMemoryBytes();
  for (auto _ : aState) {
    if (handler.Write(kBody)) aState.SkipWithError("a 64 MiB answer was taken");
  }
  aState.counters["peak_growth_MiB"] = static_cast<double>(PeakMemoryBytes() - before) / (1 << 20);
}

void BM_Post_64MiB_Declared(benchmark::State& aState) { BM_Post_AnswerBeyondTheBound(aState, "/big.bin"); }
void BM_Post_64MiB_Streamed(benchmark::State& aState) {
  BM_Post_AnswerBeyondTheBound(aState, "/stream.sh?67108864");
}

void BM_Post_Handler(benchmark::State& aState, bool aWithLog) {
  TempFolder logs;
  kConnection settings;
  settings.SetURL(TargetUrl());
  settings.SetConnectTimeOut(2000);
  settings.SetReadTimeOut(5000);
  kIOHandler_HTTP handler(&settings, aWithLog ? logs.Str() : std::string(), "QZFP_VELMO_10_bench");
  handler.SetContentType("application/json");
  for (auto _ : aState) {
    if (!handler.Write(kBody)) aState.SkipWithError("post failed");
  }
}

std::size_t Discard(char*, std::size_t aSize, std::size_t aCount, void*) { return aSize * aCount; }

void BM_Post_BareCurl(benchmark::State& aState) {
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, TargetUrl().c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  for (auto _ : aState) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, kBody.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(kBody.size()));
    long status = 0;
    if (curl_easy_perform(curl) != CURLE_OK ||
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
      aState.SkipWithError("post failed");
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}

void BM_Post_Handler_NoLog(benchmark::State& aState) { BM_Post_Handler(aState, false); }
void BM_Post_Handler_Logged(benchmark::State& aState) { BM_Post_Handler(aState, true); }

}  // namespace

BENCHMARK(BM_Post_BareCurl)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Post_Handler_NoLog)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Post_Handler_Logged)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Post_64MiB_Declared)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Post_64MiB_Streamed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
