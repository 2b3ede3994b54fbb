// The document: line ends, resolving, change records, catalog, added objects and the saves.

#include "APDFArrayData.h"
#include "APDFCatalog.h"
#include "APDFDictionaryData.h"
#include "APDFIndirectData.h"
#include "APDFNumberData.h"
#include "APDFPreFilter.h"
#include "APDFString.h"
#include "APDFStringData.h"
#include "APDFXRefTable.h"
#include "AQVException.h"
#include "document_support.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

using namespace pdftest;

namespace {

// Numbers 1 to 3 without a gap, with the catalog as object 1 because BuildPdf points "Root" there.
// Many expectations depend on this: the table has Size 4 and the first added object becomes number
// 4.
const std::vector<std::pair<int, std::string>> kObjects = {
    {1, "<< /Type /Catalog /Pages 2 0 R >>"},
    {2, "<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>"},
    {3, "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 10 10 ] >>"},
};

// Callers pass temporary strings and use the value after these are gone, so the value must not
// depend on text staying alive.
APDFAutoType<APDFData> Parse(const std::string& text) {
    APDFContentScanner scanner(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return scanner.ScanValue();
}

// Being in this unnamed namespace, it hides the function of the same name from pdftest for
// unqualified calls; the other one has to be called as pdftest::Count.
size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Edits the value reached through the document rather than a separate copy, which is what makes
// the document record the object as changed. The object must exist and be a dictionary.
void SetKey(APDFDocument& document, uint64_t number, const std::string& key, const std::string& value) {
    APDFData::RequireDictionary(ObjectValue(document, number))->SetValue(key, Parse(value));
}

// The first line end decides, whatever follows: "%PDF-1.4\n%x\r\n" gives "\n". Input without any
// line end, even input of length 0, falls back to "\r".
TEST(PDFDocument, DetectsTheLineEndOfTheHeader) {
    struct Case {
        std::string input;
        std::string eol;
    };
    const Case cases[] = {{"%PDF-1.4\r\n%x\n", "\r\n"},
                          {"%PDF-1.4\n%x\r\n", "\n"},
                          {"%PDF-1.4\r%x\r\n", "\r"},
                          {"%PDF-1.4", "\r"},
                          {"", "\r"},
                          {"\n", "\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        APDFAutoType<APDFDocument> document = APDFAutoType<APDFDocument>::Create();
        // The zero byte lies just behind the length handed to the document, so it is not part of
        // the input. It also gives the empty case a real buffer with length 0.
        const std::string bytes = c.input + '\0';
        document->SetData(APDFDataProxy(reinterpret_cast<const uint8_t*>(bytes.data()), c.input.size()));
        EXPECT_EQ(document->GetEOL(), c.eol);
    }
    // A default proxy differs from an input of length 0: the line end stays empty instead of
    // becoming "\r", and the write produces nothing.
    APDFAutoType<APDFDocument> empty = APDFAutoType<APDFDocument>::Create();
    empty->SetData(APDFDataProxy());
    EXPECT_EQ(empty->GetEOL(), "");
    EXPECT_EQ(Write(empty), "");
}

// Number and generation must both match the table: object 2 exists with generation 0, so asking
// for generation 1 gives nothing, just as the unlisted number 9 does.
TEST(PDFDocument, ResolvesOnlyListedObjectsWithTheirGeneration) {
    TestDocument file(BuildPdf(kObjects));
    APDFAutoType<APDFElement> item = file.document->Resolve(APDFReferenceValue(2, 0));
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->GetXRefItem());
    EXPECT_EQ(item->GetData()->AsDictionary()->FindValue("Count")->AsNumber()->GetNumberValue().GetInt(), 1);
    EXPECT_FALSE(file.document->Resolve(APDFReferenceValue(2, 1)));
    EXPECT_FALSE(file.document->Resolve(APDFReferenceValue(9, 0)));

    // The object's bytes are there but no table lists them. Resolving gives an empty result, while
    // asking for the table itself throws.
    TestDocument broken("%PDF-1.4\n1 0 obj 1 endobj\n");
    EXPECT_FALSE(broken.document->Resolve(APDFReferenceValue(1, 0)));
    EXPECT_THROW(broken.document->GetXRefTable(), AQVNotFoundException);
}

// Walks from the catalog through "Pages" and "Kids" to the page. AsDictionary on a reference goes
// straight to the object it names, so the test does not have to resolve anything by hand.
TEST(PDFDocument, ReferencesInsideObjectsResolveThroughTheDocument) {
    TestDocument file(BuildPdf(kObjects));
    APDFAutoType<APDFData> catalog = ObjectValue(*file.document, 1);
    APDFAutoType<APDFDictionaryData> pages = catalog->AsDictionary()->FindValue("Pages")->AsDictionary();
    ASSERT_TRUE(pages);
    EXPECT_EQ(
        pages->FindValue("Kids")->AsArray()->At(0)->AsDictionary()->FindValue("Type")->AsName()->GetString(),
        "Page");
    // The order matters: the first call releases the references resolved on the walk, so the
    // second has nothing left to release.
    EXPECT_GT(file.document->ReleaseResolved(true), 0u);
    EXPECT_EQ(file.document->ReleaseResolved(false), 0u);
}

// Page i is object 3 + i, because 1 is the catalog and 2 the page tree node; the 300 pages take
// numbers 3 to 302. Each carries its index as "N", so a page read again can be told from its
// neighbours.
TEST(PDFDocument, ReleasingDropsWhatWasReadSinceAndReadsTheSameAgain) {
    constexpr int kPages = 300;
    std::vector<std::pair<int, std::string>> objects = {{1, "<< /Type /Catalog /Pages 2 0 R >>"}};
    std::string kids;
    for (int i = 0; i < kPages; ++i)
        kids += std::to_string(3 + i) + " 0 R ";
    objects.push_back({2, "<< /Type /Pages /Kids [ " + kids + "] /Count " + std::to_string(kPages) + " >>"});
    for (int i = 0; i < kPages; ++i)
        objects.push_back({3 + i, "<< /Type /Page /Parent 2 0 R /N " + std::to_string(i) + " >>"});
    TestDocument file(BuildPdf(objects));
    APDFDocument& document = *file.document;
    // This handle and the array's are kept for the whole test, so the pages' "Parent" references
    // can later be compared with the same object by pointer.
    const APDFAutoType<APDFDictionaryData> pages = ObjectValue(document, 2)->AsDictionary();
    const APDFAutoType<APDFArrayData> array = pages->FindValue("Kids")->AsArray();
    ASSERT_TRUE(array);
    // Every tenth page is held here; page 7 is changed.
    std::map<int, APDFAutoType<APDFDictionaryData>> held;
    // Resolves one reference per page, which is where the 300 released further down come from. The
    // 30 pages at indexes 0, 10 and so on up to 290 keep a handle.
    for (int i = 0; i < kPages; ++i) {
        APDFAutoType<APDFDictionaryData> page = array->At(i)->AsDictionary();
        ASSERT_TRUE(page);
        if (i % 10 == 0)
            held[i] = page;
    }
    array->At(7)->AsDictionary()->SetValue("Changed", Parse("true"));
    // With false, none of the references resolved just now are released; with true all 300 are,
    // and a repeated call finds nothing more.
    EXPECT_EQ(document.ReleaseResolved(false), 0u);
    EXPECT_EQ(document.ReleaseResolved(true), uint64_t(kPages)) << "one per reference resolved";
    EXPECT_EQ(document.ReleaseResolved(true), 0u);

    // Read again: the same values; what is held is the same object, also through the pages' own
    // references to their parent; the change stays.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < kPages; ++i) {
            SCOPED_TRACE(i);
            APDFAutoType<APDFDictionaryData> page = array->At(i)->AsDictionary();
            ASSERT_TRUE(page);
            if (held.count(i)) {
                // Compares pointers, not contents: a second copy of a held page would let edits
                // through one handle be missed by the other.
                EXPECT_EQ(page.Get(), held[i].Get());
            }
            EXPECT_EQ(page->FindValue("N")->AsNumber()->GetNumberValue().GetInt(), i);
            EXPECT_EQ(page->FindValue("Parent")->AsDictionary().Get(), pages.Get());
            EXPECT_EQ(page->HasValue("Changed"), i == 7);
        }
        // Each round resolves two references per page, the one in "Kids" and the page's own
        // "Parent", so 600 are released.
        EXPECT_EQ(document.ReleaseResolved(true), uint64_t(2 * kPages));
    }
    // A value its own container dropped and that was resolved again is released once.
    ASSERT_TRUE(array->At(0)->AsDictionary());
    EXPECT_EQ(array->ReleaseResolved(true), 1u);
    ASSERT_TRUE(array->At(0)->AsDictionary());
    EXPECT_EQ(document.ReleaseResolved(true), 1u);
    EXPECT_EQ(document.ReleaseResolved(true), 0u);

