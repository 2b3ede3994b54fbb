// Black extraction on text pages: lines of black words, every third line on a yellow highlight.
//   Analyze/N        the black extraction analyzer on one page of N words (the grid of the page's
//                    black objects), N from 720 (one dense page) up;
//   EveryPair/N      the same page through the walk that compares each coloured object with every
//                    black one, as the documented rule reads;
//   Job/stages       the whole job (load, page walk, analysis, rewrite, write) on a 240-page file of
//                    720 words a page: 0 no stage, 1 black extraction, 2 with the reduced channel;
//   DensePage/N      the whole job on one page of N words;
//   Qpdf             qpdf rewriting the 240-page file, one process per run.
// Before timing, each side's work is checked: the words repainted (the replacement colour's
// operator counted in the output), the registrations of the walks, qpdf's page count.

#include "AColorPatchingAnalyzer.h"
#include "AOptionsProcessorImpl.h"
#include "APDFPreFilterJob.h"
#include "APDFStreamWriter.h"

#include "pdf_file_builder.h"

#include <benchmark/benchmark.h>

#include <corefoundation/CFData.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr int kWordsPerLine = 12;
constexpr int kLinesPerPage = 60;
constexpr int kPages = 240;

std::string BuildPdf(const std::vector<std::string>& contents) {
    std::string widths;
    for (int i = 32; i <= 126; ++i)
        widths += " 500";
    std::map<int, std::string> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 126 /Widths [" +
                widths + " ] /FontDescriptor 4 0 R >>"},
        {4,
         "<< /Type /FontDescriptor /FontName /Helvetica /Flags 32 /FontBBox [0 -200 500 800] /ItalicAngle 0 "
         "/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >>"},
    };
    std::string kids;
    for (size_t i = 0; i < contents.size(); ++i) {
        const int page = 10 + 2 * int(i);
        kids += std::to_string(page) + " 0 R ";
        objects[page] =
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
            ">> /Contents " +
            std::to_string(page + 1) + " 0 R >>";
        objects[page + 1] = "<< /Length " + std::to_string(contents[i].size()) + " >>\nstream\n" +
                            contents[i] + "\nendstream";
    }
    objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>";
    return pdftest::PdfFile(objects);
}

// One page of words in lines; the lines are packed closer as the page holds more of them. Every
// third line lies on a yellow bar. Answers the words on bars through highlighted.
std::string TextPage(int words, int& highlighted) {
    std::string content;
    const int lines = (words + kWordsPerLine - 1) / kWordsPerLine;
    const double pitch = 720.0 / lines;
    char text[160];
    int placed = 0;
    for (int line = 0; line < lines && placed < words; ++line) {
        const double y = 760 - line * pitch;
        const bool bar = line % 3 == 0;
        if (bar) {
            std::snprintf(text, sizeof text, "1 1 0 rg 36 %.3f 540 %.3f re f\n", y - pitch * 0.2,
                          pitch * 0.9);
            content += text;
        }
        // Glyph boxes reach 0.2 of the size below the baseline and 0.8 above: inside the bar, clear
        // of the next line.
        std::snprintf(text, sizeof text, "0 g BT /F1 %.4f Tf\n", pitch * 0.7);
        content += text;
        for (int w = 0; w < kWordsPerLine && placed < words; ++w, ++placed) {
            std::snprintf(text, sizeof text, "1 0 0 1 %d %.3f Tm (w%03d) Tj\n", 40 + w * 45, y,
                          placed % 1000);
            content += text;
            highlighted += bar;
        }
        content += "ET\n";
    }
    return content;
}

struct Files {
    Files() {
        std::vector<std::string> contents;
        for (int i = 0; i < kPages; ++i)
            contents.push_back(TextPage(kWordsPerLine * kLinesPerPage, highlighted));
        book = BuildPdf(contents);
        const char* tmp = std::getenv("TMPDIR");
        path =
            std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_black_extraction." + std::to_string(getpid());
        std::ofstream(path + ".pdf", std::ios::binary) << book;
    }
    ~Files() {
        std::remove((path + ".pdf").c_str());
        std::remove((path + ".out.pdf").c_str());
    }
    std::string book, path;
    int highlighted = 0;
};

