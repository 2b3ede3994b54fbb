// The object dump of the corpus (kind, area and clip of every object) against mutool's trace of the
// same pages: path coordinates, image matrices and glyph origins give the areas by the documented
// rules.

#include "document_support.h"
#include "graphics_support.h"

#include <gtest/gtest.h>

#include <iostream>

namespace {

using namespace graphicstest;

TEST(GraphicsDump, CorpusObjectsAgreeWithMutool) {
    size_t objects = 0, glyphs = 0;
    for (const std::string& name : pdftest::ReadableCorpusFiles()) {
        SCOPED_TRACE(name);
        const std::string path = pdftest::CorpusDir() + "/" + name;
        const std::vector<DumpedObject> engine = DumpWithEngine(path);
        std::string error;
        const std::vector<MutoolPaint> mutool = TraceWithMutool(path, &error);
        ASSERT_TRUE(error.empty()) << error;
        std::string dump;
        for (const DumpedObject& o : engine)
            dump += o.Describe() + "\n";
        EXPECT_EQ(CompareDumps(path, engine, mutool, &glyphs), "") << dump;
        objects += engine.size();
    }
    std::cout << objects << " objects, " << glyphs << " glyph origins compared\n";
    EXPECT_GT(objects, 200u);
    EXPECT_GT(glyphs, 500u);
}

} // namespace
