// Arrays, dictionaries and references: reading, exact written forms, ownership and resolution.

#include "APDFArrayData.h"
#include "APDFBooleanData.h"
#include "APDFDictionaryData.h"
#include "APDFNumberData.h"
#include "APDFReferenceData.h"
#include "APDFString.h"
#include "AQVException.h"
#include "values_support.h"

#include <gtest/gtest.h>

using namespace values_test;

namespace {

APDFAutoType<APDFData> ParseContent(const char* text) {
    // The scanner ends with this function, so tests that check the unread rest make their own.
    auto scanner = ScannerOver(text);
    return scanner.ScanValue();
}

APDFAutoType<APDFData> Number(int32_t n) {
    auto number = APDFAutoType<APDFNumberData>::Create();
    number->SetContent(APDFNumberValue(n));
    return number;
}

APDFAutoType<APDFReferenceData> Reference(uint64_t number, uint64_t generation) {
    // The new reference has no owner yet, so it resolves to nothing until it is stored somewhere
    // below a document.
    auto reference = APDFAutoType<APDFReferenceData>::Create();
    reference->SetContent(APDFReferenceValue(number, generation));
    return reference;
}

} // namespace

TEST(PDFDictionaryTest, WrittenOneEntryPerLineInUnsignedKeyOrder) {
    auto page = ParseContent("<< /Type /Page /Count 3 >>");
    ASSERT_TRUE(page);
    // The entries come out sorted, not in the order read: Type was read first but Count is written
    // first.
    EXPECT_EQ(Written(page, "\r\n"), "<<\r\n/Count 3\r\n/Type /Page\r\n>>");

    auto dictionary = APDFAutoType<APDFDictionaryData>::Create();
    for (const char* key : {"a", "B", "AA", "Length", "Type", "\xe9t\xe9", "A"})
        dictionary->SetValue(key, Number(1));
    std::string order;
    dictionary->ForEach([&](const std::string& key, APDFAutoType<APDFData>&) { order += key + ","; });
    // As a signed char the byte 0xE9 would be negative and sort before "A"; its last place shows
    // that bytes compare as unsigned. A key that is the beginning of another comes first, as "A"
    // before "AA".
    EXPECT_EQ(order, "A,AA,B,Length,Type,a,\xe9t\xe9,");

    auto empty = APDFAutoType<APDFDictionaryData>::Create();
    EXPECT_EQ(Written(empty), "<<\n>>");
    // The composer's own line end until an update sets another.
    StringSink sink;
    APDFContentComposer composer(&sink, false, false);
    composer.WriteData(empty);
    EXPECT_EQ(sink.text, "<<\r>>");
}

TEST(PDFDictionaryTest, NestedContainersAndNull) {
    auto kids = APDFAutoType<APDFArrayData>::Create();
    kids->AddValue(Reference(3, 0));
    auto node = APDFAutoType<APDFDictionaryData>::Create();
    node->SetValue("Kids", kids);
    node->SetValue("Parent", {});
    // A nested container opens on the line of its key, its elements take a line each, and nothing
    // is indented.
    EXPECT_EQ(Written(node), "<<\n/Kids [\n3 0 R\n]\n/Parent null\n>>");
    EXPECT_FALSE(node->HasValue("Parent"));
    EXPECT_TRUE(node->GetValue("Parent").IsEmpty());
    EXPECT_TRUE(node->HasValue("Kids"));
    // A key that is not there throws here, unlike the null entry above, which gives an empty
    // holder. FindValue and RemoveValue report a missing key without throwing.
    EXPECT_THROW(node->GetValue("Missing"), AQVNotFoundException);
    EXPECT_TRUE(node->FindValue("Missing").IsEmpty());
    EXPECT_FALSE(node->RemoveValue("Missing"));
}