Files& Shared() {
    static Files* files = new Files;
    return *files;
}

// The job information of a run over the bytes with the options.
struct Job {
    Job(const std::string& pdf, const char* options) {
        const std::string path = Shared().path + ".job.pdf";
        std::ofstream(path, std::ios::binary) << pdf;
        info.SetOptionsProcessor(std::make_unique<AOptionsProcessorImpl>(options, QV_BENCH_PPD));
        ok = info.ReadInput(path.c_str());
        std::remove(path.c_str());
        info.ReadOptions();
    }
    ACommandLineJobInfo info;
    bool ok = false;
};

size_t Count(const std::vector<uint8_t>& bytes, const std::string& needle) {
    const std::string text(bytes.begin(), bytes.end());
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

const char* const kRed = "1.000000 0.000000 0.000000 rg";

void RunJob(benchmark::State& state, const std::string& pdf, const char* options, size_t expectedRepaints,
            int64_t items) {
    Job job(pdf, options);
    if (!job.ok)
        return state.SkipWithError("the input cannot be read");
    {
        APDFMemoryWriter check;
        APDFPreFilterJob::Compose(job.info, check);
        const size_t repaints = Count(check.GetBytes(), kRed);
        if (repaints != expectedRepaints)
            return state.SkipWithError(
                ("repainted " + std::to_string(repaints) + " words, not " + std::to_string(expectedRepaints))
                    .c_str());
    }
    for (auto _ : state) {
        APDFMemoryWriter output;
        APDFPreFilterJob::Compose(job.info, output);
        benchmark::DoNotOptimize(output.GetBytes().data());
    }
    state.SetItemsProcessed(state.iterations() * items);
    state.SetBytesProcessed(state.iterations() * int64_t(pdf.size()));
}

void JobRun(benchmark::State& state) {
    Files& f = Shared();
    static const char* const options[] = {
        "", "QVSmartBlackExtraction=true QVBlackColorReplacement=FF0000",
        "QVSmartBlackExtraction=true QVReduceKChannel=true QVBlackColorReplacement=FF0000"};
    const int stages = int(state.range(0));
    // The reduced channel keeps words of a few points black; black extraction takes those on bars.
    RunJob(state, f.book, options[stages], stages == 0 ? 0 : size_t(f.highlighted),
           int64_t(kPages) * kWordsPerLine * kLinesPerPage);
    state.counters["pages"] = kPages;
}

void DensePage(benchmark::State& state) {
    int highlighted = 0;
    const std::string pdf = BuildPdf({TextPage(int(state.range(0)), highlighted)});
    RunJob(state, pdf, "QVSmartBlackExtraction=true QVBlackColorReplacement=FF0000", size_t(highlighted),
           state.range(0));
    state.SetComplexityN(state.range(0));
}

// ---- the analyzer alone, on lists as the stage files them

class Lists : public IPDFBlackColorPatchingHelper {
public:
    void RegisterColorInfo(const APDFObjectColorInfo&) override { ++registered; }
    ColorInfoList& GetColorObjects() override { return colored; }
    ColorInfoList& GetBlackObjects() override { return black; }
    ColorInfoList colored, black;
    size_t registered = 0;
};

APDFObjectColorInfo Box(double x, double y, double w, double h, bool black) {
    APDFAutoType<APDFPathObject> path = APDFAutoType<APDFPathObject>::Create();
    path->MoveTo(CGPointMake(x, y));
    path->LineTo(CGPointMake(x + w, y));
    path->LineTo(CGPointMake(x + w, y + h));
    path->LineTo(CGPointMake(x, y + h));
    path->ClosePath();
    const double gray = black ? 0.0 : 0.5;
    path->SetFillColor(APDFColorValue(1, &gray, 1.0));
    path->GetArea(); // as the stage has it when it files the object
    APDFObjectColorInfo info{APDFAutoType<APDFGraphicObject>(path)};
    if (black)
        info.SetFillBlack(true);
    else
        info.SetFillColored(true);
    return info;
}

// The page of TextPage as the stage files it: bars coloured, words black.
Lists PageLists(int words, size_t& highlighted) {
    Lists lists;
    const int lines = (words + kWordsPerLine - 1) / kWordsPerLine;
    const double pitch = 720.0 / lines;
    int placed = 0;
    highlighted = 0;
    for (int line = 0; line < lines && placed < words; ++line) {
        const double y = 760 - line * pitch;
        if (line % 3 == 0)
            lists.colored.push_back(Box(36, y - pitch * 0.2, 540, pitch * 0.9, false));
        for (int w = 0; w < kWordsPerLine && placed < words; ++w, ++placed) {
            lists.black.push_back(Box(40 + w * 45, y - pitch * 0.14, 40, pitch * 0.7, true));
            highlighted += line % 3 == 0;
        }
    }
    return lists;
}

// The documented walk, pair by pair.
void EveryPairWalk(Lists& lists, double accuracy) {
    for (size_t c = 0; c < lists.colored.size(); ++c) {
        const APDFAutoType<APDFArea> area = lists.colored[c].GetObject()->GetArea();
        for (size_t k = 0; k < lists.black.size();) {
            if (lists.black[k].GetObject()->GetArea()->IntersectsArea(area, accuracy)) {
                lists.black[k].ReplaceBlack();
                lists.RegisterColorInfo(lists.black[k]);
                lists.colored.push_back(lists.black[k]);
                lists.black.erase(lists.black.begin() + long(k));
            } else {
                ++k;
            }
        }
    }
}

const AColorPatchingJobInfo& BlackExtractionJob() {
    static ACommandLineJobInfo* info = [] {
        auto* job = new ACommandLineJobInfo;
        job->SetOptionsProcessor(
            std::make_unique<AOptionsProcessorImpl>("QVSmartBlackExtraction=true", QV_BENCH_PPD));
        job->ReadOptions();
        return job;
    }();
    return *info;
}

template <bool kGrid> void Walk(benchmark::State& state) {
    size_t highlighted = 0;
    const Lists page = PageLists(int(state.range(0)), highlighted);
    size_t registered = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Lists lists = page;
        APDFAutoType<AColorPatchingAnalyzer> analyzer =
            ABlackExtractionAnalyzer::Create(&lists, BlackExtractionJob());
        state.ResumeTiming();
        if (kGrid)
            analyzer->Analyze();
        else
            EveryPairWalk(lists, 0.0);
        registered = lists.registered;
    }
    if (registered != highlighted)
        return state.SkipWithError(
            ("registered " + std::to_string(registered) + ", not " + std::to_string(highlighted)).c_str());
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}

