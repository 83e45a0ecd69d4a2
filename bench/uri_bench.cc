// What a connection string with many options costs before anything is
// dialled: BuildURI (our reading, the warnings and the driver's parse) of a
// string with N unknown options and one known one (Google Benchmark). The
// fitted complexity should read O(N): the driver never sees the unknown
// options, whose cost to it grows with the square of their number.
//
//   uri_bench [Google Benchmark flags]

#include <benchmark/benchmark.h>

#include <string>

#include "vendrel/coordinator/database/mongo/driver.h"
#include "vendrel/coordinator/database/mongo/driver_log.h"
#include "vendrel/coordinator/database/mongo/uri.h"

namespace {

void BuildWithOptions(benchmark::State& state) {
  std::string host = "mongodb://db.example/?appName=bench";
  for (int64_t i = 0; i < state.range(0); i++) host += "&o" + std::to_string(i) + "=1";
  for (auto _ : state) {
    auto [target, err] = vendrel::mongo::BuildURI(host, "db", "", "");
    if (err) state.SkipWithError(err.Text().c_str());
    benchmark::DoNotOptimize(target);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BuildWithOptions)
    ->RangeMultiplier(3)
    ->Range(1000, 27000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace

int main(int argc, char** argv) {
  vendrel::mongo::InitDriver();
  vendrel::mongo::SilenceDriverLog();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
