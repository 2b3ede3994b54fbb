// Indirect objects: placing, lazy loading, streams, the written form and modifications.

#include "APDFArrayData.h"
#include "APDFContentComposer.h"
#include "APDFDataModificator.h"
#include "APDFDictionaryData.h"
#include "APDFIndirectData.h"
#include "APDFNumberData.h"
#include "APDFStreamData.h"
#include "APDFStreamWriter.h"
#include "APDFXRefTable.h"
#include "AQVException.h"
#include "document_support.h"

#include <gtest/gtest.h>

using namespace pdftest;

namespace {

// Builds small PDFs in memory and follows an indirect object from its cross-reference entry
// through parsing to writing. Most tests use ObjectFile, which places one object text as number 4
// behind this catalog; tests that need two objects lay out the offsets themselves. Resolving gives
// an object that is still unloaded, and GetData parses it on demand. The loaded state stays with
// the document's object, so repeated calls of Object() see what an earlier call did. A load can
// fail in two ways that the tests keep apart: an empty value, or AQVNotFoundException.
const std::string kCatalog = "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";

// A file whose object 4 is the given text, listed at the offset of its first byte plus shift.
struct ObjectFile {
    ObjectFile(const std::string& object, int64_t shift = 0) : file(Make(object, shift)) {}
    // The header line is 9 bytes and the catalog text 49, so the object starts at 58. A shift of 4
    // lists it at 62 instead, which in "4 0 obj" is the letter o.
    static TestDocument Make(const std::string& object, int64_t shift) {
        const std::string body = "%PDF-1.4\n" + kCatalog + object + "\n";
        return TestDocument(WithTable(body, {{1, 9}, {4, 9 + kCatalog.size() + shift}}));
    }
    APDFAutoType<APDFIndirectData> Object() {
        APDFAutoType<APDFElement> item = file.document->Resolve(APDFReferenceValue(4, 0));
        return item ? item->GetIndirect() : APDFAutoType<APDFIndirectData>();
    }
    // Reads the range as it stands and does not load the object, so the result depends on whether
    // GetData ran before.
    std::string Range() {
        APDFAutoType<APDFIndirectData> object = Object();
        return std::string(reinterpret_cast<const char*>(object->GetDataProxy().GetBytes()),
                           object->GetDataProxy().GetLength());
    }
    TestDocument file;
};

// The marker text keeps a value that is no stream apart from a stream with no bytes, which gives
// an empty string.
std::string StreamBytes(const APDFAutoType<APDFData>& value) {
    APDFAutoType<APDFStreamData> stream = value ? value->AsStream() : APDFAutoType<APDFStreamData>();
    if (!stream)
        return "<no stream>";
    return std::string(reinterpret_cast<const char*>(stream->GetDataProxy().GetBytes()),
                       stream->GetDataProxy().GetLength());
}

TEST(PDFIndirectData, LoadsOnlyWhenAskedAndNarrowsItsRange) {
    ObjectFile f("4 0 obj<</A 1>>endobj");
    APDFAutoType<APDFIndirectData> object = f.Object();
    ASSERT_TRUE(object);
    EXPECT_FALSE(object->IsLoaded());
    // Before parsing, the end of the object is not known; the table gives only its start.
    EXPECT_FALSE(object->IsExact());
    APDFAutoType<APDFData> value = object->GetData();
    ASSERT_TRUE(value);
    EXPECT_EQ(value->AsDictionary()->FindValue("A")->AsNumber()->GetNumberValue().GetInt(), 1);
    EXPECT_TRUE(object->IsExact());
    // The text is 21 bytes long, and the line feed that ObjectFile appends makes the range 22.
    EXPECT_EQ(f.Range(), "4 0 obj<</A 1>>endobj\n") << "one white-space byte after endobj";
    // The value points back at the object that holds it, which is how a change deep inside can be
    // traced to the object to be written.
    EXPECT_EQ(value->GetOwner(), object.Get());
    EXPECT_EQ(value->GetIndirect(), object);
}

// Just one byte after endobj belongs to the object. Of a CRLF pair that is the CR, so the range
// ends between the two.
TEST(PDFIndirectData, EndobjFollowedByCRLFKeepsTheLFOutside) {
    ObjectFile f("4 0 obj\r\n(x)\r\nendobj\r\n");
    ASSERT_TRUE(f.Object()->GetData());
    EXPECT_EQ(f.Range(), "4 0 obj\r\n(x)\r\nendobj\r");
}

// These give an empty value without an exception and leave the object unloaded. Among them are a
// null as the whole object, a header that does not match the entry, and a stream keyword after
// something other than a dictionary. With /Length 3 the data would be "abc", and "def" stands
// where endstream has to follow.
TEST(PDFIndirectData, ObjectsThatDoNotLoad) {
    struct Case {
        const char* object;
        int64_t shift;
    };
    const Case cases[] = {
        {"4 0 obj null endobj", 0},
        {"5 0 obj (other) endobj", 0},
        {"4 1 obj (generation) endobj", 0},
        {"4.0 0 obj (real) endobj", 0},
        {"4 0 (no keyword) endobj", 0},
        // The comment runs to the line end and takes the bracket with it.
        {"4 0 obj [ 1 % comment ] endobj", 0},
        {"4 0 obj (x) stream\nabc\nendstream endobj", 0},
        {"4 0 obj << /Length 3 >> stream\nabcdef\nendstream endobj", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object);
        ObjectFile f(c.object, c.shift);
        EXPECT_FALSE(f.Object()->GetData());
        EXPECT_FALSE(f.Object()->IsLoaded());
    }
}

// The comment ends at the line feed, so the null and the bracket after it are still read. A null
// keeps its place in the array: the count is 2 and the second element is empty.
TEST(PDFIndirectData, CommentsAndNullInsideContainersLoad) {
    ObjectFile f("4 0 obj [ 1 % comment\n null ] endobj");
    APDFAutoType<APDFData> value = f.Object()->GetData();
    ASSERT_TRUE(value);
    ASSERT_TRUE(value->AsArray());
    EXPECT_EQ(value->AsArray()->GetCount(), 2u);
    EXPECT_TRUE(value->AsArray()->At(1).IsEmpty());
}

TEST(PDFIndirectData, WrongOffsetsAndLengthsThrowNotFound) {
    // At a letter instead of the object number; "Length" past the input.
    EXPECT_THROW(ObjectFile("4 0 obj (x) endobj", 4).Object()->GetData(), AQVNotFoundException);
    // A length that is wrong but stays inside the file gives an empty value, as in the test above;
    // one that reaches past the input throws, and so does a length that is no number.
    EXPECT_THROW(ObjectFile("4 0 obj << /Length 9999 >> stream\nabc\nendstream endobj").Object()->GetData(),
                 AQVNotFoundException);
    EXPECT_THROW(ObjectFile("4 0 obj << /Length (3) >> stream\nabc\nendstream endobj").Object()->GetData(),
                 AQVNotFoundException);
}

// The entry points at the first space, three bytes before the object number, and the white space
// is skipped.
TEST(PDFIndirectData, AnOffsetAtWhiteSpaceBeforeTheObjectLoads) {
    ObjectFile f(" \n 4 0 obj 7 endobj");
    ASSERT_TRUE(f.Object()->GetData());
    EXPECT_EQ(f.Object()->GetData()->AsNumber()->GetNumberValue().GetInt(), 7);
}

TEST(PDFIndirectData, StreamDataStartsAfterTheFirstLineEnd) {
    struct Case {
        const char* object;
        const char* data;
    };
    // A CRLF counts as one line end, so a further line feed is already data: "\nabcd" fills the
    // length of 5. Blanks and tabs before the line end are skipped, a CR alone ends the line, and
    // with no line end the data starts right after the keyword. A missing length counts as 0.
    const Case cases[] = {
        {"4 0 obj << /Length 5 >> stream\r\n\nabcd\r\nendstream endobj", "\nabcd"},
        {"4 0 obj << /Length 4 >> stream\nabcdendstream endobj", "abcd"},
        {"4 0 obj << /Length 2 >> stream \t\rxy\nendstream\nendobj", "xy"},
        {"4 0 obj << /Length 2 >> streamxy endstream endobj", "xy"},
        {"4 0 obj << /Length 0 >> stream\n\nendstream endobj", ""},
        {"4 0 obj << >> stream\nendstream endobj", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object);
        ObjectFile f(c.object);
        APDFAutoType<APDFData> value = f.Object()->GetData();
        ASSERT_TRUE(value);
        EXPECT_EQ(StreamBytes(value), c.data);
        const uint8_t* bytes = value->AsStream()->GetDataProxy().GetBytes();
        // A stream without data may have no pointer, so the position is checked only when there is
        // one.
        if (bytes) {
            const auto* input = reinterpret_cast<const uint8_t*>(f.file.bytes.data());
            EXPECT_TRUE(bytes > input && bytes < input + f.file.bytes.size())
                << "the bytes stay in the input";
        }
        // Ownership runs in steps: the dictionary belongs to the stream, and the stream to the
        // indirect object.
        EXPECT_EQ(value->AsDictionary()->GetOwner(), value.Get());
        EXPECT_EQ(value->GetOwner(), f.Object().Get());
    }
}

TEST(PDFIndirectData, AStreamWithoutLengthIsReadAsEmptyAndChangesNothing) {
    ObjectFile f("4 0 obj << /Type /X >> stream\nendstream endobj");
    APDFAutoType<APDFData> value = f.Object()->GetData();
    ASSERT_TRUE(value);
    // The dictionary shows a Length of 0 that the input does not contain. Filling it in must
    // bypass change tracking, or reading such a file would already alter what is written.
    EXPECT_EQ(value->AsDictionary()->FindValue("Length")->AsNumber()->GetNumberValue().GetInt(), 0);
    EXPECT_TRUE(f.file.document->GetChangedObjects().empty()) << "reading is no change";
    EXPECT_EQ(Write(f.file.document), f.file.bytes);
    // A later change of the same dictionary is one.
    value->AsDictionary()->SetValue("Length", APDFAutoType<APDFNumberData>::Create());
    // The dictionary sits inside the stream, yet the change is recorded, and for one object only.
    EXPECT_EQ(f.file.document->GetChangedObjects().size(), 1u);
}

// Loading object 4 has to load object 5 on the way. The header and catalog take 58 bytes and the
// stream object another 58, so object 5 is listed at 116.
TEST(PDFIndirectData, AnIndirectLengthResolvesThroughTheDocument) {
    const std::string body = "%PDF-1.4\n" + kCatalog;
    const std::string stream = "4 0 obj << /Length 5 0 R >> stream\nhello\nendstream endobj\n";
    const std::string length = "5 0 obj 5 endobj\n";
    TestDocument file(
        WithTable(body + stream + length, {{1, 9}, {4, body.size()}, {5, body.size() + stream.size()}}));
    EXPECT_EQ(StreamBytes(ObjectValue(*file.document, 4)), "hello");
}

// Finding the length asks for an object whose own load is still under way. That must end in an
// exception and not in endless recursion, both for an object naming itself and for two naming each
// other.
TEST(PDFIndirectData, ALengthThatLeadsBackToItsObjectFailsCleanly) {
    const std::string body = "%PDF-1.4\n" + kCatalog;
    const std::string self = "4 0 obj << /Length 4 0 R >> stream\nhello\nendstream endobj\n";
    TestDocument direct(WithTable(body + self, {{1, 9}, {4, body.size()}}));
    EXPECT_THROW(ObjectValue(*direct.document, 4), AQVNotFoundException);
    EXPECT_THROW(ObjectValue(*direct.document, 4), AQVNotFoundException) << "and again, no state left behind";

    const std::string first = "4 0 obj << /Length 5 0 R >> stream\nhello\nendstream endobj\n";
    const std::string second = "5 0 obj << /Length 4 0 R >> stream\nabc\nendstream endobj\n";
    TestDocument ring(
        WithTable(body + first + second, {{1, 9}, {4, body.size()}, {5, body.size() + first.size()}}));
    EXPECT_THROW(ObjectValue(*ring.document, 4), AQVNotFoundException);
    // Enters the ring from the other side after the first failure, so a mark left on either object
    // by that attempt would show up here.
    EXPECT_THROW(ObjectValue(*ring.document, 5), AQVNotFoundException);
}

TEST(PDFIndirectData, WithoutEndobjTheValueLoadsButIsWrittenAnew) {
    ObjectFile f("4 0 obj (kept)\n");
    APDFAutoType<APDFIndirectData> object = f.Object();
    // The result of Load and the loaded state differ here: without endobj the load reports false,
    // but the value has been read and is kept.
    EXPECT_FALSE(object->Load());
    EXPECT_TRUE(object->IsLoaded());
    EXPECT_FALSE(object->IsExact());

    APDFMemoryWriter sink;
    APDFContentComposer composer(&sink, false, false);
    composer.SetEOL("\n");
    composer.WriteData(object);
    // The end of the input range is unknown, so its bytes cannot be copied; the text is composed
    // from the value, and the missing endobj is supplied.
    EXPECT_EQ(std::string(sink.GetBytes().begin(), sink.GetBytes().end()), "4 0 obj\n(kept)\nendobj\n");
}

TEST(PDFIndirectData, WritesItsInputBytesUntilLoadedAndReleasesAfterAWrite) {
    ObjectFile f("4 0 obj<< /B [ 1 2 ] >>endobj");
    APDFAutoType<APDFIndirectData> object = f.Object();
    ASSERT_TRUE(object->GetData());
    // Uses a new sink and composer for each call, so a difference between two results can only
    // come from the state of the object.
    auto write = [&](bool release) {
        APDFMemoryWriter sink;
        APDFContentComposer composer(&sink, false, release);
        composer.SetEOL("\n");
        composer.WriteData(object);
        return std::string(sink.GetBytes().begin(), sink.GetBytes().end());
    };
    // A loaded object written directly is composed from its value, one token group per line, even
    // though nothing was changed.
    const std::string written = "4 0 obj\n<<\n/B [\n1\n2\n]\n>>\nendobj\n";
    EXPECT_EQ(write(false), written);
    EXPECT_TRUE(object->IsLoaded());
    // The release comes after the output, so this call still gives the composed form, and only the
    // next one finds the object unloaded.
    EXPECT_EQ(write(true), written);
    EXPECT_FALSE(object->IsLoaded()) << "a file-backed value is dropped after the write";
    EXPECT_EQ(write(true), "4 0 obj<< /B [ 1 2 ] >>endobj\n") << "then the input bytes are copied";

    APDFAutoType<APDFIndirectData> stray = APDFAutoType<APDFIndirectData>::Create();
    APDFMemoryWriter sink;
    APDFContentComposer composer(&sink, false, true);
    EXPECT_THROW(composer.WriteData(stray), AQVNotFoundException) << "an object without entry";
}

// Leaves the value alone and only records the calls. The settable answer lets a test see whether
// the result of Modify reaches the caller of ApplyModificator.
class CountingModificator : public APDFDataModificator {
public:
    bool Modify(const APDFAutoType<APDFData>& value) override {
        ++calls;
        seen = value;
        return answer;
    }
    int calls = 0;
    bool answer = true;
    APDFAutoType<APDFData> seen;
};

TEST(PDFIndirectData, AppliesAModificationOnceAndOnlyOnLoadedObjects) {
    ObjectFile f("4 0 obj 12 endobj");
    APDFAutoType<APDFIndirectData> object = f.Object();
    APDFAutoType<CountingModificator> modificator = APDFAutoType<CountingModificator>::Create();
    // On an unloaded object the request is dropped and not kept for later, so ApplyModificator has
    // nothing to do, reports true and makes no call.
    object->ReplaceValue(modificator);
    EXPECT_TRUE(f.file.document->GetChangedObjects().empty()) << "not loaded: nothing happens";
    EXPECT_TRUE(object->ApplyModificator());
    EXPECT_EQ(modificator->calls, 0);

    ASSERT_TRUE(object->GetData());
    modificator->answer = false;
    object->ReplaceValue(modificator);
    // The object counts as changed as soon as the modification is set, before Modify has run.
    EXPECT_EQ(f.file.document->GetChangedObjects().size(), 1u);
    EXPECT_FALSE(object->ApplyModificator());
    EXPECT_EQ(modificator->seen, object->GetData());
    // The first call used up the modification, so this one reports true although answer is still
    // false, and the count stays at 1.
    EXPECT_TRUE(object->ApplyModificator()) << "applied at most once";
    EXPECT_EQ(modificator->calls, 1);
}

TEST(PDFIndirectData, ExpectNumberNeedsAnIntegerOfTheValue) {
    struct Case {
        const char* text;
        uint64_t expected;
        bool answer;
    };
    // White space before the number is skipped. A real is refused even when its value is equal,
    // which is why "4.0 0 obj" does not load above, and a negative integer matches an expected 0.
    const Case cases[] = {{" 12 ", 12, true}, {"12", 13, false}, {"12.0", 12, false}, {"-3", 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = c.text;
        APDFContentScanner scanner(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        EXPECT_EQ(APDFIndirectData::ExpectNumber(scanner, c.expected), c.answer);
    }
    const std::string none = "obj";
    APDFContentScanner scanner(reinterpret_cast<const uint8_t*>(none.data()), none.size());
    // Finding no number at all throws, while a wrong number only answers false. This is the
    // difference between an entry pointing at a letter and one pointing at another object.
    EXPECT_THROW(APDFIndirectData::ExpectNumber(scanner, 0), AQVNotFoundException);
}

} // namespace