void Analyze(benchmark::State& state) {
    Walk<true>(state);
}

void EveryPair(benchmark::State& state) {
    Walk<false>(state);
}

void Qpdf(benchmark::State& state) {
    Files& f = Shared();
    const std::string in = f.path + ".pdf", out = f.path + ".out.pdf";
    const std::string run = "qpdf '" + in + "' '" + out + "' 2>/dev/null";
    // The peer must do the work: its output must hold every page.
    FILE* pipe = popen((run + " && qpdf --show-npages '" + out + "'").c_str(), "r");
    int pages = 0;
    if (!pipe || std::fscanf(pipe, "%d", &pages) != 1)
        pages = 0;
    if (pipe)
        pclose(pipe);
    if (pages != kPages)
        return state.SkipWithError(("qpdf wrote " + std::to_string(pages) + " pages").c_str());
    for (auto _ : state)
        if (std::system(run.c_str()) != 0)
            return state.SkipWithError("qpdf failed");
    state.SetItemsProcessed(state.iterations() * int64_t(kPages) * kWordsPerLine * kLinesPerPage);
    state.SetBytesProcessed(state.iterations() * int64_t(f.book.size()));
}

} // namespace

BENCHMARK(JobRun)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Qpdf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DensePage)->RangeMultiplier(2)->Range(720, 46080)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(Analyze)->RangeMultiplier(2)->Range(720, 46080)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(EveryPair)->RangeMultiplier(2)->Range(720, 11520)->Unit(benchmark::kMillisecond)->Complexity();
