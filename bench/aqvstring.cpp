// AQVString operations on command names like those the band loop makes per row and band.
#include "host/AQVString.h"

#include <benchmark/benchmark.h>

#include <map>
#include <vector>

namespace {

// Times AQVString construction, copying, comparison, searching and UTF-8 access, one operation per
// benchmark. Strings that are only inputs are built before the timed loop, so their construction
// stays out of the figures; the copy and create benchmarks build theirs inside it on purpose. Each
// result goes through DoNotOptimize so that the compiler cannot drop the work.
const char* const kNames[] = {
    "pdl-raster-cmd-transfer-row", "pdl-raster-cmd-k-row",   "pdl-begin-page", "pdl-end-page",
    "pdl-keep-alive-command",      "pdl-raster-cmd-y-offset"};

void BM_CopyShared(benchmark::State& state) {
    AQVString name(kNames[0]);
    for (auto _ : state) {
        AQVString copy(name);
        benchmark::DoNotOptimize(copy.GetCFString());
    }
}
BENCHMARK(BM_CopyShared);

void BM_CreateFromCString(benchmark::State& state) {
    size_t i = 0;
    for (auto _ : state) {
        // The 6 must match the number of entries in kNames: with fewer entries the index would run
        // past the array.
        AQVString name(kNames[i++ % 6]);
        benchmark::DoNotOptimize(name.GetCFString());
    }
}
BENCHMARK(BM_CreateFromCString);

void BM_CopyThenChange(benchmark::State& state) {
    AQVString name(kNames[0]);
    for (auto _ : state) {
        // A fresh copy each pass keeps the append starting from the same 27 characters instead of
        // an ever longer string.
        AQVString copy(name);
        copy.Append("-2");
        benchmark::DoNotOptimize(copy.GetCFString());
    }
}
BENCHMARK(BM_CopyThenChange);

void BM_CompareEqual(benchmark::State& state) {
    AQVString a(kNames[0]);
    // Built separately from the same characters, not copied from a; equal text offers no early
    // difference to stop at.
    AQVString b(kNames[0], kCFStringEncodingUTF8, AQVString::kMutableCopy);
    for (auto _ : state)
        benchmark::DoNotOptimize(a.Compare(b));
}
BENCHMARK(BM_CompareEqual);

void BM_CompareCaseInsensitive(benchmark::State& state) {
    AQVString a(kNames[0]);
    AQVString b("PDL-RASTER-CMD-TRANSFER-ROW");
    for (auto _ : state)
        benchmark::DoNotOptimize(a.Compare(b, kCFCompareCaseInsensitive));
}
BENCHMARK(BM_CompareCaseInsensitive);

// The lookup a command server does for every named command.
void BM_MapLookup(benchmark::State& state) {
    std::map<AQVString, int> registry;
    for (int i = 0; i < 6; ++i)
        registry[AQVString(kNames[i])] = i;
    // Queries are made ahead, so only the lookup is timed, and each one is present in the map.
    std::vector<AQVString> queries;
    for (int i = 0; i < 6; ++i)
        queries.emplace_back(kNames[i]);
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(registry.find(queries[i++ % 6]));
}
BENCHMARK(BM_MapLookup);

void BM_FindCharacter(benchmark::State& state) {
    AQVString name(kNames[0]);
    // The only 'w' is the last character, index 26.
    for (auto _ : state)
        benchmark::DoNotOptimize(name.Find(UniChar('w')));
}
BENCHMARK(BM_FindCharacter);

void BM_FindString(benchmark::State& state) {
    AQVString name(kNames[0]);
    // The match starts at index 24, after earlier r's at 4, 9, 16 and 22.
    AQVString target("row");
    for (auto _ : state)
        benchmark::DoNotOptimize(name.Find(target));
}
BENCHMARK(BM_FindString);

void BM_FindBackwardsCaseInsensitive(benchmark::State& state) {
    AQVString name(kNames[0]);
    AQVString target("CMD");
    for (auto _ : state)
        benchmark::DoNotOptimize(name.Find(target, 0, false, true));
}
BENCHMARK(BM_FindBackwardsCaseInsensitive);

void BM_GetUTF8String(benchmark::State& state) {
    AQVString name(kNames[0], kCFStringEncodingUTF8, AQVString::kMutableCopy);
    for (auto _ : state)
        benchmark::DoNotOptimize(name.GetUTF8String());
}
BENCHMARK(BM_GetUTF8String);

} // namespace