TEST(PDFDictionaryTest, ReadRules) {
    auto twice = ParseContent("<< /Type /A /Type /B >>");
    ASSERT_TRUE(twice);
    // A repeated key keeps one entry, and the later value replaces the earlier one.
    EXPECT_EQ(twice->AsDictionary()->GetCount(), 1u);
    EXPECT_EQ(APDFData::RequireName(twice->AsDictionary()->GetValue("Type"))->GetString(), "B");

    auto packed = ParseContent("<</A[1 2]/B<</C(x)>>/D<41>/E 1 0 R/F true>>");
    ASSERT_TRUE(packed);
    // Delimiters are enough to separate the tokens. The five keys are A, B, D, E and F; C belongs
    // to the dictionary inside B.
    EXPECT_EQ(packed->AsDictionary()->GetCount(), 5u);
    EXPECT_TRUE(packed->AsDictionary()->GetValue("E")->AsReference());

    // Keys are names: escapes decode when read and are written again, so the key reads back.
    auto escaped = ParseContent("<< /My#20Gray /Device#47ray /A#23B 1 >>");
    ASSERT_TRUE(escaped);
    EXPECT_TRUE(escaped->AsDictionary()->HasValue("My Gray"));
    EXPECT_EQ(APDFData::RequireName(escaped->AsDictionary()->GetValue("My Gray"))->GetString(), "DeviceGray");
    // The byte 0x47 is G, a regular character, so it is written plainly, while the space (0x20)
    // and the "#" (0x23) get their escapes back.
    EXPECT_EQ(Written(escaped), "<<\n/A#23B 1\n/My#20Gray /DeviceGray\n>>");

    // In "<< /A 1 %c >>" the comment has no line end and so swallows the closing ">>". The other
    // texts lack the end, have a bad value or have a key without a slash. Entries already read do
    // not matter: a refused parse puts the scanner back at the start.
    for (const char* text : {"<<x", "<< /A 1", "<< /A nullx >>", "<< /A 1 %c >>", "<< A 1 >>"}) {
        auto scanner = ScannerOver(text);
        EXPECT_TRUE(APDFDictionaryData::Parse(scanner).IsEmpty()) << text;
        EXPECT_EQ(Rest(scanner), text);
    }
}

TEST(PDFDictionaryTest, NullAndCommentsInsideContainers) {
    // null is the empty holder: the key is there but counts as absent, and is written as null again.
    auto value = ParseContent("<< /A null /B [ 1 null %x\n 2 ] % note\r/C%\n3 /D null>>");
    ASSERT_TRUE(value);
    auto dictionary = value->AsDictionary();
    // The two null entries are counted, although HasValue denies them.
    EXPECT_EQ(dictionary->GetCount(), 4u);
    EXPECT_FALSE(dictionary->HasValue("A"));
    EXPECT_FALSE(dictionary->HasValue("D"));
    EXPECT_TRUE(dictionary->GetValue("A").IsEmpty());
    auto array = dictionary->GetValue("B")->AsArray();
    ASSERT_EQ(array->GetCount(), 3u);
    // A null keeps its place in an array, so the 2 stays at index 2 and does not move down to 1.
    EXPECT_TRUE(array->At(1).IsEmpty());
    EXPECT_EQ(APDFData::RequireNumber(array->At(2))->GetNumberValue().GetInt(), 2);
    EXPECT_EQ(APDFData::RequireNumber(dictionary->GetValue("C"))->GetNumberValue().GetInt(), 3);
    // The comments are gone from the written form. They also acted as separators: the name in
    // "/C%" ends at the percent sign, and the value 3 follows on the next line.
    EXPECT_EQ(Written(value), "<<\n/A null\n/B [\n1\nnull\n2\n]\n/C 3\n/D null\n>>");
    // Words that only begin with null are no value.
    for (const char* text : {"[nullx]", "[null1]", "<< /A nulltrue >>"}) {
        // This is stricter than for booleans, where APDFBooleanData::Parse takes "true" out of
        // "trueX" and leaves the X.
        auto scanner = ScannerOver(text);
        EXPECT_TRUE(scanner.ScanValue().IsEmpty()) << text;
    }
    // A delimiter directly after null ends the word just as white space does; here these are a
    // bracket, a slash, a parenthesis and a percent sign.
    for (const char* text : {"[null]", "[null/A]", "[(a)null(b)]", "<</A null/B 1>>", "[null%c\n]"}) {
        auto scanner = ScannerOver(text);
        EXPECT_FALSE(scanner.ScanValue().IsEmpty()) << text;
        EXPECT_EQ(Rest(scanner), "") << text;
    }
}

