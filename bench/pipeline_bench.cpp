// Throughput of the edge map on the CPU build (the stand-in path and the fast
// path edgeMapCpu), in megapixels per second, at
// 512², 2048² and 4096², on one core and on all cores, beside the floor: a
// pass that reads 4 bytes and writes 4 bytes a pixel. After the runs a table
// gives each figure's ratio to the floor with the same thread count, and to
// the stand-in.
//
//   edgescan_pipeline_bench [--benchmark_filter=...] [google benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cpu/edge_map_cpu.h"
#include "cpu/worker_pool.h"
#include "pipeline/edge_pipeline.h"
#include "standin/standin_runtime.h"

namespace {

using EdgeEntry = EdgePipelineStatus (*)(const float*, float, float*, uint32_t, uint32_t);

struct EdgePath {
  const char* name;
  EdgeEntry entry;
};

const EdgePath kPaths[] = {
    {"standin", edgePipelineMexCuda},
    {"fast", edgeMapCpu},
};

const int kSides[] = {512, 2048, 4096};

unsigned int allCores() { return std::max(1u, std::thread::hardware_concurrency()); }

std::vector<float> benchImage(int side) {
  std::vector<float> image(static_cast<size_t>(side) * side);
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> noise(-8.0f, 8.0f);
  for (int c = 0; c < side; ++c)
    for (int r = 0; r < side; ++r) {
      const bool bright = ((r / 37) + (c / 53)) % 2 == 0;  // blocks with edges, plus noise
      image[static_cast<size_t>(c) * side + r] = (bright ? 180.0f : 60.0f) + noise(rng);
    }
  return image;
}

void setPixelRate(benchmark::State& state, size_t pixels) {
  state.counters["Mpx/s"] = benchmark::Counter(
      static_cast<double>(pixels) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

void runEdgeMap(benchmark::State& state, EdgeEntry entry, int side, unsigned int threads) {
  edgeSetWorkerCount(threads);
  const std::vector<float> image = benchImage(side);
  std::vector<float> out(image.size());
  for (auto _ : state) {
    const EdgePipelineStatus status = entry(image.data(), 0.2f, out.data(), side, side);
    if (!edgePipelineOk(status)) {
      state.SkipWithError("the edge map failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  setPixelRate(state, image.size());
  edgeSetWorkerCount(0);
}

// Reads 4 bytes and writes 4 bytes a pixel, split over `threads` threads.
void runFloor(benchmark::State& state, int side, unsigned int threads) {
  const std::vector<float> image = benchImage(side);
  std::vector<float> out(image.size());
  const size_t chunk = (image.size() + threads - 1) / threads;
  auto pass = [&](size_t begin) {
    const size_t end = std::min(image.size(), begin + chunk);
    for (size_t i = begin; i < end; ++i) out[i] = image[i] + 1.0f;
  };
  for (auto _ : state) {
    std::vector<std::thread> workers;
    for (unsigned int t = 1; t < threads; ++t) workers.emplace_back(pass, t * chunk);
    pass(0);
    for (std::thread& w : workers) w.join();
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  setPixelRate(state, image.size());
}

std::string caseName(const char* what, int side, unsigned int threads) {
  return std::string(what) + "/" + std::to_string(side) + "/threads:" + std::to_string(threads);
}

// Keeps each run's Mpx/s so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> rates;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("Mpx/s");
      if (it != run.counters.end() && !run.error_occurred) rates[run.benchmark_name()] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const unsigned int threadCounts[] = {1, allCores()};
  for (int side : kSides)
    for (unsigned int threads : threadCounts) {
      benchmark::RegisterBenchmark(caseName("floor", side, threads).c_str(), runFloor, side,
                                   threads)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      for (const EdgePath& path : kPaths) {
        benchmark::RegisterBenchmark(caseName(path.name, side, threads).c_str(), runEdgeMap,
                                     path.entry, side, threads)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
    }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nfast path instruction set: %s\n", edgeMapCpuTargetName());
  std::printf("\n%-10s %6s %8s %12s %12s %10s %12s\n", "path", "side", "threads", "Mpx/s",
              "floor Mpx/s", "of floor", "x standin");
  for (int side : kSides)
    for (unsigned int threads : threadCounts)
      for (const EdgePath& path : kPaths) {
        const auto rate = reporter.rates.find(caseName(path.name, side, threads) + "/real_time");
        const auto floor = reporter.rates.find(caseName("floor", side, threads) + "/real_time");
        if (rate == reporter.rates.end() || floor == reporter.rates.end()) continue;
        const auto standin =
            reporter.rates.find(caseName(kPaths[0].name, side, threads) + "/real_time");
        char speedup[32] = "-";  // the stand-in was not run
        if (standin != reporter.rates.end()) {
          std::snprintf(speedup, sizeof speedup, "%.1fx", rate->second / standin->second);
        }
        std::printf("%-10s %6d %8u %12.1f %12.1f %9.1f%% %12s\n", path.name, side, threads,
                    rate->second, floor->second, 100.0 * rate->second / floor->second, speedup);
      }
  benchmark::Shutdown();
  return 0;
}
