// The benchmark program's entry point. Runs every benchmark as usual, then
// prints the ratios that the speed targets are stated in: each fast path
// against the plain version it replaces, and the window's sharp scaling against
// plain nearest-neighbour scaling, measured side by side in this run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                time_ns[run.benchmark_name()] = run.GetAdjustedRealTime() *
                    time_unit_ns(run.time_unit);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        static const char *const pairs[][2] = {
            {"BM_render_frame", "BM_render_frame_direct"},
            {"BM_load_texture", "BM_load_texture_linear"},
            {"BM_demo_frame_traced", "BM_demo_frame"},
            {"BM_window_frame", "BM_window_frame_nearest"},
        };
        for (const auto &pair : pairs) {
            auto fast = time_ns.find(pair[0]);
            auto plain = time_ns.find(pair[1]);
            if (fast == time_ns.end() || plain == time_ns.end() || plain->second <= 0)
                continue;
            std::printf("ratio %s / %s = %.3f\n", pair[0], pair[1],
                        fast->second / plain->second);
        }
        std::fflush(stdout);
    }

private:
    static double time_unit_ns(benchmark::TimeUnit unit) {
        switch (unit) {
        case benchmark::kSecond: return 1e9;
        case benchmark::kMillisecond: return 1e6;
        case benchmark::kMicrosecond: return 1e3;
        default: return 1.0;
        }
    }

    std::map<std::string, double> time_ns;
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