TEST(PDFDictionaryTest, ValuesAreOwnedByTheirContainer) {
    auto value = ParseContent("<< /A [ 1 << /B 2 >> ] >>");
    ASSERT_TRUE(value);
    auto dictionary = value->AsDictionary();
    auto array = dictionary->GetValue("A")->AsArray();
    // An owner link leads one level up, to the direct container and not to the outermost one.
    EXPECT_EQ(array->GetOwner(), dictionary.Get());
    EXPECT_EQ(array->At(0)->GetOwner(), array.Get());
    auto inner = array->At(1)->AsDictionary();
    EXPECT_EQ(inner->GetValue("B")->GetOwner(), inner.Get());
}

TEST(PDFArrayTest, ReadWriteAndAccess) {
    auto array = ParseContent("[1 (two) /Three [4] <05>]");
    ASSERT_TRUE(array);
    EXPECT_EQ(Written(array), "[\n1\n(two)\n/Three\n[\n4\n]\n<05>\n]");
    EXPECT_EQ(array->AsArray()->GetCount(), 5u);
    EXPECT_THROW(array->AsArray()->At(5), AQVNotFoundException);

    auto empty = ParseContent("[]");
    ASSERT_TRUE(empty);
    EXPECT_EQ(Written(empty), "[\n]");

    auto three = APDFAutoType<APDFArrayData>::Create();
    for (int i = 0; i < 3; ++i)
        three->AddValue(Number(i));
    // With three elements the valid indexes are 0 to 2. At does not grow the array; AddValue does
    // that.
    EXPECT_THROW(three->At(3), AQVNotFoundException);
    // Assigning through At stores without owner link or change report.
    auto replacement = Number(9);
    three->At(1) = replacement;
    EXPECT_EQ(replacement->GetOwner(), nullptr);
    EXPECT_EQ(Written(three), "[\n0\n9\n2\n]");
}

TEST(PDFReferenceTest, ReadTable) {
    // White space is required before the R, so "12 0R" is refused, but not after it, so "12 0 Rx"
    // leaves the x. The two numbers are read as ordinary numbers and then made unsigned integers:
    // -1 becomes 0 and 1.9 becomes 1.
    struct Case {
        const char* text;
        bool ok;
        uint64_t number;
        uint64_t generation;
        const char* rest;
    } cases[] = {
        {"12 0 R", true, 12, 0, ""},   {"12 0R", false, 0, 0, "12 0R"}, {"12 -1 R", true, 12, 0, ""},
        {"12 0 Rx", true, 12, 0, "x"}, {" 7\n2\tR", true, 7, 2, ""},    {"1.9 0 R", true, 1, 0, ""},
        {"12 R", false, 0, 0, "12 R"}, {"12 0", false, 0, 0, "12 0"},
    };
    for (const auto& c : cases) {
        auto scanner = ScannerOver(c.text);
        auto reference = APDFReferenceData::Parse(scanner);
        EXPECT_EQ(static_cast<bool>(reference), c.ok) << c.text;
        if (reference) {
            EXPECT_EQ(reference->GetReferenceValue().GetNumber(), c.number) << c.text;
            EXPECT_EQ(reference->GetReferenceValue().GetGeneration(), c.generation) << c.text;
            // The text of a reference carries neither an offset nor a state, so both keep their
            // initial values.
            EXPECT_EQ(reference->GetReferenceValue().GetOffset(), 0);
            EXPECT_FALSE(reference->GetReferenceValue().IsInUse());
        }
        // For refused rows the rest is the whole text, including numbers that were read before the
        // R was missed.
        EXPECT_EQ(Rest(scanner), c.rest) << c.text;
    }
    EXPECT_EQ(Written(Reference(12, 0)), "12 0 R");
    // 4000000000 lies above INT32_MAX (2147483647), so object numbers must not pass through a
    // 32-bit signed value on their way out.
    EXPECT_EQ(Written(Reference(4000000000ull, 65535)), "4000000000 65535 R");
}

