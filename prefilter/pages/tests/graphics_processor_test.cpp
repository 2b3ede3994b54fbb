// The page walk and the graphics processor: the order of pages and nodes, what a failing page
// gives up, what the stages are told and when, page trees that lead back to themselves, and the
// walk of every corpus file against qpdf's pages, by producer.

#include "APDFCatalog.h"
#include "APDFIndirectData.h"
#include "APDFXRefTable.h"
#include "AQVException.h"
#include "content_support.h"
#include "engine_support.h"
#include "graphics_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>

namespace {

using namespace graphicstest;
using contenttest::TestFile;
using enginetest::Stream;

APDFAutoType<APDFDocument> HolderOf(TestFile& file) {
    return APDFAutoType<APDFDocument>(&file.Document());
}

// Every node the walk visits, pages and intermediate nodes, by object number.
class NodeRecorder : public APDFProcessor {
public:
    bool VisitNode(const APDFAutoType<APDFPageNode>& node) override {
        APDFReferenceValue reference;
        nodes.push_back(node->GetReference(reference) ? reference.GetNumber() : 0);
        return APDFProcessor::VisitNode(node);
    }
    std::vector<uint64_t> nodes;
};

TEST(PageWalk, KidsFirstInKidsOrderThenTheNode) {
    TestFile file(pdftest::ReadFile(pdftest::CorpusDir() + "/hm-pages-nested.pdf"));
    NodeRecorder walk;
    walk.Process(HolderOf(file));
    // Root 2: [10, 3: [4: [16, 18], 14, 5: []], 12].
    EXPECT_EQ(walk.nodes, (std::vector<uint64_t>{10, 16, 18, 4, 14, 5, 3, 12, 2}));
    EXPECT_FALSE(walk.GetDocument()) << "held only during the walk";
}

TEST(PageWalk, WithoutAStageNothingIsWalked) {
    TestFile file(pdftest::ReadFile(pdftest::CorpusDir() + "/hm-pages3-lf.pdf"));
    RecordingProcessor processor;
    processor.Process(HolderOf(file));
    EXPECT_TRUE(processor.pages.empty());
    EXPECT_FALSE(processor.GetDocument());
}

// Pages whose contents are given; "-" leaves "Contents" out, "[a|b]" makes an array of streams with
// a direct number between them.
std::string PagesFile(const std::vector<std::string>& contents) {
    std::vector<std::pair<int, std::string>> objects = {{1, "<< /Type /Catalog /Pages 2 0 R >>"}};
    std::string kids;
    int next = 3;
    std::vector<std::pair<int, std::string>> pages;
    for (const std::string& content : contents) {
        const int page = next++;
        kids += std::to_string(page) + " 0 R ";
        std::string entry;
        if (content == "-") {
            entry = "";
        } else if (content.front() == '[') {
            const size_t bar = content.find('|');
            const int a = next++, b = next++;
            objects.push_back({a, Stream("", content.substr(1, bar - 1))});
            objects.push_back({b, Stream("", content.substr(bar + 1, content.size() - bar - 2))});
            entry = " /Contents [" + std::to_string(a) + " 0 R 7 " + std::to_string(b) + " 0 R]";
        } else {
            const int c = next++;
            objects.push_back({c, Stream("", content)});
            entry = " /Contents " + std::to_string(c) + " 0 R";
        }
        objects.push_back(
            {page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << >>" + entry + " >>"});
    }
    objects.push_back(
        {2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>"});
    std::sort(objects.begin(), objects.end());
    return pdftest::BuildPdf(objects);
}

TEST(PageWalk, AFailingPageIsGivenUpAndTheNextPagesAreProcessed) {
    // Page 2 has no contents, page 3 fails inside a path (an operand is missing), page 4 has two
    // streams with a direct number between them and begins with text.
    TestFile file(
        PagesFile({"0 0 5 5 re f", "-", "0 0 m 10 10 l 5 l S", "[BT (x) Tj ET 1 1 2 2 re f|3 3 m 4 4 l S]"}));
    RecordingProcessor processor;
    APDFAutoType<CollectingStage> stage = APDFAutoType<CollectingStage>::Create();
    // Like a stage that records where its objects start: it refuses a begin while one is open.
    stage->strict = true;
    processor.stages.push_back(stage.Get());
    ASSERT_TRUE(processor.AddHelper(stage));
    processor.Process(HolderOf(file));

    EXPECT_EQ(processor.pages.size(), 4u) << "every page is tried";
    EXPECT_EQ(stage->pagesEnded, 2) << "only the pages that ran to their end are finished";
    EXPECT_EQ(stage->documentsEnded, 1);
    // The path page 3 began is forgotten, so page 4's objects still reach the stage.
    EXPECT_GE(stage->cancels, 1);
    std::vector<int> pages;
    for (const CollectingStage::Item& item : stage->items)
        pages.push_back(item.page);
    EXPECT_EQ(pages, (std::vector<int>{1, 4, 4, 4}));
    // Both streams of page 4 ran, in order, with the page's one resources object.
    ASSERT_EQ(stage->items.size(), 4u);
    const APDFAutoType<APDFDrawableContent>& first = stage->items[2].object->GetContent();
    const APDFAutoType<APDFDrawableContent>& second = stage->items[3].object->GetContent();
    ASSERT_TRUE(first && second);
    EXPECT_LT(first->GetReference().GetNumber(), second->GetReference().GetNumber());
    EXPECT_EQ(first->GetResources().Get(), second->GetResources().Get());
}

// The objects of the document whose values are in memory.
size_t LoadedObjects(APDFDocument& document) {
    size_t loaded = 0;
    for (APDFXRefTable* section = document.GetXRefTable().Get(); section; section = section->GetPrev().Get())
        for (const auto& [number, item] : section->GetItems())
            loaded += item->PeekIndirect() && item->PeekIndirect()->IsLoaded();
    return loaded;
}

// Forgets each page's objects at its end, as the job's stages do.
class ForgettingStage : public CollectingStage {
public:
    void PageEnded() override {
        CollectingStage::PageEnded();
        kept += items.size();
        items.clear();
        most = std::max(most, LoadedObjects(*document));
    }
    APDFDocument* document = nullptr;
    size_t kept = 0, most = 0;
};

TEST(PageWalk, TheObjectsOfAPageLeaveMemoryAfterItAndTheWalkReadsThemRight) {
    // 400 pages in one "Kids" array, each with a content stream of its own and a shared font.
    constexpr int kPages = 400;
    std::vector<std::string> contents;
    for (int i = 0; i < kPages; ++i)
        contents.push_back("0 0 " + std::to_string(1 + i % 50) + " 5 re f 1 0 0 rg 0 0 m 9 9 l S");
    TestFile file(PagesFile(contents));
    RecordingProcessor processor;
    APDFAutoType<ForgettingStage> stage = APDFAutoType<ForgettingStage>::Create();
    stage->document = &file.Document();
    std::vector<double> widths;
    stage->onItem = [&](const CollectingStage::Item& item) {
        if (item.kind == "path" && item.object->HasFillColor())
            widths.push_back(item.object->GetArea()->GetBounds().size.width);
    };
    processor.stages.push_back(stage.Get());
    ASSERT_TRUE(processor.AddHelper(stage));
    processor.Process(HolderOf(file));

    EXPECT_EQ(processor.pages.size(), size_t(kPages));
    EXPECT_EQ(stage->pagesEnded, kPages);
    EXPECT_EQ(stage->kept, size_t(2 * kPages)) << "a fill and a stroke a page";
    ASSERT_EQ(widths.size(), size_t(kPages));
    for (int i = 0; i < kPages; ++i)
        ASSERT_DOUBLE_EQ(widths[size_t(i)], 1 + i % 50) << "page " << i + 1;
    // A page holds its own objects, the page before's, and those above it in the tree; never the
    // pages walked before.
    EXPECT_LE(stage->most, 8u);
    EXPECT_LE(LoadedObjects(file.Document()), 4u);
}

TEST(PageWalk, AnObjectLeftOpenByAPageIsForgottenBeforeTheNext) {
    // Page 1 ends inside a path; a stage that refuses a second begin still gets page 2's objects.
    const std::string font = "<< /Type /Font /Subtype /Type1 /FirstChar 65 /LastChar 65 /Widths [500] "
                             "/FontDescriptor << /FontBBox [0 0 1000 1000] >> >>";
    TestFile file(pdftest::BuildPdf({
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 /Resources << /Font << /F1 7 0 R >> >> >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>"},
        {4, Stream("", "0 0 m 10 10 l")},
        {5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 6 0 R >>"},
        {6, Stream("", "BT /F1 10 Tf (A) Tj ET 0 0 5 5 re f")},
        {7, font},
    }));
    RecordingProcessor processor;
    APDFAutoType<CollectingStage> stage = APDFAutoType<CollectingStage>::Create();
    stage->strict = true;
    processor.stages.push_back(stage.Get());
    ASSERT_TRUE(processor.AddHelper(stage));
    processor.Process(HolderOf(file));
    EXPECT_EQ(stage->pagesEnded, 2);
    ASSERT_EQ(stage->items.size(), 2u);
    EXPECT_EQ(stage->items[0].kind, "text");
    EXPECT_EQ(stage->items[1].kind, "path");
    EXPECT_EQ(stage->items[1].page, 2);
    EXPECT_GE(stage->cancels, 1);
}

TEST(PageWalk, CommentsAndNullsInsideContainersRead) {
    // Cairo writes comments into page dictionaries, ReportLab into its trailer.
    TestFile file(pdftest::ReadFile(pdftest::CorpusDir() + "/hm-null-comments.pdf"));
    RecordingProcessor processor;
    APDFAutoType<CollectingStage> stage = APDFAutoType<CollectingStage>::Create();
    ASSERT_TRUE(processor.AddHelper(stage));
    processor.Process(HolderOf(file));
    EXPECT_EQ(processor.pages, (std::vector<uint64_t>{3, 5}));
    EXPECT_EQ(stage->items.size(), 4u);
    EXPECT_EQ(stage->pagesEnded, 2);
}

TEST(PageWalk, APageThatRaisesIsSkippedEvenByTheFirstOrLastPage) {
    for (const std::vector<std::string>& contents :
         {std::vector<std::string>{"-", "0 0 1 1 re f"},
          std::vector<std::string>{"0 0 1 1 re f", "BT (x) TJ ET"}}) {
        TestFile file(PagesFile(contents));
        RecordingProcessor processor;
        APDFAutoType<CollectingStage> stage = APDFAutoType<CollectingStage>::Create();
        ASSERT_TRUE(processor.AddHelper(stage));
        EXPECT_NO_THROW(processor.Process(HolderOf(file)));
        EXPECT_EQ(processor.pages.size(), 2u);
        EXPECT_EQ(stage->pagesEnded, 1);
        EXPECT_EQ(stage->items.size(), 1u);
        EXPECT_EQ(stage->documentsEnded, 1);
    }
}

// A stage that writes its calls into a shared log.
class LoggingStage : public CollectingStage {
public:
    LoggingStage(std::string name, std::vector<std::string>& log)
        : CollectingStage(false, true, false), fName(std::move(name)), fLog(log) {}
    void PageEnded() override {
        fLog.push_back(fName + " page " + std::to_string(page) +
                       (GetProcessor() && GetProcessor()->GetDocument() ? " with document" : ""));
        CollectingStage::PageEnded();
    }
    void DocumentEnded() override {
        fLog.push_back(fName + " document");
        CollectingStage::DocumentEnded();
    }

private:
    std::string fName;
    std::vector<std::string>& fLog;
};

TEST(PageWalk, StagesAreCalledInTheOrderTheyWereAdded) {
    TestFile file(PagesFile({"0 0 1 1 re f", "0 0 2 2 re f"}));
    std::vector<std::string> log;
    RecordingProcessor processor;
    APDFAutoType<LoggingStage> first = APDFAutoType<LoggingStage>::Create("first", log);
    APDFAutoType<LoggingStage> second = APDFAutoType<LoggingStage>::Create("second", log);
    processor.stages = {first.Get(), second.Get()};
    ASSERT_TRUE(processor.AddHelper(first));
    ASSERT_TRUE(processor.AddHelper(second));
    // A failing page end on page 1 skips the later stages' page ends for that page only.
    first->failPageEnded = 1;
    processor.Process(HolderOf(file));
    EXPECT_EQ(log,
              (std::vector<std::string>{"first page 1 with document", "first page 2 with document",
                                        "second page 2 with document", "first document", "second document"}));
    EXPECT_EQ(processor.pages.size(), 2u);
    EXPECT_FALSE(processor.GetDocument());
}

TEST(PageWalk, StagesAttachOnceAndOnlyWhenTheirTrackersRegister) {
    RecordingProcessor processor;
    APDFAutoType<CollectingStage> stage = APDFAutoType<CollectingStage>::Create();
    EXPECT_EQ(stage->GetContentBuilder(), nullptr) << "no builder before it is attached";
    EXPECT_FALSE(processor.AddHelper(APDFAutoType<CollectingStage>()));
    ASSERT_TRUE(processor.AddHelper(stage));
    EXPECT_EQ(stage->GetProcessor(), &processor);
    EXPECT_EQ(stage->GetContentBuilder(), processor.GetContentBuilder().Get());
    EXPECT_FALSE(stage->AttachToProcessor(&processor)) << "once only";
    EXPECT_FALSE(processor.AddHelper(stage));

    // A stage whose trackers do not register is not added and hears nothing.
    APDFAutoType<CollectingStage> refused = APDFAutoType<CollectingStage>::Create(false, false, false);
    refused->registerResult = false;
    EXPECT_FALSE(processor.AddHelper(refused));
    EXPECT_EQ(refused->GetProcessor(), &processor) << "it keeps its processor";
    TestFile file(PagesFile({"0 0 1 1 re f"}));
    processor.Process(HolderOf(file));
    EXPECT_EQ(stage->items.size(), 1u);
    EXPECT_EQ(refused->pagesEnded, 0);
    EXPECT_EQ(refused->documentsEnded, 0);
}

TEST(PageWalk, EveryPageStartsFromTheDefaultStateAtPageLevel) {
    // Page 1 leaves a matrix, a saved state, a colour and an open text object behind.
    TestFile file(PagesFile({"1 0 0 1 50 50 cm q 0.5 g 10 10 20 20 re W n BT", "0 0 10 10 re f"}));
    RecordingProcessor processor;
    APDFAutoType<CollectingStage> stage = APDFAutoType<CollectingStage>::Create();
    processor.stages.push_back(stage.Get());
    ASSERT_TRUE(processor.AddHelper(stage));
    processor.Process(HolderOf(file));
    ASSERT_EQ(stage->items.size(), 2u);
    APDFGraphicObject& rect = *stage->items[1].object;
    EXPECT_EQ(stage->items[1].page, 2);
    EXPECT_TRUE(CGAffineTransformIsIdentity(rect.GetMatrix().GetTransform()));
    ASSERT_EQ(rect.GetFillColor().GetCount(), 1u);
    EXPECT_EQ(rect.GetFillColor().GetComponents()[0], 0);
    EXPECT_TRUE(std::isinf(rect.GetClipArea()->GetBounds().size.width));
    EXPECT_EQ(processor.GetContentBuilder()->GetDrawingContext()->GetDepth(), 1u);
}

// The pages poppler renders of a file (it passes over looping kids too; mutool refuses a root
// among its own kids, and qpdf lists no pages of a looping tree).
int PopplerPages(const std::string& path) {
    return static_cast<int>(pdftest::RenderPages(path, pdftest::MakeTempDir("render"), 4).size());
}

TEST(PageWalk, SharedNodesAreWalkedOnceInQpdfsOrder) {
    // A tree whose nodes are reached by several routes: every level's two kids are the same node.
    // Each node is walked once, so the walk visits as many nodes as the file has, not 2^levels.
    const std::string dir = pdftest::MakeTempDir("shared");
    for (int levels : {16, 20}) {
        std::vector<std::pair<int, std::string>> objects = {{1, "<< /Type /Catalog /Pages 2 0 R >>"}};
        for (int k = 0; k < levels; ++k) {
            const std::string kid = std::to_string(k + 1 < levels ? 3 + k : 100);
            objects.push_back({2 + k, "<< /Type /Pages /Kids [" + kid + " 0 R " + kid + " 0 R] /Count " +
                                          std::to_string(1 << (levels - k)) + " >>"});
        }
        objects.push_back({100, "<< /Type /Page /MediaBox [0 0 100 100] /Contents 101 0 R >>"});
        objects.push_back({101, Stream("", "0 0 5 5 re f")});
        TestFile file(pdftest::BuildPdf(objects));
        RecordingProcessor processor;
        APDFAutoType<CollectingStage> stage = APDFAutoType<CollectingStage>::Create();
        ASSERT_TRUE(processor.AddHelper(stage));
        ASSERT_NO_THROW(processor.Process(HolderOf(file)));
        EXPECT_EQ(processor.pages, (std::vector<uint64_t>{100})) << levels << " levels";
        EXPECT_EQ(processor.visits, levels + 1) << "one visit a node";
        EXPECT_FALSE(processor.IsPagesTreeGivenUp());
    }
    // Pages shared between nodes, in the order qpdf lists them (qpdf copies a page reached twice;
    // the copies have the page's content, so they are told apart by it).
    const auto page = [](int number, int content) {
        return std::pair<int, std::string>{number, "<< /Type /Page /MediaBox [0 0 100 100] /Contents " +
                                                       std::to_string(content) + " 0 R >>"};
    };
    const std::vector<std::pair<int, std::string>> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 10 0 R] /Count 6 >>"},
        {3, "<< /Type /Pages /Kids [10 0 R 12 0 R] /Count 2 >>"},
        {4, "<< /Type /Pages /Kids [14 0 R 12 0 R 10 0 R] /Count 3 >>"},
        page(10, 11),
        {11, Stream("", "0 0 1 1 re f")},
        page(12, 13),
        {13, Stream("", "0 0 2 2 re f")},
        page(14, 15),
        {15, Stream("", "0 0 3 3 re f")},
    };
    const std::string path = dir + "/leaves.pdf";
    pdftest::WriteFile(path, pdftest::BuildPdf(objects));
    std::string shown;
    pdftest::Shell("qpdf --show-pages " + path + " 2>/dev/null", &shown);
    std::vector<uint64_t> qpdfOrder;
    std::map<std::string, uint64_t> pageOfContent = {{"11 0 R", 10}, {"13 0 R", 12}, {"15 0 R", 14}};
    for (size_t at = shown.find("content:"); at != std::string::npos; at = shown.find("content:", at + 1)) {
        const size_t line = shown.find_first_not_of(" \n", at + 8);
        const uint64_t number = pageOfContent[shown.substr(line, shown.find('\n', line) - line)];
        if (std::find(qpdfOrder.begin(), qpdfOrder.end(), number) == qpdfOrder.end())
            qpdfOrder.push_back(number);
    }
    EXPECT_EQ(qpdfOrder, (std::vector<uint64_t>{10, 12, 14})) << shown;
    TestFile file(pdftest::ReadFile(path));
    RecordingProcessor processor;
    APDFAutoType<CollectingStage> stage = APDFAutoType<CollectingStage>::Create();
    ASSERT_TRUE(processor.AddHelper(stage));
    ASSERT_NO_THROW(processor.Process(HolderOf(file)));
    EXPECT_EQ(processor.pages, qpdfOrder);
    EXPECT_EQ(stage->pagesEnded, 3);
}

TEST(PageWalk, KidsThatLeadBackToAnAncestorAreNotFollowed) {
    const auto page = [](int number, int parent, int content) {
        return std::pair<int, std::string>{number, "<< /Type /Page /Parent " + std::to_string(parent) +
                                                       " 0 R /MediaBox [0 0 100 100] /Contents " +
                                                       std::to_string(content) + " 0 R >>"};
    };
    const auto content = [](int number, int size) {
        const std::string s = std::to_string(size);
        return std::pair<int, std::string>{number, Stream("", "0 0 " + s + " " + s + " re f")};
    };
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::string>> objects;
        std::vector<uint64_t> pages;
        int rendered = -1; // pages pdftoppm renders, when not one per page walked
    };
    const std::vector<Case> cases = {
        // A node whose kids lead back to the root, between two pages.
        {"grandparent",
         {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
          {2, "<< /Type /Pages /Kids [3 0 R 5 0 R 8 0 R] /Count 3 >>"},
          page(3, 2, 4),
          content(4, 1),
          {5, "<< /Type /Pages /Parent 2 0 R /Kids [6 0 R 2 0 R] /Count 1 >>"},
          page(6, 5, 7),
          content(7, 2),
          page(8, 2, 9),
          content(9, 3)},
         {3, 6, 8}},
        // The root among its own kids.
        {"self",
         {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
          {2, "<< /Type /Pages /Kids [2 0 R 3 0 R 2 0 R] /Count 1 >>"},
          page(3, 2, 4),
          content(4, 1)},
         {3}},
        // The same page twice: viewers print it twice, but it is one page object, walked (and
        // patched) once.
        {"twice",
         {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
          {2, "<< /Type /Pages /Kids [3 0 R 3 0 R 5 0 R] /Count 3 >>"},
          page(3, 2, 4),
          content(4, 1),
          page(5, 2, 6),
          content(6, 2)},
         {3, 5},
         3},
    };
    const std::string dir = pdftest::MakeTempDir("loops");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name + ".pdf";
        pdftest::WriteFile(path, pdftest::BuildPdf(c.objects));
        TestFile file(pdftest::ReadFile(path));
        RecordingProcessor processor;
        APDFAutoType<CollectingStage> stage = APDFAutoType<CollectingStage>::Create();
        ASSERT_TRUE(processor.AddHelper(stage));
        ASSERT_NO_THROW(processor.Process(HolderOf(file)));
        EXPECT_EQ(processor.pages, c.pages);
        EXPECT_EQ(stage->pagesEnded, int(c.pages.size()));
        EXPECT_EQ(stage->documentsEnded, 1) << "the walk ends normally";
        EXPECT_EQ(PopplerPages(path), c.rendered < 0 ? int(c.pages.size()) : c.rendered)
            << "pdftoppm renders";
    }
}

// ---- every corpus file, by producer

std::string ProducerOf(const std::string& name) {
    const std::pair<const char*, const char*> prefixes[] = {
        {"gs-", "ghostscript"},
        {"cairo", "cairo"},
        {"pdftex", "pdfTeX"},
        {"xrefstm-pdftex", "pdfTeX"},
        {"qpdf-", "qpdf"},
        {"xrefstm-qpdf", "qpdf"},
        {"encrypt-qpdf", "qpdf"},
        {"img2pdf", "img2pdf"},
        {"texttopdf", "texttopdf"},
        {"imagetopdf", "imagetopdf"},
        {"hm-", "hand-written"},
        {"xrefstm-handmade", "hand-written"},
        {"encrypt-handmade", "hand-written"},
        {"hybrid-handmade", "hand-written"},
    };
    for (const auto& [prefix, producer] : prefixes)
        if (name.rfind(prefix, 0) == 0)
            return producer;
    return "other";
}

// False when qpdf cannot open the file.
bool QpdfPages(const std::string& path, uint64_t* count, std::vector<uint64_t>& pages) {
    std::string out;
    if (pdftest::Shell("qpdf --show-npages " + pdftest::Quote(path), &out) != 0)
        return false;
    *count = std::strtoull(out.c_str(), nullptr, 10);
    EXPECT_EQ(pdftest::Shell("qpdf --show-pages " + pdftest::Quote(path) + " 2>/dev/null", &out), 0);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("page ", 0) == 0)
            pages.push_back(std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10));
    return true;
}

