// Cross-reference sections, entries and the file end.

#include "APDFContentComposer.h"
#include "APDFDictionaryData.h"
#include "APDFNumberData.h"
#include "APDFStreamWriter.h"
#include "APDFXRefTable.h"
#include "AQVException.h"
#include "document_support.h"

#include <gtest/gtest.h>

namespace {

// Checks how cross-reference sections are read, looked up, renumbered, shifted and written, using
// small PDF texts built in the tests. Entry makes the entry records, Window hands a text to the
// parser as a byte range, and Written returns what an element writes through a composer, so
// results can be compared as text. Single-section tests come first. The PDFXRefChain fixture then
// loads two sections joined by Prev, from the newest one, for the tests of lookup, numbering,
// cloning and writing across a chain. The offsets in Prev are byte positions in the built texts,
// so changing the length of a text can break the tests that use it.
APDFDataProxy Window(const std::string& bytes) {
    return APDFDataProxy(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The field widths add up to the 20 bytes an entry needs: 10 digits, space, 5 digits, space, kind,
// space, newline. Entry(10) gives "0000000010 00000 n \n". Larger values widen a field, since the
// widths are only minimums, and the entry is then no longer 20 bytes.
std::string Entry(uint64_t offset, char kind = 'n', uint64_t generation = 0) {
    char text[32];
    std::snprintf(text, sizeof text, "%010llu %05llu %c \n", static_cast<unsigned long long>(offset),
                  static_cast<unsigned long long>(generation), kind);
    return text;
}

// Writes a section (or any element) through a composer with the given line end.
std::string Written(APDFElement& element, const std::string& eol) {
    APDFMemoryWriter sink;
    APDFContentComposer composer(&sink, false, true);
    // Set before the write, because the composer otherwise starts with a carriage return as its
    // line end.
    composer.SetEOL(eol);
    element.Write(composer);
    return std::string(sink.GetBytes().begin(), sink.GetBytes().end());
}

// An end whose three tokens are there but whose keyword or marker is wrong gives an empty holder,
// not an exception. Callers have to handle both outcomes; the throwing inputs are in the next
// test.
TEST(PDFStartXRef, ReadsTheLastThreeTokens) {
    struct Case {
        const char* input;
        bool found;
        uint64_t offset;
    };
    // White space after the marker is skipped, and the marker test is loose: "%EOF-and-more"
    // passes while "%%END" does not. A negative offset still counts as found but reads as 0.
    const Case cases[] = {
        {"junk\nstartxref\n1234\n%%EOF", true, 1234}, {"startxref\r\n77\r\n%%EOF \r\n\t ", true, 77},
        {"startxref 5 %EOF-and-more", true, 5},       {"startxref\n-5\n%%EOF\n", true, 0},
        {"startxref\n12\n%%END\n", false, 0},         {"trailer\n12\n%%EOF\n", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string input = c.input;
        APDFAutoType<APDFStartXRef> end = APDFStartXRef::Read(Window(input));
        ASSERT_EQ(!end.IsEmpty(), c.found);
        if (!end)
            continue;
        EXPECT_EQ(end->GetOffset(), c.offset);
        const std::string range(reinterpret_cast<const char*>(end->GetDataProxy().GetBytes()),
                                end->GetDataProxy().GetLength());
        // The range runs from the keyword to the end of the input, trailing white space included,
        // not just to the end of the marker.
        EXPECT_EQ(range, input.substr(input.find("startxref")));
    }
}

// These throw because a token is missing or the middle one is no number. With the marker doubled,
// the last three tokens are "12", "%%EOF" and "%%EOF", so the marker stands where the number is
// expected.
TEST(PDFStartXRef, MalformedEndsThrowNotFound) {
    const char* cases[] = {"",
                           " \n\t",
                           "startxref\n12\n%%EOF\n%%EOF\n",
                           "startxref\n12\n",
                           "12\n%%EOF",
                           "startxref\nabc\n%%EOF"};
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        const std::string input = c;
        EXPECT_THROW(APDFStartXRef::Read(Window(input)), AQVNotFoundException);
    }
}

// The element writes a line end before its keyword as well as after the marker, so the caller need
// not end the preceding line first.
TEST(PDFStartXRef, WritesTheFileEnd) {
    APDFAutoType<APDFStartXRef> end = APDFAutoType<APDFStartXRef>::Create();
    end->SetOffset(4321);
    EXPECT_EQ(Written(*end, "\r\n"), "\r\nstartxref\r\n4321\r\n%%EOF\r\n");
}

TEST(PDFXRefItem, ChecksTheTwentyByteLayout) {
    struct Case {
        const char* bytes;
        bool valid;
    };
    // The fourth and fifth inputs are padded to 20 bytes, so they fail on a field that is one
    // digit short and not on their length. The last has only 19 bytes. Tabs are accepted as
    // separators.
    const Case cases[] = {
        {"0000000017 00000 n \n", true},  {"0000000017 00000 f\r\n", true},
        {"0000000017 00000 x \n", false}, {"000000017 00000 n \n0", false},
        {"0000000017 0000 n  \n", false}, {"0000000017\t00001\tn\r\n", true},
        {"0000000017 00000 n\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::string bytes = c.bytes;
        EXPECT_EQ(APDFXRefItem::IsValidEntry(Window(bytes)), c.valid);
    }
    // Parse must consume exactly the 20 bytes of the entry, which leaves the scanner at "rest"
    // with 4 bytes to go.
    const std::string entry = "0000001234 00007 f \nrest";
    APDFScanner scanner(Window(entry));
    APDFAutoType<APDFXRefItem> item = APDFXRefItem::Parse(scanner);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->GetReference().GetOffset(), 1234);
    EXPECT_EQ(item->GetReference().GetGeneration(), 7u);
    EXPECT_FALSE(item->GetReference().IsInUse());
    EXPECT_EQ(scanner.GetLength(), 4u);
}

// A one-byte line end gets a space before it and a two-byte one does not: 18 bytes of fields plus
// 2 make 20 either way. Readers count on this fixed size.
TEST(PDFXRefItem, WritesTwentyBytesWithEveryLineEnd) {
    // The object number 3 appears nowhere in the entry's bytes. A number comes from the subsection
    // header and the entry's place under it.
    APDFReferenceValue reference(3, 2);
    reference.SetOffset(17);
    reference.SetInUse(true);
    APDFAutoType<APDFXRefItem> item = APDFXRefItem::Create(reference);
    EXPECT_EQ(Written(*item, "\n"), "0000000017 00002 n \n");
    EXPECT_EQ(Written(*item, "\r"), "0000000017 00002 n \r");
    EXPECT_EQ(Written(*item, "\r\n"), "0000000017 00002 n\r\n");
}

TEST(PDFXRefTable, ReadsSubsectionsAndWritesRuns) {
    // The header "10 2" gives the numbers 10 and 11 to its two entries, so the gap from 3 to 9
    // must survive both reading and writing.
    const std::string input = "xref\n0 3\n" + Entry(0, 'f') + Entry(10) + Entry(20) + "10 2\n" + Entry(30) +
                              Entry(40) + "trailer\n<< /Size 12 /Root 1 0 R >>\n";
    APDFAutoType<APDFXRefTable> table = APDFXRefTable::Load(Window(input), 0);
    std::vector<uint64_t> numbers;
    table->ForEachEntry([&](uint64_t number, const APDFReferenceValue&) { numbers.push_back(number); });
    EXPECT_EQ(numbers, (std::vector<uint64_t>{0, 1, 2, 10, 11}));
    EXPECT_EQ(table->GetEntryCount(), 5u);
    EXPECT_EQ(table->GetLastNumber(), 11u);
    EXPECT_EQ(table->GetDataProxy().GetLength(), input.size() - 1) << "the range ends with the trailer";
    // The entries come out as they were read, but the trailer is written anew from its dictionary:
    // one key to a line, with Root ahead of Size although the input has them the other way round.
    EXPECT_EQ(Written(*table, "\n"),
              input.substr(0, input.size() - 1)
                  .replace(input.find("<<"), std::string::npos, "<<\n/Root 1 0 R\n/Size 12\n>>"));

    // The second subsection starts at 3, right where the first ends, so both are written as one
    // run under the header "0 5".
    const std::string joined = "xref\n0 3\n" + Entry(0, 'f') + Entry(10) + Entry(20) + "3 2\n" + Entry(30) +
                               Entry(40) + "trailer\n<< /Size 5 /Root 1 0 R >>";
    const std::string written = Written(*APDFXRefTable::Load(Window(joined), 0), "\n");
    EXPECT_EQ(written.substr(0, 10), "xref\n0 5\n0");
}

// A number listed twice in one section is no error. The later entry, 222, is dropped and does not
// add to the count.
TEST(PDFXRefTable, KeepsTheFirstEntryOfANumber) {
    const std::string input = "xref\n1 1\n" + Entry(111) + "1 1\n" + Entry(222) + "trailer\n<< /Size 2 >>";
    APDFAutoType<APDFXRefTable> table = APDFXRefTable::Load(Window(input), 0);
    ASSERT_EQ(table->GetEntryCount(), 1u);
    EXPECT_EQ(table->FindItem(APDFReferenceValue(1, 0))->GetReference().GetOffset(), 111);
}

TEST(PDFXRefTable, OverlappingSubsectionsKeepEachNumbersFirstEntry) {
    // 0-3 from the first subsection; 2-5 adds only 4 and 5; 1 again changes nothing; 9 stands alone.
    const std::string input = "xref\n0 4\n" + Entry(0, 'f') + Entry(10) + Entry(20) + Entry(30) + "2 4\n" +
                              Entry(200) + Entry(300) + Entry(400) + Entry(500) + "1 1\n" + Entry(100) +
                              "9 1\n" + Entry(90) + "trailer\n<< /Size 10 >>";
    // Loading keeps the entries without making item objects; FindItem makes an item when its
    // number is asked for. ForEachEntry and the counts below work without creating any.
    APDFAutoType<APDFXRefTable> table = APDFXRefTable::Load(Window(input), 0);
    EXPECT_TRUE(table->GetItems().empty()) << "no entry is made before it is asked for";
    std::vector<std::pair<uint64_t, int64_t>> entries;
    table->ForEachEntry([&](uint64_t number, const APDFReferenceValue& reference) {
        entries.emplace_back(number, reference.GetOffset());
    });
    const std::vector<std::pair<uint64_t, int64_t>> expected = {{0, 0},   {1, 10},  {2, 20}, {3, 30},
                                                                {4, 400}, {5, 500}, {9, 90}};
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(table->GetEntryCount(), 7u);
    EXPECT_EQ(table->GetLastNumber(), 9u);
    // The second subsection also lists 3, with offset 300, but the first one's 30 stands.
    EXPECT_EQ(table->FindItem(APDFReferenceValue(3, 0))->GetReference().GetOffset(), 30);
    EXPECT_EQ(table->GetItems().size(), 1u) << "only the entry asked for";
    EXPECT_FALSE(table->FindItem(APDFReferenceValue(7, 0)));
    // The result of InsertItem says whether the number was already listed, not whether the call
    // worked: 7 returns false and is added, taking the count from 7 to 8. AddEntry below reports
    // the other way round, with false for a listed number.
    EXPECT_TRUE(table->InsertItem(APDFXRefItem::Create(APDFReferenceValue(5, 0)))) << "5 is listed";
    EXPECT_FALSE(table->InsertItem(APDFXRefItem::Create(APDFReferenceValue(7, 0))));
    EXPECT_EQ(table->GetEntryCount(), 8u);
    APDFReferenceValue listed(4, 0);
    EXPECT_FALSE(table->AddEntry(listed)) << "an entry of a listed number is not added";
}

TEST(PDFXRefTable, ShiftsReachEntriesMadeBeforeAndAfter) {
    const std::string input = "xref\n0 4\n" + Entry(0, 'f') + Entry(1000) + Entry(2000) + Entry(5, 'f') +
                              "trailer\n<< /Size 4 /Root 1 0 R >>";
    APDFAutoType<APDFXRefTable> source = APDFXRefTable::Load(Window(input), 0);
    APDFAutoType<APDFXRefTable> copy = APDFXRefTable::Clone(source);
    ASSERT_TRUE(copy);
    // This lookup makes the item for object 1 before the shifts, while object 2 is first looked up
    // after them. The two must agree on how shifts are applied.
    EXPECT_EQ(copy->FindItem(APDFReferenceValue(1, 0))->GetReference().GetOffset(), 1000);
    // Each pair is a start offset and the number of bytes to take off the offsets beyond it, and
    // the pairs add up. 1000 lies past 500 only and becomes 900; 2000 lies past both and becomes
    // 1700. The next call takes one more from each.
    copy->ShiftOffsets({{500, 100}, {1500, 200}});
    copy->ShiftOffsets({{0, 1}});
    // Made before the shifts and made after them: each shift counts once; free entries keep theirs.
    EXPECT_EQ(copy->FindItem(APDFReferenceValue(1, 0))->GetReference().GetOffset(), 1000 - 100 - 1);
    EXPECT_EQ(copy->FindItem(APDFReferenceValue(2, 0))->GetReference().GetOffset(), 2000 - 300 - 1);
    std::vector<int64_t> offsets;
    copy->ForEachEntry([&](uint64_t, const APDFReferenceValue& reference) { offsets.push_back(reference.GetOffset()); });
    EXPECT_EQ(offsets, (std::vector<int64_t>{0, 899, 1699, 5}));
    EXPECT_EQ(source->FindItem(APDFReferenceValue(2, 0))->GetReference().GetOffset(), 2000) << "the source keeps its own";
    // The copy writes every entry, shifted.
    const std::string written = Written(*copy, "\n");
    EXPECT_NE(written.find("0 4\n" + Entry(0, 'f') + Entry(899) + Entry(1699) + Entry(5, 'f')), std::string::npos)
        << written;
}

TEST(PDFXRefTable, UnreadableSectionsFailTheLoad) {
    const std::string good = "xref\n0 1\n" + Entry(0, 'f') + "trailer\n<< /Size 1 >>";
    struct Case {
        std::string input;
        uint64_t offset;
    };
    // In the last two cases the load starts at a second section, one byte past the end of the good
    // one because of the newline between them. Its Prev points beyond the input (9999) or into the
    // middle of the first section's "xref" keyword (3). A broken older section thus fails the
    // whole load, even when the newest one is readable.
    const Case cases[] = {
        {"xref\n0 1\n0000000000 65535 f\ntrailer\n<< /Size 1 >>", 0},  // 19-byte entry
        {"xref\ntrailer\n<< /Size 1 >>", 0},                           // no subsection
        {"xref\n0 2\n" + Entry(0, 'f') + "trailer\n<< /Size 1 >>", 0}, // too few entries
        {"xref\n0 1\n" + Entry(0, 'f') + "<< /Size 1 >>", 0},          // no "trailer"
        {"xref\n0 1\n" + Entry(0, 'f') + "trailer\n/Size 1", 0},       // no dictionary
        {"1 0 obj\n<< /Type /XRef >>\nstream\n", 0},                   // a cross-reference stream
        {good, good.size()},                                           // offset at the end
        {good + "\nxref\n0 1\n" + Entry(0, 'f') + "trailer\n<< /Size 1 /Prev 9999 >>", good.size() + 1},
        {good + "\nxref\n0 1\n" + Entry(0, 'f') + "trailer\n<< /Size 1 /Prev 3 >>", good.size() + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_THROW(APDFXRefTable::Load(Window(c.input), c.offset), AQVInternalException);
    }
    // The base text loads by itself, so the failures above come from what each case changes or
    // adds.
    EXPECT_NO_THROW(APDFXRefTable::Load(Window(good), 0));
}

TEST(PDFXRefTable, APrevChainThatLoopsFailsTheLoad) {
    // A section whose "Prev" is itself, and two sections that name each other.
    const std::string self = "xref\n0 1\n" + Entry(0, 'f') + "trailer\n<< /Size 1 /Prev 0000000000 >>";
    std::string looped = self;
    // The new number has the same ten digits as the old one, so the text keeps its length.
    looped.replace(looped.find("/Prev 0000000000"), 16, "/Prev 0000000001");
    // The leading space moves the section to offset 1. At offset 0 the loop could not be
    // expressed, since a Prev of 0 ends the chain.
    looped = " " + looped;
    EXPECT_THROW(APDFXRefTable::Load(Window(looped), 1), AQVInternalException);

    std::string first = " xref\n0 1\n" + Entry(0, 'f') + "trailer\n<< /Size 1 /Prev SECOND____ >>\n";
    // The first text is 69 bytes long, so the second section starts at 69 and the placeholder
    // becomes "0000000069". It is ten characters wide, so filling it in moves nothing.
    const size_t second = first.size();
    std::string pair = first + "xref\n0 1\n" + Entry(0, 'f') + "trailer\n<< /Size 1 /Prev 0000000001 >>";
    char text[16];
    std::snprintf(text, sizeof text, "%010zu", second);
    pair.replace(pair.find("SECOND____"), 10, text);
    // The loop has to be caught from either end: 69 leads to 1 and back to 69, and 1 leads to 69
    // and back to 1.
    EXPECT_THROW(APDFXRefTable::Load(Window(pair), second), AQVInternalException);
    EXPECT_THROW(APDFXRefTable::Load(Window(pair), 1), AQVInternalException);
}

// Zero, an indirect reference, a string and a missing key all load as a section with nothing
// before it. Only a direct nonzero number is followed, and that one must lead to a readable
// section.
TEST(PDFXRefTable, APrevThatIsNoDirectNumberEndsTheChain) {
    for (const char* prev : {"/Prev 0", "/Prev 5 0 R", "/Prev (12)", ""}) {
        SCOPED_TRACE(prev);
        const std::string input = "xref\n0 1\n" + Entry(0, 'f') + "trailer\n<< /Size 1 " + prev + " >>";
        APDFAutoType<APDFXRefTable> table = APDFXRefTable::Load(Window(input), 0);
        EXPECT_FALSE(table->GetPrev());
        EXPECT_EQ(table->GetPrevOffset(), 0u);
    }
}

// Two sections: the newest lists objects 1 (generation 1) and 3; the older 1 (generation 0) and 2.
class PDFXRefChain : public ::testing::Test {
protected:
    void SetUp() override {
        // The header line is 9 bytes long, so the older section starts at offset 9, the value of
        // Prev in the newest trailer. A longer header would need a new Prev.
        const std::string older = "%PDF-1.4\nxref\n0 3\n" + Entry(0, 'f') + Entry(100) + Entry(200) +
                                  "trailer\n<< /Size 10 /Root 1 0 R >>\n";
        // This trailer has neither Size nor Root, so the tests can see where those values come
        // from when the newest section lacks them.
        input = older + "xref\n1 1\n" + Entry(300, 'n', 1) + "3 1\n" + Entry(400) + "trailer\n<< /Prev 9 >>";
        newestOffset = older.size();
        table = APDFXRefTable::Load(Window(input), newestOffset);
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests may
        // use GetPrev() without checking it again.
        ASSERT_TRUE(table->GetPrev());
    }
    std::string input;
    uint64_t newestOffset = 0;
    APDFAutoType<APDFXRefTable> table;
};

// Number and generation must both match. The newest section lists object 1 with generation 1, so a
// search for generation 0 passes it by and finds offset 100 in the older section. Free entries are
// found too, as object 0 shows.
TEST_F(PDFXRefChain, FindsTheNewestEntryWithTheGeneration) {
    EXPECT_EQ(table->FindItem(APDFReferenceValue(1, 1))->GetReference().GetOffset(), 300);
    EXPECT_EQ(table->FindItem(APDFReferenceValue(1, 0))->GetReference().GetOffset(), 100);
    EXPECT_EQ(table->FindItem(APDFReferenceValue(2, 0))->GetReference().GetOffset(), 200);
    EXPECT_TRUE(table->FindItem(APDFReferenceValue(0, 0)));
    EXPECT_FALSE(table->FindItem(APDFReferenceValue(2, 1)));
    EXPECT_FALSE(table->FindItem(APDFReferenceValue(7, 0)));
}

TEST_F(PDFXRefChain, ComputesAMissingSizeAndTakesRootFromOlderSections) {
    EXPECT_EQ(table->GetSize(), 12u) << "two entries here plus the older section's 10";
    // The input's trailer has no Size, so the computed value has been put into the trailer
    // dictionary.
    EXPECT_TRUE(table->GetTrailer()->FindValue("Size"));
    EXPECT_EQ(table->GetRoot()->AsReference()->GetReferenceValue().GetNumber(), 1u);
    // The highest number is taken from the entries and has no fixed tie to Size, which is 12 here.
    EXPECT_EQ(table->GetMaxNumber(), 3u);
}

TEST_F(PDFXRefChain, NewSectionsNumberNewObjectsPastTheChain) {
    APDFAutoType<APDFXRefTable> section = APDFXRefTable::Create(table);
    ASSERT_EQ(section->GetPrev()->GetSize(), 12u);
    // A reference made without a number gets one from AddEntry, which writes it back into the
    // argument. Numbering goes on from the highest listed number, 3, and not from Size, so the new
    // objects are 4 and 5.
    APDFReferenceValue first, second;
    EXPECT_TRUE(section->AddEntry(first));
    EXPECT_TRUE(section->AddEntry(second));
    EXPECT_EQ(first.GetNumber(), 4u);
    EXPECT_EQ(second.GetNumber(), 5u);
    EXPECT_TRUE(first.IsInUse());
    EXPECT_EQ(section->GetSize(), 12u) << "already above the new numbers";
    APDFReferenceValue again(5, 0);
    EXPECT_FALSE(section->AddEntry(again)) << "the section has an entry of that number";
    // An explicit number may leave a gap. Size then rises to one above it, from 12 to 21.
    APDFReferenceValue high(20, 0);
    EXPECT_TRUE(section->AddEntry(high));
    EXPECT_EQ(section->GetSize(), 21u);
    // Object 1 is listed only in the older sections, so the new section accepts an entry for it.
    // This is how a changed object replaces its earlier entry.
    APDFReferenceValue rewritten(1, 1);
    EXPECT_TRUE(section->AddEntry(rewritten));
    EXPECT_EQ(section->GetSize(), 21u) << "a number already counted does not raise Size";

    // The usual case: "Size" one above the highest number grows by one per new object.
    std::string entries;
    for (int i = 0; i < 10; ++i)
        entries += Entry(i == 0 ? 0 : 100 + i, i == 0 ? 'f' : 'n');
    const std::string full = "xref\n0 10\n" + entries + "trailer\n<< /Size 10 >>";
    APDFAutoType<APDFXRefTable> grown = APDFXRefTable::Create(APDFXRefTable::Load(Window(full), 0));
    APDFReferenceValue a, b;
    grown->AddEntry(a);
    grown->AddEntry(b);
    EXPECT_EQ(a.GetNumber(), 10u);
    EXPECT_EQ(b.GetNumber(), 11u);
    EXPECT_EQ(grown->GetSize(), 12u);
}

TEST_F(PDFXRefChain, ShiftsInUseOffsetsOnly) {
    APDFAutoType<APDFXRefTable> copy = APDFXRefTable::Clone(table);
    // The shifts reach older sections through the chain. 300 lies past the first two starts and
    // loses 20 + 30, giving 250; 100 lies past the first only and gives 80. No offset here reaches
    // 350, so the 1000 is never taken off.
    copy->ShiftOffsets({{50, 20}, {150, 30}, {350, 1000}});
    EXPECT_EQ(copy->FindItem(APDFReferenceValue(1, 1))->GetReference().GetOffset(), 250);
    EXPECT_EQ(copy->FindItem(APDFReferenceValue(1, 0))->GetReference().GetOffset(), 80);
    EXPECT_EQ(copy->FindItem(APDFReferenceValue(0, 0))->GetReference().GetOffset(), 0);
    EXPECT_EQ(table->FindItem(APDFReferenceValue(1, 1))->GetReference().GetOffset(), 300)
        << "the original is kept";

    APDFReferenceValue freeEntry(5, 1);
    freeEntry.SetOffset(1000);
    APDFAutoType<APDFXRefItem> item = APDFXRefItem::Create(freeEntry);
    item->ShiftOffset({{10, 200}});
    EXPECT_EQ(item->GetReference().GetOffset(), 1000) << "a free entry keeps the next free number";
    freeEntry.SetInUse(true);
    // The same item is given the same number as an in-use entry. It is now a file position, so it
    // moves: 1000 - 200 = 800.
    item->SetReference(freeEntry);
    item->ShiftOffset({{10, 200}});
    EXPECT_EQ(item->GetReference().GetOffset(), 800);
}

// A value set on the original's trailer does not reach the clone, so changes meant for the clone
// must be made after cloning. Entries are carried over for the whole chain, 2 in the newest
// section and 3 in the older.
TEST_F(PDFXRefChain, CloneReadsTheTrailerAgainFromTheInput) {
    table->GetTrailer()->SetValue("Extra", APDFAutoType<APDFNumberData>::Create());
    APDFAutoType<APDFXRefTable> copy = APDFXRefTable::Clone(table);
    EXPECT_FALSE(copy->GetTrailer()->FindValue("Extra"));
    EXPECT_TRUE(copy->GetTrailer()->FindValue("Prev"));
    EXPECT_EQ(copy->GetEntryCount(), 2u);
    ASSERT_TRUE(copy->GetPrev());
    EXPECT_EQ(copy->GetPrev()->GetEntryCount(), 3u);
    EXPECT_FALSE(copy->HasData());
}

TEST_F(PDFXRefChain, WritesOlderSectionsFirstWithTheirNewOffsets) {
    APDFMemoryWriter sink;
    APDFContentComposer composer(&sink, false, true);
    composer.SetEOL("\n");
    // These four bytes put the older section at offset 4 instead of 9, so a Prev copied from the
    // input would show up as wrong.
    composer.WriteString("HEAD");
    APDFAutoType<APDFXRefTable> copy = APDFXRefTable::Clone(table);
    // GetRoot finds the value in the older section, and SetRoot then gives it to the newest one,
    // whose own trailer has none.
    copy->SetRoot(copy->GetRoot());
    // Must run before Write: the newest trailer needs the offset at which the older section has
    // just been written.
    copy->WritePrevSections(composer);
    const uint64_t newest = composer.GetPosition();
    copy->Write(composer);
    const std::string out(sink.GetBytes().begin(), sink.GetBytes().end());
    EXPECT_EQ(out.compare(4, 9, "xref\n0 3\n"), 0);
    EXPECT_EQ(out.compare(newest, 9, "xref\n1 1\n"), 0);
    EXPECT_NE(out.find("/Prev 4\n"), std::string::npos) << out;
    EXPECT_EQ(pdftest::Count(out, "/Root 1 0 R"), 2u) << "every section gets a Root";
}

// With no entries the header "0 0" is still written, so the section has a subsection line. Size
// comes out as 0.
TEST(PDFXRefTable, WritesAnEmptySection) {
    APDFAutoType<APDFXRefTable> section = APDFXRefTable::Create(APDFAutoType<APDFXRefTable>());
    APDFAutoType<APDFReferenceData> root = APDFAutoType<APDFReferenceData>::Create();
    root->SetContent(APDFReferenceValue(1, 0));
    section->SetRoot(root);
    EXPECT_EQ(Written(*section, "\r"), "xref\r0 0\rtrailer\r<<\r/Root 1 0 R\r/Size 0\r>>");
}

TEST(PDFXRefTable, RefusesToWriteATrailerWithoutRootOrPrev) {
    APDFAutoType<APDFXRefTable> older = APDFXRefTable::Create(APDFAutoType<APDFXRefTable>());
    APDFAutoType<APDFXRefTable> section = APDFXRefTable::Create(older);
    APDFMemoryWriter sink;
    APDFContentComposer composer(&sink, false, true);
    EXPECT_THROW(older->WriteTrailer(composer), AQVInternalException) << "no Root";
    APDFAutoType<APDFReferenceData> root = APDFAutoType<APDFReferenceData>::Create();
    root->SetContent(APDFReferenceValue(1, 0));
    // Setting the root on the newer section also reaches the older one, whose trailer can be
    // written after this.
    section->SetRoot(root);
    EXPECT_NO_THROW(older->WriteTrailer(composer));
    const uint64_t before = composer.GetPosition();
    // The section has an older one behind it, but WritePrevSections has not been called. The
    // refusal comes before a byte is written, so the position stays the same.
    EXPECT_THROW(section->WriteTrailer(composer), AQVInternalException) << "no Prev";
    EXPECT_EQ(composer.GetPosition(), before);
    // The root has to be a reference to an object; a direct value or an empty holder is rejected
    // as a bad parameter.
    EXPECT_THROW(section->SetRoot(APDFAutoType<APDFNumberData>::Create()), AQVBadParameterException);
    EXPECT_THROW(section->SetRoot(APDFAutoType<APDFData>()), AQVBadParameterException);
}

} // namespace

namespace {

TEST(PDFXRefTable, AChainLongerThanAnyRealFileFailsTheLoad) {
    // Builds sections one after the other, each naming the one before, and returns the text with
    // the offset of the newest. With two sections they start at 9 and 60, and the second has
    // "/Prev 9".
    auto chain = [](size_t sections) {
        std::string input = "%PDF-1.4\n";
        size_t previous = 0;
        for (size_t i = 0; i < sections; ++i) {
            const size_t offset = input.size();
            input += "xref\n0 1\n" + Entry(0, 'f') + "trailer\n<< /Size 1";
            // Zero can stand for "no section yet" because the header line keeps any section from
            // starting at offset 0.
            if (previous)
                input += " /Prev " + std::to_string(previous);
            input += " >>\n";
            previous = offset;
        }
        return std::make_pair(input, previous);
    };
    // The limit counts the newest section too: a chain of exactly kMaxSections loads and one more
    // fails, although every section in it is well formed.
    const auto [longest, newest] = chain(APDFXRefTable::kMaxSections);
    EXPECT_NO_THROW(APDFXRefTable::Load(Window(longest), newest));
    const auto [tooLong, tooLongNewest] = chain(APDFXRefTable::kMaxSections + 1);
    EXPECT_THROW(APDFXRefTable::Load(Window(tooLong), tooLongNewest), AQVInternalException);
}

} // namespace
