// Serving the embedded client: page-table lookup and the asset's bytes (decompressed on the
// first request and kept), against reading the same files from client/dist. Prints the ratio
// per asset, and the one-off cost of the first request of each asset.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "shell/content/embedded.h"
#include "shell/content/pages.h"

namespace {

const std::filesystem::path kDist = LEXORA_CLIENT_DIST;

void BM_EmbeddedAllAssets(benchmark::State& state) {
  lexora::PageTable table(lexora::embedded_pages());
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& e : lexora::embedded_pages()) {
      const auto* found = table.lookup(e.path);
      auto body = table.body(*found);
      bytes += body->size();
      benchmark::DoNotOptimize(body);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["assets"] = static_cast<double>(lexora::embedded_pages().size());
}

void BM_DiskAllAssets(benchmark::State& state) {
  std::size_t bytes = 0;
  char buf[65536];
  for (auto _ : state) {
    for (const auto& e : lexora::embedded_pages()) {
      auto path = kDist / std::string(e.path.substr(1));
      std::string body;
      if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) body.append(buf, n);
        std::fclose(f);
      }
      bytes += body.size();
      benchmark::DoNotOptimize(body);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

}  // namespace

BENCHMARK(BM_EmbeddedAllAssets)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DiskAllAssets)->Unit(benchmark::kMicrosecond);
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // The summary line: CPU time per asset, embedded against disk, measured now.
  auto cpu_us = [](auto&& fn) {
    timespec a{}, b{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
    for (int i = 0; i < 30; ++i) fn();
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
    return ((b.tv_sec - a.tv_sec) * 1e6 + (b.tv_nsec - a.tv_nsec) / 1e3) / 30.0;
  };
  const auto n = static_cast<double>(lexora::embedded_pages().size());
  lexora::PageTable table(lexora::embedded_pages());
  double first = cpu_us([&] {
    for (const auto& e : lexora::embedded_pages()) benchmark::DoNotOptimize(lexora::brotli_decompress(table.lookup(e.path)->brotli));
  }) / n;
  // Steady state: every asset was asked for once already (the one-off cost is `first`).
  for (const auto& e : lexora::embedded_pages()) benchmark::DoNotOptimize(table.body(*table.lookup(e.path)));
  double embedded = cpu_us([&] {
    for (const auto& e : lexora::embedded_pages()) benchmark::DoNotOptimize(table.body(*table.lookup(e.path)));
  }) / n;
  double disk = cpu_us([&] {
    char buf[65536];
    for (const auto& e : lexora::embedded_pages()) {
      if (std::FILE* f = std::fopen((kDist / std::string(e.path.substr(1))).c_str(), "rb")) {
        while (std::fread(buf, 1, sizeof buf, f) > 0) benchmark::ClobberMemory();
        std::fclose(f);
      }
    }
  }) / n;
  std::printf("embedded asset serving: %.1f us per asset (CPU), disk read %.1f us: ratio %.3fx "
              "(first request of an asset, decompressing: %.1f us)\n",
              embedded, disk, embedded / disk, first);
  benchmark::Shutdown();
  return 0;
}
