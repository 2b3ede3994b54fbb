// Resources: the four categories, lookup that falls back per category to the parent resources,
// and the resources of page-tree nodes linked up the tree.

#include "APDFCatalog.h"
#include "APDFDictionaryData.h"
#include "APDFPageNode.h"
#include "APDFResource.h"
#include "APDFString.h"
#include "AQVException.h"
#include "streams_support.h"

#include <gtest/gtest.h>

using namespace pdftest;

namespace {

// Each call makes a new resource, even for a number used before, so what one resource has kept
// from earlier lookups is not seen by another. A failed Init is reported but the resource is still
// returned.
APDFAutoType<APDFResource> ResourceOf(APDFDocument& document, uint64_t number) {
    APDFAutoType<APDFResource> resource = APDFAutoType<APDFResource>::Create();
    EXPECT_TRUE(resource->Init(ObjectValue(document, number)));
    return resource;
}

// The written form of what a lookup found, or "-" for nothing.
std::string Found(const APDFAutoType<APDFData>& value) {
    // A reference is written as it stands, such as "10 0 R", so the tests can tell entries apart
    // without the objects they point to being listed.
    return value ? Written(value) : "-";
}

TEST(PDFResource, CategoriesFallBackToTheParentOnlyWhenMissing) {
    TestDocument doc(FileOf({
        {4, "<< /Font << /F1 10 0 R >> /XObject [ /NotADictionary ] /ColorSpace 6 0 R >>"},
        {5, "<< /Font << /F1 11 0 R /F2 12 0 R >> /XObject << /Im1 13 0 R >> /ExtGState << /G1 14 0 R >> >>"},
        {6, "<< /CS1 [ /ICCBased 15 0 R ] >>"},
    }));
    APDFAutoType<APDFResource> page = ResourceOf(*doc.document, 4);
    APDFAutoType<APDFResource> parent = ResourceOf(*doc.document, 5);
    page->SetParent(parent.Get());
    // Has to come before the first lookup, since categories are fixed from then on.
    page->SetValue("ExtGState", nullptr);
    EXPECT_EQ(page->GetParent(), parent.Get());
    // The lookups run while this table is built, in the order of its rows, and their results are
    // kept as text for the loop below.
    const struct {
        const char* what;
        std::string found;
        const char* expected;
    } cases[] = {
        {"own font", Found(page->FindFont("F1")), "10 0 R"},
        // The page has a "Font" category, so the parent's F2 is not seen.
        {"font only above", Found(page->FindFont("F2")), "-"},
        {"array category counts as absent", Found(page->FindXObject("Im1")), "13 0 R"},
        {"null category counts as absent", Found(page->FindExtGState("G1")), "14 0 R"},
        {"category through a reference", Found(page->FindColorSpace("CS1")), "[\n/ICCBased\n15 0 R\n]"},
        {"no category anywhere", Found(parent->FindColorSpace("CS1")), "-"},
        {"missing name", Found(parent->FindXObject("Im2")), "-"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.found, c.expected) << c.what;
    // The referenced category is resolved once and then kept.
    EXPECT_EQ(page->GetColorSpaces(), ObjectValue(*doc.document, 6)->AsDictionary());
    // These accessors answer the resource's own category only: the parent has both an "XObject"
    // and an "ExtGState" dictionary, yet neither is answered here.
    EXPECT_FALSE(page->GetXObjects());
    EXPECT_FALSE(page->GetExtGStates());
}

TEST(PDFResource, CategoriesAreFixedAfterTheFirstLookup) {
    TestDocument doc(FileOf({{4, "<< /Font << /F1 10 0 R >> >>"}}));
    APDFAutoType<APDFResource> resource = ResourceOf(*doc.document, 4);
    // A lookup that finds nothing settles the category too: from here on this resource treats
    // "XObject" as absent.
    EXPECT_FALSE(resource->FindXObject("Im1"));
    APDFAutoType<APDFDictionaryData> added = APDFAutoType<APDFDictionaryData>::Create();
    // The name's content does not matter; only whether the key is found is tested.
    added->SetValue("Im1", APDFAutoType<APDFNameData>::Create());
    resource->SetValue("XObject", added);
    EXPECT_FALSE(resource->FindXObject("Im1"));
    // Shows that the new entry did reach the document's dictionary: a second resource over the
    // same object finds it, so the earlier miss came from what the first one had kept.
    APDFAutoType<APDFResource> fresh = ResourceOf(*doc.document, 4);
    EXPECT_TRUE(fresh->FindXObject("Im1"));
}

TEST(PDFResource, EnumerationListsOwnEntriesInKeyOrder) {
    // The keys are written as b, B, a to differ from the expected order, which goes by character
    // code and puts capitals first.
    TestDocument doc(FileOf(
        {{4, "<< /XObject << /b 1 /B 2 /a 3 >> >>"}, {5, "<< /XObject << /Z 4 >> /Font << /F 5 >> >>"}}));
    APDFAutoType<APDFResource> resource = ResourceOf(*doc.document, 4);
    APDFAutoType<APDFResource> parent = ResourceOf(*doc.document, 5);
    // Unlike a lookup, enumeration does not go up: the parent's Z must be missing from the keys,
    // and its font F must not appear although the resource has no "Font" category.
    resource->SetParent(parent.Get());
    std::string keys;
    resource->EnumerateXObjects([&](const std::string& key, APDFAutoType<APDFData>&) { keys += key + ","; });
    EXPECT_EQ(keys, "B,a,b,");
    keys.clear();
    resource->EnumerateFonts([&](const std::string& key, APDFAutoType<APDFData>&) { keys += key; });
    EXPECT_EQ(keys, "");
}

TEST(PDFResource, NoDictionaryNoResource) {
    TestDocument doc(FileOf({{4, "[ 1 2 ]"}}));
    // Made by hand because ResourceOf() expects Init to succeed.
    APDFAutoType<APDFResource> resource = APDFAutoType<APDFResource>::Create();
    EXPECT_FALSE(resource->Init(ObjectValue(*doc.document, 4)));
    // A resource without a dictionary throws, which keeps it apart from one that is ready but
    // lacks the name.
    EXPECT_THROW(resource->FindFont("F1"), AQVNotReadyException);
}

// Parents set into a ring would send a lookup round for ever; it ends with nothing found.
TEST(PDFResource, AParentChainThatLoopsEndsWithNothingFound) {
    // Object 5 is empty, so a resource made from it passes every lookup on to its parent.
    TestDocument doc(FileOf({{4, "<< /Font << /F1 1 >> >>"}, {5, "<< >>"}}));
    APDFAutoType<APDFResource> a = ResourceOf(*doc.document, 5);
    APDFAutoType<APDFResource> b = ResourceOf(*doc.document, 5);
    a->SetParent(b.Get());
    b->SetParent(a.Get());
    EXPECT_FALSE(a->FindFont("F1"));
    // The shortest ring: a resource that is its own parent.
    a->SetParent(a.Get());
    EXPECT_FALSE(a->FindXObject("X"));
    // A long but finite chain still reaches its end.
    std::vector<APDFAutoType<APDFResource>> chain;
    chain.push_back(ResourceOf(*doc.document, 4));
    // Puts the font exactly kMaxParentDepth links above the last resource. With a bound of 3 the
    // chain would hold 4 resources and the lookup would climb 3 times, so the bound itself must
    // still be allowed.
    for (int i = 0; i < APDFResource::kMaxParentDepth; ++i) {
        chain.push_back(ResourceOf(*doc.document, 5));
        // The element before the one just added, so each resource points one step nearer to the
        // font at index 0.
        chain.back()->SetParent(chain[chain.size() - 2].Get());
    }
    EXPECT_TRUE(chain.back()->FindFont("F1"));
}

// The tree: root 2 (fonts F1, F2; XObject X1), middle 3 (no resources), page 4 (own resources with
// only ExtGState), page 5 under 3 (no resources), middle 6 with fonts F1 only, page 7 under 6 with
// resources without fonts; page 9 in a second root without any resources.
const std::vector<std::pair<int, std::string>> kTree = {
    {1, "<< /Type /Catalog /Pages 2 0 R >>"},
    {2, "<< /Type /Pages /Kids [ 4 0 R 3 0 R 6 0 R ] /Count 3 "
        "/Resources << /Font << /F1 20 0 R /F2 21 0 R >> /XObject << /X1 22 0 R >> >> >>"},
    {3, "<< /Type /Pages /Parent 2 0 R /Kids [ 5 0 R ] /Count 1 >>"},
    {4, "<< /Type /Page /Parent 2 0 R /Resources << /ExtGState << /G1 23 0 R >> >> >>"},
    {5, "<< /Type /Page /Parent 3 0 R >>"},
    {6, "<< /Type /Pages /Parent 2 0 R /Kids [ 7 0 R ] /Count 1 /Resources 8 0 R >>"},
    {7, "<< /Type /Page /Parent 6 0 R /Resources << /ColorSpace << /C1 24 0 R >> >> >>"},
    {8, "<< /Font << /F1 25 0 R >> >>"},
    {9, "<< /Type /Page >>"},
    {10, "<< /Type /Pages /Kids [ 9 0 R ] /Count 1 >>"},
};

TEST(PDFPageNode, ResourcesAreInheritedThroughTheTree) {
    TestDocument doc(FileOf(kTree));
    APDFAutoType<APDFPagesTree> root = doc.document->GetCatalog()->GetPagesTree();
    // The order follows "Kids" of the root, 4 then 3 then 6, so index 1 is page 5 inside node 3
    // and index 2 is page 7 inside node 6.
    APDFAutoType<APDFPage> page4 = root->GetPage(0), page5 = root->GetPage(1), page7 = root->GetPage(2);
    // For F2 on page 7 the page has no "Font" category, node 6 has one with F1 only, and the
    // search ends there although the root has F2. X1 is found because neither page 7 nor node 6
    // has an "XObject" category.
    const struct {
        const char* what;
        std::string found;
        const char* expected;
    } cases[] = {
        {"own ExtGState", Found(page4->GetResources()->FindExtGState("G1")), "23 0 R"},
        {"font from the root", Found(page4->GetResources()->FindFont("F2")), "21 0 R"},
        {"XObject from the root", Found(page7->GetResources()->FindXObject("X1")), "22 0 R"},
        {"nearest font category", Found(page7->GetResources()->FindFont("F1")), "25 0 R"},
        {"F2 hidden by the middle node's fonts", Found(page7->GetResources()->FindFont("F2")), "-"},
        {"own colour space", Found(page7->GetResources()->FindColorSpace("C1")), "24 0 R"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.found, c.expected) << c.what;
    // Without own "Resources" a node answers its parent's: page 5 and node 3 answer the root's.
    EXPECT_EQ(page5->GetResources(), root->GetResources());
    EXPECT_EQ(root->GetKid(1)->GetResources(), root->GetResources());
    // The link goes to the very object node 6 answers, not to an equal one, so this compares
    // addresses.
    EXPECT_EQ(page7->GetResources()->GetParent(), root->GetKid(2)->GetResources().Get());
    EXPECT_FALSE(root->GetResources()->GetParent());

    // Object 10 cannot be reached from the catalog, so its tree is made by hand. With no
    // "Resources" at any level the answer is empty rather than a resource without entries.
    APDFAutoType<APDFPagesTree> bare = APDFAutoType<APDFPagesTree>::Create();
    ASSERT_TRUE(bare->Init(ObjectValue(*doc.document, 10)));
    EXPECT_FALSE(bare->GetPage(0)->GetResources());
}

TEST(PDFPageNode, ReleasedResourcesAreMadeAgain) {
    TestDocument doc(FileOf(kTree));
    APDFAutoType<APDFPagesTree> root = doc.document->GetCatalog()->GetPagesTree();
    APDFAutoType<APDFPage> page = root->GetPage(0);
    APDFAutoType<APDFResource> first = page->GetResources();
    ASSERT_TRUE(first);
    EXPECT_EQ(page->GetResources(), first);
    page->ReleaseResources();
    APDFAutoType<APDFResource> again = page->GetResources();
    ASSERT_TRUE(again);
    // The variable first still holds the released resource, so its address cannot be reused and a
    // different pointer proves a new object.
    EXPECT_NE(again, first);
    // Page 4 itself has only an "ExtGState" category, so finding F1 shows that the new resource
    // was linked to the root's again.
    EXPECT_EQ(Found(again->FindFont("F1")), "20 0 R");
    // "Resources" that are no dictionary count as none, and here the root has none to fall back
    // on.
    TestDocument broken(FileOf({{2, "<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>"},
                                {3, "<< /Type /Page /Resources [ /NotADictionary ] >>"}}));
    APDFAutoType<APDFPagesTree> tree = APDFAutoType<APDFPagesTree>::Create();
    ASSERT_TRUE(tree->Init(ObjectValue(*broken.document, 2)));
    EXPECT_FALSE(tree->GetPage(0)->GetResources());
}

} // namespace
