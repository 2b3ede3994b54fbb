// Commands per second on one page whose content stream is about 8 MB of paths, colours, text and
// state changes, stored without filters so that the engine scans the file's own bytes in place:
//   Scan      the scanner alone (commands cut out of the bytes with their operands);
//   Builder   the content builder with the state and mode trackers and a tracker at every painting
//             operator, as the pre-filter runs a page;
//   Mutool    mutool trace of the same file, written to /dev/null, one whole process per run.
// Before timing, each side's result is checked: the number of commands, of fills seen by the
// tracker, and of fill_path elements in mutool's trace.

#include "APDFCatalog.h"
#include "APDFContentBuilder.h"
#include "APDFDocument.h"
#include "APDFPageNode.h"
#include "APDFReferenceData.h"

#include "pdf_file_builder.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

namespace {

constexpr int kBlocks = 80000;
// q cm rg re f RG w m l S Q, then BT Tf Td Tj ET every fourth block.
constexpr uint64_t kPathCommands = 11;
constexpr uint64_t kTextCommands = 5;

std::string Content() {
    std::string content;
    char block[256];
    for (int i = 0; i < kBlocks; ++i) {
        std::snprintf(
            block, sizeof block,
            "q 1 0 0 1 %d.5 %d.25 cm 0.%d 0.2 0.1 rg 0 0 10 10 re f 0 0 1 RG 0.5 w 0 0 m 10 %d l S Q\n",
            i % 500, i % 700, i % 10, i % 13);
        content += block;
        if (i % 4 == 0) {
            std::snprintf(block, sizeof block, "BT /F1 12 Tf %d %d Td (Line %d) Tj ET\n", i % 400, i % 600,
                          i);
            content += block;
        }
    }
    return content;
}

// Counts what reaches the painting operators, the way an object tracker of a stage would see them.
class PaintCounter : public APDFObjectTracker {
public:
    bool NeedsTextTracking() override { return true; }
    bool NeedsPathTracking() override { return true; }
    void RegisterCommands() override {
        Register(APDFContentBuilder::kPathMode, "f", &PaintCounter::OnPaint);
        Register(APDFContentBuilder::kPathMode, "S", &PaintCounter::OnPaint);
        Register(APDFContentBuilder::kTextMode, "Tj", &PaintCounter::OnPaint);
    }
    bool OnPaint(const APDFAutoType<APDFCommandData>&) {
        // What a tracker reads at every painting: the state's matrix and colour.
        const APDFDrawingState& state = GetDrawingState();
        sum += state.GetCTM().tx + state.GetFillColor().GetComponents()[0];
        ++paints;
        return true;
    }
    uint64_t paints = 0;
    double sum = 0;
};

struct Fixture {
    Fixture() {
        const std::string content = Content();
        bytes = pdftest::PdfFile({
            {1, "<< /Type /Catalog /Pages 2 0 R >>"},
            {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
            {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                "/Resources << /Font << /F1 5 0 R >> >> >>"},
            {4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"},
            {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
        });
        contentSize = content.size();
        commands = kBlocks * kPathCommands + ((kBlocks + 3) / 4) * kTextCommands;
        fills = kBlocks;
        paints = kBlocks * 2 + (kBlocks + 3) / 4;
        const char* tmp = std::getenv("TMPDIR");
        path = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_content_scan." + std::to_string(getpid()) +
               ".pdf";
        std::ofstream(path, std::ios::binary) << bytes;

        document = APDFAutoType<APDFDocument>::Create();
        document->SetData(APDFDataProxy(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        page = document->GetCatalog()->GetPage(0);
        auto reference = page->GetContents()->AsReference();
        content_ = APDFAutoType<APDFDrawableContent>::Create();
        if (!content_->Init(reference, page->GetResources()))
            error = "content not readable";
        // Without filters the decoded bytes are the file's own: nothing is copied.
        const uint8_t* decoded = CFDataGetBytePtr(content_->GetDecodedData().Get());
        const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
        if (decoded < begin || decoded >= begin + bytes.size())
            error = "the content's bytes were copied";
    }
    ~Fixture() { std::remove(path.c_str()); }

    std::string bytes, path, error;
    size_t contentSize = 0;
    uint64_t commands = 0, fills = 0, paints = 0;
    APDFAutoType<APDFDocument> document;
    APDFAutoType<APDFPage> page;
    APDFAutoType<APDFDrawableContent> content_;
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture;
    return *fixture;
}

void Report(benchmark::State& state, uint64_t commands) {
    state.SetItemsProcessed(int64_t(state.iterations() * commands));
    state.SetBytesProcessed(int64_t(state.iterations() * Shared().contentSize));
    state.counters["commands"] = double(commands);
}

void Scan(benchmark::State& state) {
    Fixture& f = Shared();
    if (!f.error.empty())
        return state.SkipWithError(f.error.c_str());
    const APDFDataProxy bytes(f.content_->GetDecodedData().Get());
    uint64_t count = 0;
    for (auto _ : state) {
        APDFCommandScanner scanner(bytes);
        count = 0;
        while (APDFAutoType<APDFCommandData> command = scanner.NextCommand())
            ++count;
    }
    if (count != f.commands)
        return state.SkipWithError(("scanned " + std::to_string(count) + " commands").c_str());
    Report(state, count);
}

void Builder(benchmark::State& state) {
    Fixture& f = Shared();
    if (!f.error.empty())
        return state.SkipWithError(f.error.c_str());
    auto builder = APDFAutoType<APDFContentBuilder>::Create();
    auto counter = APDFAutoType<PaintCounter>::Create();
    counter->Attach(nullptr, builder.Get());
    uint64_t paints = 0;
    for (auto _ : state) {
        counter->paints = 0;
        builder->Run(f.content_);
        paints = counter->paints;
    }
    benchmark::DoNotOptimize(counter->sum);
    if (paints != f.paints)
        return state.SkipWithError(("builder saw " + std::to_string(paints) + " paintings").c_str());
    Report(state, f.commands);
}

void Mutool(benchmark::State& state) {
    Fixture& f = Shared();
    // The peer must do the work: its trace must hold every fill of the page.
    const std::string count = "mutool trace '" + f.path + "' 2>/dev/null | grep -c '<fill_path'";
    FILE* pipe = popen(count.c_str(), "r");
    unsigned long long fills = 0;
    if (!pipe || std::fscanf(pipe, "%llu", &fills) != 1)
        fills = 0;
    if (pipe)
        pclose(pipe);
    if (fills != f.fills)
        return state.SkipWithError(("mutool traced " + std::to_string(fills) + " fills").c_str());
    const std::string run = "mutool trace '" + f.path + "' >/dev/null 2>&1";
    for (auto _ : state)
        if (std::system(run.c_str()) != 0)
            return state.SkipWithError("mutool trace failed");
    Report(state, f.commands);
}

BENCHMARK(Scan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Builder)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Mutool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
