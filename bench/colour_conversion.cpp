// Colour conversions per second into DeviceRGB, the job's default output space, for a DeviceN colour
// (two tints through a sampled tint transform into DeviceCMYK) and an ICC colour (Adobe RGB from
// ghostscript's profiles), each with the transform cache on and off. Changing the colour on every
// conversion keeps any last-colour shortcut out of the figures.

#include "APDFColorSpace.h"
#include "APDFDocument.h"
#include "APDFReferenceData.h"

#include "pdf_file_builder.h"

#include <benchmark/benchmark.h>
#include <coregraphics/CGColorSpace.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace {

// Measures colour conversion through spaces read from a small PDF built in memory. The fixture
// writes the colour space objects, loads them as a document and resolves each space by object
// number; the benchmarks share that one fixture and differ only in source space, component count
// and cache setting. Convert does the timing for all of them.
struct Fixture {
    Fixture() {
        std::ifstream in("/usr/share/color/icc/ghostscript/a98.icc", std::ios::binary);
        const std::string profile((std::istreambuf_iterator<char>(in)), {});
        std::string samples;
        // Two inputs with two samples each and four outputs make 16 bytes, rising from 0 to 15 *
        // 17 = 255; the first grid point holds 0, 17, 34, 51.
        for (int i = 0; i < 2 * 2 * 4; ++i)
            samples.push_back(static_cast<char>(i * 17));
        bytes = pdftest::PdfFile({
            {1, "<< /Type /Catalog /Pages 2 0 R >>"},
            {2, "<< /Type /Pages /Kids [] /Count 0 >>"},
            {3, "[/DeviceN [/Orange /Green] /DeviceCMYK 4 0 R]"},
            {4, pdftest::PdfStream(
                    "/FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1] /Size [2 2] /BitsPerSample 8",
                    samples)},
            {5, "[/ICCBased 6 0 R]"},
            {6, pdftest::PdfStream("/N 3", profile)},
        });
        document = APDFAutoType<APDFDocument>::Create();
        // The proxy gets a bare pointer into bytes, so bytes must be filled first and left
        // unchanged afterwards.
        document->SetData(APDFDataProxy(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        deviceN = Space(3);
        icc = Space(5);
        rgb = APDFDeviceColorSpace::CreateByName("DeviceRGB");
    }
    APDFAutoType<APDFColorSpace> Space(uint64_t number) {
        APDFAutoType<APDFElement> element = document->Resolve(APDFReferenceValue(number, 0));
        // An unresolved object gives an empty space, which Convert reports as a skipped benchmark.
        return element ? APDFColorSpace::Create(element->GetData()) : APDFAutoType<APDFColorSpace>();
    }
    std::string bytes;
    APDFAutoType<APDFDocument> document;
    APDFAutoType<APDFColorSpace> deviceN, icc, rgb;
};

Fixture& Shared() {
    // Built on first use, while a benchmark's arguments are evaluated and so before its timed
    // loop; never deleted.
    static Fixture* fixture = new Fixture;
    return *fixture;
}

void Convert(benchmark::State& state, APDFAutoType<APDFColorSpace> space, uint64_t components, bool cached) {
    if (!space) {
        state.SkipWithError("colour space not made (ghostscript's profiles missing?)");
        return;
    }
    // The cache switch outlives this call, so the value returned here is put back after the loop.
    const bool before = QVCGSetTransformCacheEnabled(cached);
    APDFColorValue result;
    // Room for four components; the count passed in says how many belong to the colour, 2 or 3
    // here.
    double components_[4] = {0.1, 0.2, 0.3, 0.4};
    double sum = 0;
    uint64_t i = 0;
    for (auto _ : state) {
        // Steps through 0, 1/97 up to 96/97 and wraps, so neighbouring conversions always differ
        // while the values stay below 1.
        components_[0] = static_cast<double>(i++ % 97) / 97.0;
        space->Convert(APDFColorValue(components, components_, 1.0), *Shared().rgb, 0, result);
        sum += result.GetComponents()[0];
    }
    benchmark::DoNotOptimize(sum);
    QVCGSetTransformCacheEnabled(before);
    state.counters["conversions/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void DeviceNCached(benchmark::State& state) {
    Convert(state, Shared().deviceN, 2, true);
}
void DeviceNUncached(benchmark::State& state) {
    Convert(state, Shared().deviceN, 2, false);
}
void ICCCached(benchmark::State& state) {
    Convert(state, Shared().icc, 3, true);
}
void ICCUncached(benchmark::State& state) {
    Convert(state, Shared().icc, 3, false);
}

BENCHMARK(DeviceNCached);
BENCHMARK(DeviceNUncached);
BENCHMARK(ICCCached);
BENCHMARK(ICCUncached);

} // namespace