TEST(PDFReferenceTest, ValueOrderAndEquality) {
    APDFReferenceValue a(5, 0);
    APDFReferenceValue b(5, 1);
    // The order looks at the object number alone, while equality also compares the generation. An
    // ordered container using this order would therefore treat 5 0 and 5 1 as the same key.
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_FALSE(a == b);
    APDFReferenceValue c(5, 0);
    c.SetOffset(100);
    c.SetInUse(true);
    // Offset and in-use state take no part in equality, though a copy carries them along.
    EXPECT_TRUE(a == c);
    EXPECT_TRUE(APDFReferenceValue(4, 9) < a);
    APDFReferenceValue copy = c;
    EXPECT_EQ(copy.GetOffset(), 100);
    EXPECT_TRUE(copy.IsInUse());
}

class PDFResolveTest : public ::testing::Test {
protected:
    void SetUp() override {
        document = APDFAutoType<FakeDocument>::Create();
        // Objects 3, 4 and 5 are a number, a boolean and a name, so that casts through references
        // can be tried on different target types.
        document->AddObject(3, Number(42));
        auto flag = APDFAutoType<APDFBooleanData>::Create();
        flag->SetContent(true);
        document->AddObject(4, flag);
        auto name = APDFAutoType<APDFNameData>::Create();
        name->SetContent("Page");
        document->AddObject(5, name);
        // Object 6 holds a dictionary that refers to object 3 and to a missing object 99.
        auto holder = ParseContent("<< /N 3 0 R /M 99 0 R /Kids [ 3 0 R 5 0 R ] >>");
        document->AddObject(6, holder);
        dictionary = holder->AsDictionary();
        // Done after the last AddObject, so that the tests count change reports from zero.
        document->changedChildren.clear();
    }
    // This reaches the references below the dictionary. A test that puts references elsewhere has
    // to release them itself, as ReferenceCyclesEnd does.
    void TearDown() override {
        // References cache their targets; drop the caches before the objects go.
        dictionary->ReleaseResolved(true);
    }

    // Members are destroyed in reverse order, so the dictionary holder declared below goes before
    // the document.
    APDFAutoType<FakeDocument> document;
    APDFAutoType<APDFDictionaryData> dictionary;
};

TEST_F(PDFResolveTest, ForwardingCastsAndCache) {
    auto reference = dictionary->GetValue("N")->AsReference();
    ASSERT_TRUE(reference);
    // AsReference answers for the reference itself, whereas AsNumber below is passed on to the
    // target.
    EXPECT_EQ(reference->AsReference().Get(), reference.Get());
    auto number = reference->AsNumber();
    ASSERT_TRUE(number);
    EXPECT_EQ(number->GetNumberValue().GetInt(), 42);
    EXPECT_EQ(APDFData::RequireNumber(dictionary->GetValue("N"))->GetNumberValue().GetInt(), 42);
    // Taken after the first casts, so the checks do not depend on how many lookups those needed.
    const int resolvedOnce = document->resolveCount;
    reference->AsNumber();
    EXPECT_EQ(document->resolveCount, resolvedOnce); // cached

    // Dropped by the release below the dictionary; the next cast resolves again.
    EXPECT_EQ(dictionary->ReleaseResolved(false), 0u);
    // The result is the number of caches dropped: N was resolved, while M and the two references
    // in Kids were not touched. Without the true argument nothing below the dictionary is
    // released.
    EXPECT_EQ(dictionary->ReleaseResolved(true), 1u);
    EXPECT_EQ(dictionary->ReleaseResolved(true), 0u);
    ASSERT_TRUE(reference->AsNumber());
    EXPECT_EQ(document->resolveCount, resolvedOnce + 1);
}