TEST(PageWalk, EveryPageOfEveryCorpusFileInQpdfsOrder) {
    struct Row {
        int files = 0, walked = 0, notOpened = 0, qpdfRefuses = 0;
        uint64_t qpdfPages = 0, pagesWalked = 0;
    };
    std::map<std::string, Row> table;
    int broken = 0;
    for (const std::string& name : pdftest::CorpusFiles()) {
        SCOPED_TRACE(name);
        const std::string path = pdftest::CorpusDir() + "/" + name;
        TestFile file(pdftest::ReadFile(path));
        RecordingProcessor processor;
        APDFAutoType<CollectingStage> stage = APDFAutoType<CollectingStage>::Create();
        ASSERT_TRUE(processor.AddHelper(stage));
        bool opened = true;
        try {
            processor.Process(HolderOf(file));
        } catch (const std::exception&) {
            opened = false;
        }
        if (name.rfind("broken-", 0) == 0) {
            // Damaged files: whatever the walk reached, it ended.
            ++broken;
            continue;
        }
        Row& row = table[ProducerOf(name)];
        ++row.files;
        if (name.rfind("xrefstm-", 0) == 0) {
            // The reader does not open cross-reference streams: the job passes such files on as
            // they came.
            EXPECT_FALSE(opened);
            ++row.notOpened;
            continue;
        }
        ASSERT_TRUE(opened);
        uint64_t count = 0;
        std::vector<uint64_t> expected;
        if (!QpdfPages(path, &count, expected)) {
            // The hand-made encryption dictionary holds no real keys: qpdf finds no password.
            ++row.qpdfRefuses;
            continue;
        }
        EXPECT_EQ(processor.pages.size(), count);
        EXPECT_EQ(processor.pages, expected);
        EXPECT_EQ(stage->documentsEnded, 1);
        ++row.walked;
        row.qpdfPages += count;
        row.pagesWalked += processor.pages.size();
    }
    std::ostringstream out;
    char line[160];
    std::snprintf(line, sizeof line, "%-13s %5s %7s %11s %13s %11s %13s\n", "producer", "files", "walked",
                  "qpdf pages", "pages walked", "not opened", "qpdf refuses");
    out << line;
    for (const auto& [producer, row] : table) {
        std::snprintf(line, sizeof line, "%-13s %5d %7d %11llu %13llu %11d %13d\n", producer.c_str(),
                      row.files, row.walked, static_cast<unsigned long long>(row.qpdfPages),
                      static_cast<unsigned long long>(row.pagesWalked), row.notOpened, row.qpdfRefuses);
        out << line;
    }
    out << "(" << broken << " damaged files besides, whose walk ends without a crash)\n";
    std::cout << out.str();
    for (const char* producer :
         {"ghostscript", "cairo", "pdfTeX", "qpdf", "img2pdf", "texttopdf", "imagetopdf", "hand-written"}) {
        SCOPED_TRACE(producer);
        EXPECT_GT(table[producer].walked, 0) << out.str();
        EXPECT_EQ(table[producer].qpdfPages, table[producer].pagesWalked);
    }
    EXPECT_EQ(table.count("other"), 0u);
}

} // namespace