    // The update holds the change (the changed object in place of its old bytes) and nothing else.
    held.clear();
    const std::string written = Write(file.document);
    // Page 7 is object 3 + 7 = 10. The line end in front keeps the number from matching the tail
    // of a longer one such as 110.
    const size_t changed = written.rfind("\n10 0 obj");
    ASSERT_NE(changed, std::string::npos);
    const std::string object = written.substr(changed, written.find("endobj", changed) - changed);
    EXPECT_NE(object.find("/Changed true"), std::string::npos) << object;
    // The old entry must stand beside the new one, which shows that the object was written whole
    // and not just with the added key.
    EXPECT_NE(object.find("/N 7"), std::string::npos) << object;
    // 300 pages plus the catalog and the page tree node make 302 objects. A second copy of the
    // changed page, or of any other object, would raise the count.
    EXPECT_EQ(pdftest::Count(written, " 0 obj"), size_t(kPages) + 2);
}

// Neither reading objects nor adding ones that nothing refers to leads to an update: the output
// equals the input, although both added objects are new to the document.
TEST(PDFDocument, AnUnchangedDocumentIsWrittenByteForByte) {
    TestDocument file(BuildPdf(kObjects, "\r\n"));
    for (int number = 1; number <= 3; ++number)
        ASSERT_TRUE(ObjectValue(*file.document, number));
    file.document->AddObject(Parse("<< /Added true >>"));
    file.document->AddObject(Parse("[ 1 2 ]"));
    EXPECT_EQ(Write(file.document), file.bytes);
}