TEST_F(PDFResolveTest, CastsThatAreNotPassedOn) {
    auto toBoolean = Reference(4, 0);
    // Storing the reference gives it an owner chain up to the document, without which it could not
    // be resolved.
    dictionary->SetValue("F", toBoolean);
    // Object 4 is a boolean, yet the cast through the reference is empty; the target has to be
    // fetched with GetReferencedData first.
    EXPECT_TRUE(toBoolean->AsBoolean().IsEmpty());
    EXPECT_THROW(APDFData::RequireBoolean(*toBoolean), AQVNotFoundException);
    EXPECT_TRUE(toBoolean->AsCommand().IsEmpty());
    EXPECT_TRUE(toBoolean->GetReferencedData()->AsBoolean());
    auto toName = Reference(5, 0);
    dictionary->SetValue("T", toName);
    EXPECT_EQ(toName->AsName()->GetString(), "Page");
    // Here the cast is passed on, but the target is a name, so the result is empty as for a direct
    // cast.
    EXPECT_TRUE(toName->AsNumber().IsEmpty());
}

TEST_F(PDFResolveTest, UnresolvableReferenceTriesAgainEveryTime) {
    auto missing = dictionary->GetValue("M")->AsReference();
    EXPECT_TRUE(missing->AsNumber().IsEmpty());
    const int count = document->resolveCount;
    EXPECT_TRUE(missing->GetReferencedData().IsEmpty());
    // A failed lookup is not cached, so an object added later can still be found.
    EXPECT_EQ(document->resolveCount, count + 1);
    EXPECT_THROW(APDFData::RequireDictionary(*missing), AQVNotFoundException);
    // Not under any document: nothing resolves.
    auto alone = Reference(3, 0);
    EXPECT_TRUE(alone->AsNumber().IsEmpty());
    EXPECT_TRUE(alone->GetIndirect().IsEmpty());
}

TEST_F(PDFResolveTest, ReleaseCountsEveryCachedReferenceBelow) {
    auto kids = dictionary->GetValue("Kids")->AsArray();
    ASSERT_TRUE(kids->At(0)->AsNumber());
    ASSERT_TRUE(kids->At(1)->AsName());
    ASSERT_TRUE(dictionary->GetValue("N")->AsNumber());
    // The cache belongs to the reference, not to the target: N and the first kid both lead to
    // object 3 and count separately. M was not resolved and adds nothing.
    EXPECT_EQ(dictionary->ReleaseResolved(true), 3u);
}

TEST_F(PDFResolveTest, ReferenceCyclesEnd) {
    // Object 7 is "8 0 R" and object 8 is "7 0 R".
    auto toEight = Reference(8, 0);
    auto toSeven = Reference(7, 0);
    document->AddObject(7, toEight);
    document->AddObject(8, toSeven);
    // Following the chain from here leads to object 8, then object 7, which is this same
    // reference. The cast has to give up with an empty result instead of going round without end.
    EXPECT_TRUE(toEight->AsNumber().IsEmpty());
    EXPECT_TRUE(toSeven->AsDictionary().IsEmpty());
    // Neither reference lies below the fixture's dictionary, so TearDown would not drop these
    // caches.
    toEight->ReleaseResolved(true);
    toSeven->ReleaseResolved(true);
}

TEST_F(PDFResolveTest, ChangeReportsNameTheTopElement) {
    // The cast goes through the reference "3 0 R", so this is the number of object 3 itself and
    // not a copy.
    auto number = APDFData::RequireNumber(dictionary->GetValue("Kids")->AsArray()->At(0));
    // The number belongs to object 3: its change reaches the document from object 3's entry.
    number->SetNumberValue(APDFNumberValue(43));
    ASSERT_EQ(document->changedChildren.size(), 1u);
    EXPECT_EQ(document->changedChildren[0], document->entries[3].Get());
    number->SetNumberValue(APDFNumberValue(43.0)); // equal: no report
    EXPECT_EQ(document->changedChildren.size(), 1u);
}
