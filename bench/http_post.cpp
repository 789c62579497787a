// A small POST to a local lighttpd, through the HTTP handler and, in the same run, with libcurl used
// directly the way a bare program would (one easy handle, connection kept alive). The handler's cost over
// the bare post is the ratio of the two times.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <string>

#include "io/uQZIOHandler.h"
#include "tests/io/HttpServer.h"

namespace {

const std::string kBody = "{\"amount\":12.5,\"items\":3}";

// A static file answers a POST with its content, so the server's own work is small and steady.
std::string TargetUrl() {
  static HttpServer server;
  return server.Url("/ok.txt");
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
BENCHMARK_MAIN();