// Two edits of object 2 give one record in each collection; the edit of object 3 then makes it
// two.
TEST(PDFDocument, RecordsEachChangedObjectAndRangeOnce) {
    TestDocument file(BuildPdf(kObjects));
    SetKey(*file.document, 2, "A", "1");
    SetKey(*file.document, 2, "B", "(two)");
    ASSERT_EQ(file.document->GetChangedRanges().size(), 1u);
    ASSERT_EQ(file.document->GetChangedObjects().size(), 1u);
    EXPECT_EQ(file.document->GetChangedObjects().begin()->first.GetNumber(), 2u);
    // The range covers the whole object as it stands in the input, from its number to the line end
    // after "endobj". The save leaves out such ranges, so a range too short or too long would
    // leave remains or cut into the next object.
    const APDFDataProxy& range = file.document->GetChangedRanges().begin()->first;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(range.GetBytes()), range.GetLength()),
              "2 0 obj\n" + kObjects[1].second + "\nendobj\n");
    SetKey(*file.document, 3, "C", "/N");
    EXPECT_EQ(file.document->GetChangedRanges().size(), 2u);
    EXPECT_EQ(file.document->GetChangedObjects().size(), 2u);
    EXPECT_THROW(file.document->ChildChanged(nullptr), AQVInternalException);
    EXPECT_THROW(file.document->SetOwner(nullptr), AQVInternalException);
}

