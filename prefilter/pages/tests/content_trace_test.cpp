// The engine's view of every painting operator (CTM, fill and stroke colour spaces and colours) on
// the corpus, compared with mutool trace of the same pages.

#include "content_support.h"

#include <gtest/gtest.h>

namespace {

using namespace contenttest;

TEST(ContentTrace, CorpusPaintingsAgreeWithMutool) {
    size_t traced = 0;
    for (const std::string& name : pdftest::ReadableCorpusFiles()) {
        SCOPED_TRACE(name);
        const std::string path = pdftest::CorpusDir() + "/" + name;
        std::string printed;
        const std::vector<TracePaint> engine = JoinText(TraceWithEngine(pdftest::ReadFile(path), &printed));
        std::string error;
        const std::vector<TracePaint> mutool = JoinText(TraceWithMutool(path, &error));
        ASSERT_TRUE(error.empty()) << error;
        EXPECT_EQ(CompareTraces(engine, mutool), "") << printed;
        traced += engine.size();
    }
    // The corpus paints: an empty trace on both sides would prove nothing.
    EXPECT_GT(traced, 100u);
}

TEST(ContentTrace, NestedFormsAndFormCyclesAgreeWithMutool) {
    for (const char* name :
         {"hm-content-forms.pdf", "hm-content-cycle.pdf", "gs-forms.pdf", "cairo-groups.pdf"}) {
        SCOPED_TRACE(name);
        const std::string path = pdftest::CorpusDir() + "/" + name;
        std::string printed;
        const std::vector<TracePaint> engine = TraceWithEngine(pdftest::ReadFile(path), &printed);
        std::string error;
        const std::vector<TracePaint> mutool = TraceWithMutool(path, &error);
        ASSERT_TRUE(error.empty()) << error;
        ASSERT_GE(engine.size(), 4u) << printed;
        EXPECT_EQ(CompareTraces(JoinText(engine), JoinText(mutool)), "") << printed;
    }
}

} // namespace
