// Typed objects: the base's keyed access, the catalog's root, the page-tree nodes and their
// bounds against trees that loop or never end.

#include "APDFArrayData.h"
#include "APDFCatalog.h"
#include "APDFDictionaryData.h"
#include "APDFNumberData.h"
#include "APDFPageNode.h"
#include "APDFReferenceData.h"
#include "AQVException.h"
#include "streams_support.h"

#include <gtest/gtest.h>

using namespace pdftest;

namespace {

// Init's answer is dropped on purpose: some tests need an object over a value that is no
// dictionary, for which Init answers false.
template <class T> APDFAutoType<T> Make(APDFDocument& document, uint64_t number) {
    APDFAutoType<T> object = APDFAutoType<T>::Create();
    object->Init(APDFAutoType<APDFData>(ObjectValue(document, number)));
    return object;
}

TEST(PDFObject, KeyedAccessAndTypes) {
    TestDocument doc(
        FileOf({{4, "<< /Type /Font /Subtype /Type1 /Bad 5 >>"}, {5, "<< /Type 7 >>"}, {6, "[ 1 ]"}}));
    APDFAutoType<APDFObject> font = Make<APDFObject>(*doc.document, 4);
    EXPECT_EQ(font->GetType(), "Font");
    EXPECT_EQ(font->GetSubtype(), "Type1");
    EXPECT_TRUE(font->HasValue("Type"));
    // A null entry (the file syntax has none inside containers) is there but has no value.
    font->SetValue("N", nullptr);
    EXPECT_FALSE(font->HasValue("N"));
    EXPECT_FALSE(font->GetValue("N"));
    // A missing key throws, while the null entry above gives an empty value, so callers can tell
    // the two apart.
    EXPECT_THROW(font->GetValue("Missing"), AQVNotFoundException);
    // The answer tells whether there was an entry to remove, hence false the second time.
    EXPECT_TRUE(font->RemoveValue("Bad"));
    EXPECT_FALSE(font->RemoveValue("Bad"));
    font->SetValue("Size", APDFAutoType<APDFNumberData>::Create());
    EXPECT_TRUE(font->HasValue("Size"));
    // A "Type" that is there but is no name fails in the same way as a missing one.
    EXPECT_THROW(Make<APDFObject>(*doc.document, 5)->GetType(), AQVNotFoundException);
    // The two getters differ when the entry is missing: GetSubtype answers an empty string, where
    // the plain GetValue throws.
    APDFAutoType<APDFObject> untyped = Make<APDFObject>(*doc.document, 1);
    EXPECT_EQ(untyped->GetSubtype(), "");
    EXPECT_THROW(untyped->GetValue("Subtype"), AQVNotFoundException);
    // An array has no dictionary: reading it is not ready, and the array is still the source.
    APDFAutoType<APDFObject> array = Make<APDFObject>(*doc.document, 6);
    EXPECT_TRUE(array->GetSourceData()->AsArray());
    EXPECT_THROW(array->GetDictionary(), AQVNotReadyException);
    EXPECT_THROW(array->HasValue("Type"), AQVNotReadyException);
    // An object that never saw Init fails like one over an array.
    EXPECT_THROW(APDFAutoType<APDFObject>::Create()->GetType(), AQVNotReadyException);
}

TEST(PDFObject, InitKeepsOrReplacesTheSource) {
    TestDocument doc(FileOf({{4, "<< /A 1 >>"}, {5, "42"}}));
    APDFAutoType<APDFObject> object = APDFAutoType<APDFObject>::Create();
    ASSERT_TRUE(object->Init(ObjectValue(*doc.document, 4)));
    APDFAutoType<APDFDictionaryData> dictionary = object->GetDictionary();
    // An empty holder changes nothing.
    EXPECT_TRUE(object->Init(nullptr));
    EXPECT_EQ(object->GetDictionary(), dictionary);
    // A value that is no dictionary replaces both.
    EXPECT_FALSE(object->Init(ObjectValue(*doc.document, 5)));
    EXPECT_TRUE(object->GetSourceData()->AsNumber());
    EXPECT_THROW(object->GetDictionary(), AQVNotReadyException);
    EXPECT_FALSE(object->Init(nullptr));
}

TEST(PDFObject, TheReferenceOfAKidIsItsSource) {
    TestDocument doc(
        FileOf({{2, "<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>"}, {3, "<< /Type /Page /Parent 2 0 R >>"}}));
    // Make() starts from the value of object 2, while the kid is reached through the "3 0 R" in
    // "Kids"; only the kid therefore has a reference to answer.
    APDFAutoType<APDFPagesTree> tree = Make<APDFPagesTree>(*doc.document, 2);
    APDFReferenceValue reference;
    ASSERT_TRUE(tree->GetKid(0)->GetReference(reference));
    EXPECT_EQ(reference, APDFReferenceValue(3, 0));
    // Made from the value itself, not a reference.
    EXPECT_FALSE(tree->GetReference(reference));
}

// The node operations of a page and of a "Pages" node, as each class answers them.
TEST(PDFPageNode, OperationsOfPagesAndPageNodes) {
    TestDocument doc(FileOf({{2, "<< /Type /Pages /Kids [ 3 0 R 4 0 R ] /Count 2 >>"},
                             {3, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>"},
                             {4, "<< /Type /Page /Parent 2 0 R >>"},
                             {5, StreamObject("q Q")}}));
    APDFAutoType<APDFPagesTree> tree = Make<APDFPagesTree>(*doc.document, 2);
    EXPECT_EQ(tree->GetKidCount(), 2u);
    EXPECT_EQ(tree->GetPageCount(), 2u);
    EXPECT_FALSE(tree->AsPage());
    // An index past the kids throws AQVInternalException, unlike a page index past "Count" on a
    // "Pages" node, which throws AQVBadParameterException.
    EXPECT_THROW(tree->GetKid(2), AQVInternalException);
    APDFAutoType<APDFPageNode> kid = tree->GetKid(0);
    EXPECT_EQ(kid->GetParent(), tree.Get());
    // A kid is made once and kept, so asking again gives the same object.
    EXPECT_EQ(tree->GetKid(0), kid);
    APDFAutoType<APDFPage> page = kid->AsPage();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->GetKidCount(), 0u);
    EXPECT_THROW(page->GetKid(0), AQVInternalException);
    EXPECT_EQ(page->GetPageCount(), 1u);
    // A page acts as a tree of one page: index 0 is the page itself and any kid index is out of
    // range.
    EXPECT_EQ(page->GetPage(0), page);
    EXPECT_THROW(page->GetPage(1), AQVInternalException);
    // The lookup by index and the one by kid must end at the same object, not at two objects for
    // one page.
    EXPECT_EQ(tree->GetPage(1), tree->GetKid(1)->AsPage());
    EXPECT_TRUE(page->GetContents()->AsStream());
    // A page without "Contents" is valid and answers an empty value instead of throwing.
    EXPECT_FALSE(tree->GetKid(1)->AsPage()->GetContents());
    EXPECT_FALSE(tree->GetParent());
}

TEST(PDFPageNode, PagesByIndexTrustCount) {
    // The three pages are objects 3 to 5, so index 1 is "page 4". The index is checked against
    // "Count" first: with a count of 3, index 3 is "bad", and with -1 even index 0 is. With a
    // count of 5, index 4 passes that check but the kids run out, which gives "empty".
    const struct {
        const char* count;
        uint64_t index;
        const char* outcome; // "page N", "bad", "empty"
    } cases[] = {
        {"3", 2, "page 5"}, {"3", 0, "page 3"}, {"3", 3, "bad"},
        {"-1", 0, "bad"},   {"5", 4, "empty"},  {"5", 1, "page 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.count) + " " + std::to_string(c.index));
        TestDocument doc(
            FileOf({{2, std::string("<< /Type /Pages /Kids [ 3 0 R 4 0 R 5 0 R ] /Count ") + c.count + " >>"},
                    {3, "<< /Type /Page >>"},
                    {4, "<< /Type /Page >>"},
                    {5, "<< /Type /Page >>"}}));
        APDFAutoType<APDFPagesTree> tree = Make<APDFPagesTree>(*doc.document, 2);
        // Held as a string because comparing the const char* with a literal would compare
        // addresses.
        const std::string outcome = c.outcome;
        if (outcome == "bad") {
            EXPECT_THROW(tree->GetPage(c.index), AQVBadParameterException);
        } else if (outcome == "empty") {
            EXPECT_FALSE(tree->GetPage(c.index));
        } else {
            APDFReferenceValue reference;
            ASSERT_TRUE(tree->GetPage(c.index)->GetReference(reference));
            EXPECT_EQ("page " + std::to_string(reference.GetNumber()), outcome);
        }
    }
}

TEST(PDFPageNode, MalformedKidsAndCountsFail) {
    // The faults in order: a kid without "Type", with a string for it, with an unknown type, and a
    // kid that is a number; a reference to an object that is not there; "Kids" that lead to a
    // dictionary, and no "Kids"; a "Count" that is a name. All must end in the same code.
    const struct {
        const char* tree;
        const char* kid;
        int32_t code;
    } cases[] = {
        {"<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>", "<< /Parent 2 0 R >>", AQVNotFoundException::kCode},
        {"<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>", "<< /Type (Page) >>", AQVNotFoundException::kCode},
        {"<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>", "<< /Type /Template >>", AQVNotFoundException::kCode},
        {"<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>", "17", AQVNotFoundException::kCode},
        {"<< /Type /Pages /Kids [ 9 0 R ] /Count 1 >>", "<< /Type /Page >>", AQVNotFoundException::kCode},
        {"<< /Type /Pages /Kids 3 0 R /Count 1 >>", "<< /Type /Page >>", AQVNotFoundException::kCode},
        {"<< /Type /Pages /Count 1 >>", "<< /Type /Page >>", AQVNotFoundException::kCode},
        {"<< /Type /Pages /Kids [ 3 0 R ] /Count /One >>", "<< /Type /Page >>", AQVNotFoundException::kCode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tree) + " " + c.kid);
        TestDocument doc(FileOf({{2, c.tree}, {3, c.kid}}));
        APDFAutoType<APDFPagesTree> tree = Make<APDFPagesTree>(*doc.document, 2);
        try {
            // Asks for a page rather than a kid because this needs both "Count" and "Kids", so one
            // call covers every row.
            tree->GetPage(0);
            ADD_FAILURE() << "no failure";
        } catch (const AQVException& e) {
            EXPECT_EQ(e.GetCode(), c.code);
        }
    }
}

TEST(PDFCatalog, TheRootPagesNode) {
    {
        TestDocument doc(
            FileOf({{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [ ] /Count 0 >>"}}));
        APDFAutoType<APDFCatalog> catalog = doc.document->GetCatalog();
        ASSERT_TRUE(catalog);
        ASSERT_TRUE(catalog->GetPagesTree());
        // Both handles live until the comparison is over, so equal pointers mean one kept object
        // and not a reused address.
        EXPECT_EQ(catalog->GetPagesTree(), catalog->GetPagesTree());
        EXPECT_EQ(catalog->GetPageCount(), 0u);
        EXPECT_THROW(catalog->GetPage(0), AQVBadParameterException);
    }
    {
        // A "Pages" entry that leads to a single page gives an empty tree without an exception;
        // only the page count, which needs the tree, throws.
        TestDocument doc(FileOf({{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Page >>"}}));
        APDFAutoType<APDFCatalog> catalog = doc.document->GetCatalog();
        EXPECT_FALSE(catalog->GetPagesTree());
        EXPECT_THROW(catalog->GetPageCount(), AQVNotFoundException);
    }
    // Here GetPagesTree itself throws: the entry is missing, is a number, or is a dictionary
    // without "Type".
    for (const char* root : {"<< /Type /Catalog >>", "<< /Type /Catalog /Pages 5 >>",
                             "<< /Type /Catalog /Pages << /Kids [ ] >> >>"}) {
        TestDocument doc(FileOf({{1, root}}));
        EXPECT_THROW(doc.document->GetCatalog()->GetPagesTree(), AQVNotFoundException) << root;
    }
    // Names are case-sensitive, so "catalog" is not the type looked for and there is no catalog at
    // all.
    TestDocument other(FileOf({{1, "<< /Type /catalog /Pages 2 0 R >>"}}));
    EXPECT_FALSE(other.document->GetCatalog());
}

// Trees that lead back into themselves, nest too deep or branch without end fail like any malformed
// kid instead of recursing until the stack runs out.
TEST(PDFPageNode, LoopingAndEndlessTreesFailCleanly) {
    {
        TestDocument doc(FileOf({{2, "<< /Type /Pages /Kids [ 2 0 R ] /Count 1 >>"}}));
        APDFAutoType<APDFPagesTree> tree = Make<APDFPagesTree>(*doc.document, 2);
        EXPECT_THROW(tree->GetKid(0), AQVNotFoundException);
        EXPECT_THROW(tree->GetPage(0), AQVNotFoundException);
    }
    {
        // The page comes before the kid that leads back to the root, so index 0 still works; the
        // failure appears only when the search for index 1 enters node 3 and meets node 2 again.
        TestDocument doc(FileOf({{2, "<< /Type /Pages /Kids [ 4 0 R 3 0 R ] /Count 2 >>"},
                                 {3, "<< /Type /Pages /Kids [ 2 0 R ] /Count 1 >>"},
                                 {4, "<< /Type /Page >>"}}));
        APDFAutoType<APDFPagesTree> tree = Make<APDFPagesTree>(*doc.document, 2);
        EXPECT_TRUE(tree->GetPage(0));
        EXPECT_THROW(tree->GetPage(1), AQVNotFoundException);
    }
    // A chain of nested nodes: just within and just past the depth bound.
    for (const uint32_t depth : {APDFPageNode::kMaxDepth, APDFPageNode::kMaxDepth + 1}) {
        SCOPED_TRACE(depth);
        std::vector<std::pair<int, std::string>> objects;
        // Makes nodes 2 to depth + 1, each with the next number as its only kid, and the page as
        // object depth + 2. A depth of 3 gives 2, 3, 4 and page 5, which lies 3 links below the
        // root; a page exactly kMaxDepth links down must still be found.
        for (uint32_t level = 0; level < depth; ++level)
            objects.push_back({int(2 + level), "<< /Type /Pages /Kids [ " + std::to_string(3 + level) +
                                                   " 0 R ] /Count 1 >>"});
        objects.push_back({int(2 + depth), "<< /Type /Page >>"});
        TestDocument doc(FileOf(objects));
        APDFAutoType<APDFPagesTree> tree = Make<APDFPagesTree>(*doc.document, 2);
        if (depth <= APDFPageNode::kMaxDepth) {
            EXPECT_TRUE(tree->GetPage(0));
        } else {
            EXPECT_THROW(tree->GetPage(0), AQVNotFoundException);
        }
    }
}

// Every node listed twice, level under level: the walk would meet 2^40 pages.
TEST(PDFPageNode, ATreeThatBranchesWithoutEndStopsAtTheNodeBound) {
    // Only 41 objects are needed: each node refers twice to the next one, so the paths double at
    // every level. No node is its own ancestor, so this is not a loop.
    std::vector<std::pair<int, std::string>> objects;
    const int levels = 40;
    for (int level = 0; level < levels; ++level) {
        const std::string next = std::to_string(3 + level) + " 0 R";
        // The count of 1 is far too low, but the walk below goes by the kids and does not use it.
        objects.push_back({2 + level, "<< /Type /Pages /Kids [ " + next + " " + next + " ] /Count 1 >>"});
    }
    objects.push_back({2 + levels, "<< /Type /Page >>"});
    TestDocument doc(FileOf(objects));
    APDFAutoType<APDFPagesTree> tree = Make<APDFPagesTree>(*doc.document, 2);
    // Lives outside the lambda, so the number of pages met is still there after the exception has
    // ended the walk.
    uint64_t pages = 0;
    std::function<void(APDFPageNode&)> walk = [&](APDFPageNode& node) {
        for (uint64_t i = 0; i < node.GetKidCount(); ++i)
            walk(*node.GetKid(i));
        pages += node.AsPage() ? 1 : 0;
    };
    EXPECT_THROW(walk(*tree), AQVNotFoundException);
    EXPECT_LE(pages, APDFPageNode::kMaxNodes);
    // Shows that the walk got well into the tree: a failure on depth would come on the first way
    // down, before any page was counted.
    EXPECT_GT(pages, 1000u);
}

} // namespace