// Objects 1 to 3 are taken, so the new ones become 4 and 5 and Size grows to 6. Both go into one
// table without data of its own, whose predecessor is the table read from the file.
TEST(PDFDocument, AddedObjectsShareOneNewSection) {
    TestDocument file(BuildPdf(kObjects));
    APDFAutoType<APDFReferenceData> first = file.document->AddObject(Parse("<< /A 1 >>"));
    APDFAutoType<APDFReferenceData> second = file.document->AddObject(Parse("(x)"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->GetReferenceValue().GetNumber(), 4u);
    EXPECT_EQ(second->GetReferenceValue().GetNumber(), 5u);
    APDFAutoType<APDFXRefTable> table = file.document->GetXRefTable();
    EXPECT_FALSE(table->HasData());
    EXPECT_EQ(table->GetEntryCount(), 2u);
    EXPECT_EQ(table->GetSize(), 6u);
    ASSERT_TRUE(table->GetPrev());
    EXPECT_TRUE(table->GetPrev()->HasData());
    EXPECT_EQ(file.document->GetChangedObjects().size(), 2u);
    // The added objects have no bytes in the input, so they count as changed objects but have no
    // range to leave out.
    EXPECT_TRUE(file.document->GetChangedRanges().empty());
    EXPECT_EQ(ObjectValue(*file.document, 5)->AsStringData()->GetString(), "x");

    // A value that already belongs to an object is refused, and so is an empty handle; both give
    // an empty reference instead of an exception.
    APDFAutoType<APDFData> owned = ObjectValue(*file.document, 3);
    EXPECT_FALSE(file.document->AddObject(owned));
    EXPECT_FALSE(file.document->AddObject(APDFAutoType<APDFData>()));
}

// A missing or different "Type" name and a value that is no dictionary give an empty catalog. A
// "Type" of the wrong kind, here a string, throws instead.
TEST(PDFDocument, TheCatalogNeedsADictionaryOfTypeCatalog) {
    struct Case {
        std::string catalog;
        bool found;
    };
    const Case cases[] = {{"<< /Type /Catalog >>", true},
                          {"<< /Type /Pages >>", false},
                          {"<< >>", false},
                          {"(not a dictionary)", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.catalog);
        TestDocument file(BuildPdf({{1, c.catalog}}));
        EXPECT_EQ(!file.document->GetCatalog().IsEmpty(), c.found);
    }
    TestDocument badType(BuildPdf({{1, "<< /Type (Catalog) >>"}}));
    EXPECT_THROW(badType.document->GetCatalog(), AQVNotFoundException);
    // Cuts the 12 characters of " /Root 1 0 R" out of the trailer. That part comes after the
    // table, so the offset in "startxref" remains right.
    std::string text = WithTable("%PDF-1.4\n", {});
    TestDocument withoutRoot(text.replace(text.find(" /Root 1 0 R"), 12, ""));
    EXPECT_FALSE(withoutRoot.document->GetCatalog());
}

// A one-section file with one changed object: the input up to the object, the input between the
// object and the section, the object anew, the section with moved offsets and a new file end.
TEST(PDFDocument, TheChangedObjectsSaveLeavesOutOldVersionsAndTheOldTable) {
    TestDocument file(BuildPdf(kObjects));
    const std::string& in = file.bytes;
    // With these objects o2 is 64, o3 is 123 and the table starts at 194; the first "xref" found
    // is the table, as "startxref" comes later.
    const size_t o2 = in.find("2 0 obj"), o3 = in.find("3 0 obj"), xref = in.find("xref");
    SetKey(*file.document, 2, "Count", "7");
    const std::string out = Write(file.document);

    // The rewritten object has the writer's own layout, keys in alphabetical order and one per
    // line, so it differs from the input's text in more than the new count.
    const std::string object2 = "2 0 obj\n<<\n/Count 7\n/Kids [\n3 0 R\n]\n/Type /Pages\n>>\nendobj\n";
    // Object 3 moves up into the gap left by object 2, and the new object 2 follows it. Object 3
    // takes 194 - 123 = 71 bytes, so object 2 lands at 64 + 71 = 135.
    const size_t newO2 = o2 + (xref - o3);
    char entries[200];
    // The rows are in number order, not file order: object 2 has the larger offset, and object 3
    // now has the place where object 2 used to be.
    std::snprintf(entries, sizeof entries,
                  "xref\n0 4\n0000000000 65535 f \n%010zu 00000 n \n%010zu 00000 n \n%010zu 00000 n \n",
                  in.find("1 0 obj"), newO2, o2);
    const std::string expected = in.substr(0, o2) + in.substr(o3, xref - o3) + object2 + entries +
                                 "trailer\n<<\n/Root 1 0 R\n/Size 4\n>>\nstartxref\n" +
                                 std::to_string(newO2 + object2.size()) + "\n%%EOF\n";
    EXPECT_EQ(out, expected);

    // And it reads back.
    TestDocument again(out);
    EXPECT_EQ(APDFData::RequireDictionary(ObjectValue(*again.document, 2))
                  ->FindValue("Count")
                  ->AsNumber()
                  ->GetNumberValue()
                  .GetInt(),
              7);
    EXPECT_TRUE(file.document->GetChangedObjects().empty()) << "the job's writer forgets its changes";
    EXPECT_TRUE(file.document->GetChangedRanges().empty());
}

TEST(PDFDocument, ChangedObjectsFarApartInNumberAreEachWrittenOnce) {
    // A few changes, one of them at a number far past the others: its write is counted apart.
    std::vector<std::pair<int, std::string>> objects = kObjects;
    objects.push_back({90000, "<< /Far 1 >>"});
    // The table has two runs, 0 to 3 and 90000 alone, and Size is 90001, so the numbers in use are
    // very sparse.
    TestDocument file(BuildPdf(objects));
    SetKey(*file.document, 2, "Count", "1");
    SetKey(*file.document, 90000, "Far", "2");
    const std::string out = Write(file.document);
    // The old versions are left out: each object once, in its new form.
    EXPECT_EQ(Count(out, "\n2 0 obj"), 1u);
    EXPECT_EQ(Count(out, "\n90000 0 obj"), 1u);
    TestDocument again(out);
    for (const auto& [number, key, value] :
         {std::tuple<uint64_t, const char*, int>{2, "Count", 1}, {90000, "Far", 2}})
        EXPECT_EQ(APDFData::RequireDictionary(ObjectValue(*again.document, number))
                      ->FindValue(key)
                      ->AsNumber()
                      ->GetNumberValue()
                      .GetInt(),
                  value)
            << number;
}

TEST(PDFDocument, AnUpdateKeepsTheInputLineEnd) {
    TestDocument file(BuildPdf(kObjects, "\r\n"));
    SetKey(*file.document, 3, "Rotate", "90");
    const std::string out = Write(file.document);
    // Object 3 is the last one and its old version is left out, so the first match is the new one
    // and all text from there on comes from the writer.
    const size_t tail = out.find("3 0 obj");
    ASSERT_NE(tail, std::string::npos);
    const std::string written = out.substr(tail);
    for (const char* keyword : {"endobj", "xref", "trailer", "startxref", "%%EOF"})
        EXPECT_NE(written.find(std::string(keyword) + "\r\n"), std::string::npos) << keyword;
    // Equal counts mean that every "\n" has a "\r" in front, so no line of the new part ends
    // differently from the input.
    EXPECT_EQ(Count(written, "\n"), Count(written, "\r\n"));
    // With a two-byte line end the entry has no padding space; one more byte would break the
    // 20-byte step.
    EXPECT_NE(written.find(" 00000 n\r\n"), std::string::npos);
    std::string error;
    const std::vector<Section> sections = ReadSections(out, error);
    ASSERT_EQ(sections.size(), 1u) << error;
    EXPECT_EQ(out.compare(sections[0].offset, 4, "xref"), 0);
    for (const auto& [number, entry] : sections[0].entries) {
        if (entry.inUse) {
            // The 6 extra characters are " 0 obj", so the whole object header is compared at the
            // offset the table gives.
            EXPECT_EQ(out.compare(entry.offset, std::to_string(number).size() + 6,
                                  std::to_string(number) + " 0 obj"),
                      0)
                << number;
        }
    }
}

// The input has three sections: objects 1 to 3, a newer object 3, and object 4. The added object 5
// brings a fourth, which must come last in the file and first in the chain.
TEST(PDFDocument, SeveralSectionsAreWrittenOldestFirstWithNewPrevLinks) {
    std::string input = BuildPdf(kObjects);
    input = AppendUpdate(input, {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 20 20 ] >>"}});
    input = AppendUpdate(input, {{4, "(info)"}});
    TestDocument file(input);
    SetKey(*file.document, 2, "Count", "1");
    APDFAutoType<APDFReferenceData> added = file.document->AddObject(Parse("(added)"));
    // Puts the new reference into the catalog, so the added object is in use and can be reached
    // again from the written file.
    APDFData::RequireDictionary(ObjectValue(*file.document, 1))->SetValue("Added", added);
    const std::string out = Write(file.document);

    std::string error;
    const std::vector<Section> sections = ReadSections(out, error);
    ASSERT_EQ(sections.size(), 4u) << error << out;
    for (size_t i = 0; i + 1 < sections.size(); ++i) {
        EXPECT_EQ(sections[i].prev, static_cast<int64_t>(sections[i + 1].offset));
        EXPECT_GT(sections[i].offset, sections[i + 1].offset) << "older sections come first";
    }
    EXPECT_EQ(sections.back().prev, -1);
    EXPECT_EQ(sections[0].entries.size(), 1u) << "the section of the added object";
    EXPECT_EQ(sections[0].entries.begin()->first, 5u);
    // Checks the merged view, since an older section may hold an entry for object 3 that a newer
    // one replaces.
    for (const auto& [number, entry] : NewestEntries(sections)) {
        if (entry.inUse) {
            EXPECT_EQ(out.compare(entry.offset, std::to_string(number).size() + 6,
                                  std::to_string(number) + " 0 obj"),
                      0)
                << number;
        }
    }
    EXPECT_EQ(Count(out, "startxref"), Count(input, "startxref"))
        << "the old file end is gone, a new one is there";
    // Looks for the catalog's exact input text. The new catalog is laid out differently, so a
    // match could only be the old bytes.
    EXPECT_EQ(Count(out, "<< /Type /Catalog /Pages 2 0 R >>"), 0u) << "the old catalog is gone";

    TestDocument again(out);
    EXPECT_EQ(APDFData::RequireDictionary(ObjectValue(*again.document, 1))
                  ->FindValue("Added")
                  ->AsStringData()
                  ->GetString(),
              "added");
    EXPECT_EQ(ObjectValue(*again.document, 4)->AsStringData()->GetString(), "info");
}

// The key in the trailer is enough: object 9 does not exist and offset 1234 lies past the end of
// this file. The edit in memory is accepted, yet the write gives back the input unchanged.
TEST(PDFDocument, EncryptedAndHybridFilesAreNeverRewritten) {
    for (const char* extra : {" /Encrypt 9 0 R", " /XRefStm 1234"}) {
        SCOPED_TRACE(extra);
        TestDocument file(BuildPdf(kObjects, "\n", extra));
        SetKey(*file.document, 2, "Count", "3");
        EXPECT_FALSE(file.document->IsRewritable());
        EXPECT_EQ(Write(file.document), file.bytes);
    }
}

// Without releasing, the record of changes outlives the write, so the second write has the same
// work to do and must give the same bytes.
TEST(PDFDocument, WithoutReleasingASecondWriteRepeatsTheUpdate) {
    TestDocument file(BuildPdf(kObjects));
    SetKey(*file.document, 2, "Count", "2");
    const std::string first = Write(file.document, false, false);
    EXPECT_EQ(file.document->GetChangedObjects().size(), 1u);
    EXPECT_EQ(Write(file.document, false, false), first);
    EXPECT_NE(first, file.bytes);
}

// Unlike the changed-objects save, this one leaves nothing of the input out. The new object 2 and
// a section for it are added behind, and the input's two sections are written again after the
// input, making three.
TEST(PDFDocument, TheFullSaveAppendsANewSectionBehindTheWholeInput) {
    std::string input = AppendUpdate(BuildPdf(kObjects), {{3, "<< /Type /Page /Parent 2 0 R >>"}});
    TestDocument file(input);
    SetKey(*file.document, 2, "Count", "5");
    const std::string out = Write(file.document, true, true);
    ASSERT_EQ(out.compare(0, input.size(), input), 0) << "the input comes first, complete";
    std::string error;
    const std::vector<Section> sections = ReadSections(out, error);
    ASSERT_EQ(sections.size(), 3u) << error;
    EXPECT_EQ(sections[0].entries.size(), 1u);
    EXPECT_EQ(sections[0].entries.begin()->first, 2u);
    EXPECT_EQ(out.compare(sections[0].entries.at(2).offset, 7, "2 0 obj"), 0);
    EXPECT_EQ(sections[0].prev, static_cast<int64_t>(sections[1].offset));
    EXPECT_EQ(sections[1].prev, static_cast<int64_t>(sections[2].offset));
    EXPECT_GT(sections[2].offset, input.size()) << "the input's sections are written again";
    // The input is copied whole, so its objects keep their offsets; rfind picks the newer object
    // 3, the one from the update.
    EXPECT_EQ(sections[1].entries.at(3).offset, input.rfind("3 0 obj"));

    TestDocument again(out);
    EXPECT_EQ(APDFData::RequireDictionary(ObjectValue(*again.document, 2))
                  ->FindValue("Count")
                  ->AsNumber()
                  ->GetNumberValue()
                  .GetInt(),
              5);
}

TEST(PDFDocument, AChangedObjectWithoutEndobjKeepsTheRestOfTheInput) {
    // Object 2 lacks "endobj": its range runs to the end of the input, and leaving that out would
    // drop object 3 and everything after it.
    std::string body = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
    const size_t o2 = body.size();
    body += "2 0 obj\n<< /A 1 >>\n";
    const size_t o3 = body.size();
    body += "3 0 obj\n(three)\nendobj\n";
    // Offset 9 is the length of the "%PDF-1.4\n" line, which puts object 1 right behind it;
    // objects 2 and 3 follow at 45 and 64.
    TestDocument file(WithTable(body, {{1, 9}, {2, o2}, {3, o3}}));
    SetKey(*file.document, 2, "A", "2");
    const std::string out = Write(file.document);
    TestDocument again(out);
    EXPECT_EQ(ObjectValue(*again.document, 3)->AsStringData()->GetString(), "three");
    EXPECT_EQ(APDFData::RequireDictionary(ObjectValue(*again.document, 2))
                  ->FindValue("A")
                  ->AsNumber()
                  ->GetNumberValue()
                  .GetInt(),
              2);
}

} // namespace

namespace {

// CFDataCreate copies the bytes, so the string may go away afterwards. The caller owns the result
// and has to release it.
CFDataRef MakeData(const std::string& bytes) {
    return CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
                        static_cast<CFIndex>(bytes.size()));
}

// Runs the whole way of a job: create from the input, edit, write and read back. The edit and the
// write come after the release of data, so they would fail if the document relied on the caller's
// reference.
TEST(PDFPreFilter, CreatesADocumentOverTheJobInput) {
    const std::string input = BuildPdf(kObjects, "\r\n");
    CFDataRef data = MakeData(input);
    APDFAutoType<APDFDocument> document = APDFPreFilter::CreateDocument(data);
    CFRelease(data); // the document keeps its own reference
    ASSERT_TRUE(document);
    EXPECT_EQ(document->GetEOL(), "\r\n");
    EXPECT_TRUE(document->GetCatalog());
    SetKey(*document, 2, "Count", "4");
    TestDocument again(Write(document));
    EXPECT_EQ(APDFData::RequireDictionary(ObjectValue(*again.document, 2))
                  ->FindValue("Count")
                  ->AsNumber()
                  ->GetNumberValue()
                  .GetInt(),
              4);
}

TEST(PDFPreFilter, RefusesInputsWithoutACatalog) {
    struct Case {
        std::string input;
        int32_t code;
    };
    // The code tells the causes apart. A catalog of the wrong type and one whose "Type" is a
    // string give different codes, and so do a missing "startxref" and a wrong one: offset 9 is
    // where the word "startxref" itself begins, so no table is found there.
    const Case cases[] = {
        {BuildPdf({{1, "<< /Type /Pages >>"}}), AQVNotReadyException::kCode},
        {BuildPdf({{1, "<< /Type (Catalog) >>"}}), AQVNotFoundException::kCode},
        {"%PDF-1.4\nnothing else\n%%EOF\n", AQVNotFoundException::kCode},
        {"%PDF-1.4\nstartxref\n9\n%%EOF\n", AQVInternalException::kCode},
        {"", AQVNotFoundException::kCode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        CFDataRef data = MakeData(c.input);
        // The exception is caught inside the loop, so the data is released and the remaining cases
        // still run.
        try {
            APDFPreFilter::CreateDocument(data);
            ADD_FAILURE() << "no exception";
        } catch (const AQVException& error) {
            EXPECT_EQ(error.GetCode(), c.code);
        }
        CFRelease(data);
    }
}

} // namespace

namespace {

// A damaged file whose only section lies inside a string of object 2: the changed ranges of
// object 2 and of the section overlap, and the copy must neither go back nor repeat bytes.
TEST(PDFDocument, OverlappingChangedRangesAreLeftOutOnce) {
    const std::string catalog = "1 0 obj\n<< /Type /Catalog >>\nendobj\n";
    // The catalog object takes 36 bytes after the 9-byte header line, so object 2 starts at 45.
    // Its head has 15 bytes, which puts the table inside the string at 60, the offset given after
    // "startxref".
    const size_t o2 = 9 + catalog.size();
    const std::string head = "2 0 obj\n<< /T (";
    char table[160];
    std::snprintf(table, sizeof table,
                  "xref\n0 3\n0000000000 65535 f \n%010d 00000 n \n%010zu 00000 n \ntrailer\n"
                  "<< /Size 3 /Root 1 0 R >>",
                  9, o2);
    const std::string input = "%PDF-1.4\n" + catalog + head + table + ") >>\nendobj\nstartxref\n" +
                              std::to_string(o2 + head.size()) + "\n%%EOF\n";
    TestDocument file(input);
    SetKey(*file.document, 2, "A", "1");
    ASSERT_EQ(file.document->GetChangedObjects().size(), 1u);
    const std::string out = Write(file.document);
    // The output must match the input up to byte 45 and go on with the new object 2 at once. A
    // copy that resumed after the section's shorter range would bring back the tail of the old
    // object.
    EXPECT_EQ(out.compare(0, o2, input, 0, o2), 0);
    EXPECT_EQ(out.compare(o2, 7, "2 0 obj"), 0) << "nothing of the old object 2 is copied";
    TestDocument again(out);
    EXPECT_EQ(APDFData::RequireDictionary(ObjectValue(*again.document, 2))
                  ->FindValue("A")
                  ->AsNumber()
                  ->GetNumberValue()
                  .GetInt(),
              1);
    std::string error;
    const std::vector<Section> sections = ReadSections(out, error);
    // The table text is still in the string of object 2, but it must not be linked as a section:
    // the chain has one member, and it points to the new object at 45.
    ASSERT_EQ(sections.size(), 1u) << error;
    EXPECT_EQ(sections[0].entries.at(2).offset, o2);
}

} // namespace

namespace {

// The page outlives the document on purpose. If the cached references in the ring still held each
// other after the document is gone, the page's count would be higher and the objects would never
// be freed.
TEST(PDFDocument, ReferencesThatResolveEachOtherAreReleasedWithTheDocument) {
    APDFAutoType<APDFDictionaryData> page;
    {
        TestDocument file(BuildPdf(kObjects));
        page = ObjectValue(*file.document, 3)->AsDictionary();
        // Page to "Parent" to "Kids" and back to the page: a ring of cached references.
        ASSERT_EQ(
            page->FindValue("Parent")->AsDictionary()->FindValue("Kids")->AsArray()->At(0)->AsDictionary(),
            page);
    }
    // Retain answers the count after adding one: the page handle and this call make 2. The Release
    // below takes the extra one back, so the handle can free the page at the end of the test.
    EXPECT_EQ(page.GetShared()->Retain(), 2) << "only this holder is left";
    page.GetShared()->Release();
}

} // namespace
