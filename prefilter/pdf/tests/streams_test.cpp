// Streams as typed objects: filter names and parameters, the chain, decoding, re-encoding with the
// dictionary kept right, replacing the filters, and the raw bytes behind it all.

#include "APDFArrayData.h"
#include "APDFContentComposer.h"
#include "APDFDictionaryData.h"
#include "APDFIndirectData.h"
#include "APDFNumberData.h"
#include "APDFStream.h"
#include "APDFStreamData.h"
#include "APDFStreamWriter.h"
#include "APDFString.h"
#include "AQVException.h"
#include "streams_support.h"

#include <corefoundation/QVHexDigits.h>

#include <gtest/gtest.h>

using namespace pdftest;

namespace {

// Object 4 is a stream with the given data and extra dictionary entries.
struct StreamFile {
    StreamFile(const std::string& data, const std::string& extra,
               std::vector<std::pair<int, std::string>> more = {})
        : file(Make(data, extra, std::move(more))) {}
    static std::string Make(const std::string& data, const std::string& extra,
                            std::vector<std::pair<int, std::string>> more) {
        // more is this function's own copy, so putting object 4 in front leaves the caller's list
        // alone. FileOf then adds the catalog if object 1 is not among them.
        more.insert(more.begin(), {4, StreamObject(data, extra)});
        return FileOf(more);
    }
    // Each call makes a new typed object with nothing decoded yet, over the same object 4. A test
    // that wants to see cached data has to keep one of them.
    APDFAutoType<APDFStream> Stream() { return StreamOf(*file.document, 4); }
    APDFAutoType<APDFDictionaryData> Dictionary() { return ObjectValue(*file.document, 4)->AsDictionary(); }
    // Reads the document's dictionary directly instead of asking an APDFStream, so a test sees
    // what was really stored and not what a stream object has cached. Line ends are LF, as Written
    // leaves them.
    std::string Entry(const char* key) {
        APDFAutoType<APDFData> value = Dictionary()->FindValue(key);
        return value ? Written(value) : "<absent>";
    }
    // The document written and read again: object 4 decoded there.
    std::string DecodedAfterWrite() {
        // Parsing the written bytes leaves the first document's caches out of the result: filters,
        // parameters and length must all agree in the file itself.
        TestDocument again(Write(file.document));
        return Bytes(StreamOf(*again.document, 4)->GetDecodedData());
    }
    // Holds the input bytes as well as the document. Unfiltered stream data point into those
    // bytes, so raw pointers taken from a stream are good only while this lives.
    TestDocument file;
};

const std::string kText = "BT /F1 12 Tf 72 700 Td (Hello, stream!) Tj ET";

// High digit first, closed by the end marker ">": Hex("abc") is "616263>".
std::string Hex(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        out += QVHexDigit(c >> 4, true);
        out += QVHexDigit(c & 15, true);
    }
    return out + ">";
}

// Every kind and order of filter, by long and short name, decodes to the same text.
TEST(PDFStream, DecodesThroughTheChainInFilterOrder) {
    const std::string flate = Deflate(kText);
    const struct {
        const char* name;
        // Rows with binary data give their size, since the RL row starts with a zero byte where a
        // plain literal would end. The literals are split because \x02 followed by "abc" would
        // otherwise be read as one longer hex escape.
        std::string data;
        std::string extra;
        // Two rows worked out: "616" lacks its last digit, which counts as 0, so the bytes are 61
        // 60, "a`". In RunLength a byte n below 128 copies the next n + 1 bytes, one above 128
        // repeats the next byte 257 - n times, and 128 ends the data: \x02 copies "abc" and \xfd
        // (253) repeats "x" four times.
        std::string decoded;
    } cases[] = {
        {"no filter", kText, "", kText},
        {"empty array", kText, " /Filter [ ]", kText},
        {"Flate", flate, " /Filter /FlateDecode", kText},
        {"Fl", flate, " /Filter /Fl", kText},
        {"ASCIIHex", Hex("Hello"), " /Filter /ASCIIHexDecode", "Hello"},
        {"AHx odd digit", "616", " /Filter /AHx", "a`"},
        {"ASCII85", "87cURD_*#PFE1r$D'8~>", " /Filter /ASCII85Decode", "Hello, stream!"},
        {"A85 with z", "z@:E^~>", " /Filter /A85", std::string(4, '\0') + "abc"},
        {"RunLength",
         std::string("\x02"
                     "abc"
                     "\xfd"
                     "x"
                     "\x80",
                     7),
         " /Filter /RunLengthDecode", "abcxxxx"},
        {"RL one element array",
         std::string("\x00"
                     "q"
                     "\x80",
                     3),
         " /Filter [ /RL ]", "q"},
        {"AHx then RL",
         Hex(std::string("\x01"
                         "ok"
                         "\xfe"
                         "!"
                         "\x80",
                         6)),
         " /Filter [ /AHx /RL ]", "ok!!!"},
        {"A85 then Flate", "", " /Filter [ /ASCII85Decode /FlateDecode ]", kText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string data = c.data;
        // This row's data are empty in the table and made here. Encoding runs against the filter
        // order: the text is deflated first and ASCII85 goes around it, so decoding can undo
        // ASCII85 first and Flate second.
        if (std::string(c.name) == "A85 then Flate") {
            // The ASCII85 form of the compressed text, made by the encoder under test's twin.
            APDFAutoType<APDFStreamFilter> a85 = APDFAutoType<APDFASCII85DecodeFilter>::Create();
            data = Bytes(a85->Encode(Data(flate)));
        }
        StreamFile f(data, c.extra);
        APDFAutoType<APDFStream> stream = f.Stream();
        EXPECT_EQ(Bytes(stream->GetDecodedData()), c.decoded);
        // Made once.
        EXPECT_EQ(stream->GetDecodedData().Get(), stream->GetDecodedData().Get());
    }
}

// Addresses are compared rather than contents, because a copy would hold equal bytes and pass.
TEST(PDFStream, UnfilteredBytesAreHandedOutWithoutACopy) {
    StreamFile f(kText, "");
    APDFAutoType<APDFStream> stream = f.Stream();
    const uint8_t* raw = stream->GetStreamData()->GetDataProxy().GetBytes();
    EXPECT_EQ(CFDataGetBytePtr(stream->GetDecodedData().Get()), raw);
    EXPECT_EQ(CFDataGetBytePtr(stream->CopyRawData().Get()), raw);
    // Inside the document's input.
    EXPECT_GE(raw, reinterpret_cast<const uint8_t*>(f.file.bytes.data()));
    EXPECT_LT(raw, reinterpret_cast<const uint8_t*>(f.file.bytes.data() + f.file.bytes.size()));
}

TEST(PDFStream, BadFiltersAndDataFailAndCacheNothing) {
    const struct {
        const char* name;
        std::string data;
        std::string extra;
        // Tells the causes apart: a filter entry that yields no known filter is not found, a wrong
        // hex digit is a bad parameter, and data zlib refuses are an internal error.
        int32_t code;
    } cases[] = {
        {"number as filter", kText, " /Filter 5", AQVNotFoundException::kCode},
        {"unknown filter", kText, " /Filter /LZWDecode", AQVNotFoundException::kCode},
        {"DCT on a plain stream", kText, " /Filter /DCTDecode", AQVNotFoundException::kCode},
        {"lower-case name", kText, " /Filter /flatedecode", AQVNotFoundException::kCode},
        {"unknown second filter", Hex("x"), " /Filter [ /AHx /Crypt ]", AQVNotFoundException::kCode},
        {"bad hex digit", "61zz>", " /Filter /AHx", AQVBadParameterException::kCode},
        {"broken Flate", "not zlib at all", " /Filter /FlateDecode", AQVInternalException::kCode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamFile f(c.data, c.extra);
        APDFAutoType<APDFStream> stream = f.Stream();
        // The second attempt must fail with the same code. Had the first one left a partial or
        // empty result in the cache, the second would return it instead of throwing.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                stream->GetDecodedData();
                ADD_FAILURE() << "decoded";
            } catch (const AQVException& e) {
                EXPECT_EQ(e.GetCode(), c.code);
            }
        }
    }
}

TEST(PDFStream, WhatIsNoStreamIsNotReady) {
    StreamFile f(kText, "", {{5, "<< /Kind /Plain >>"}, {6, "42"}});
    APDFAutoType<APDFStream> dictionary = StreamOf(*f.file.document, 5);
    // A plain dictionary is kept as the dictionary, but it has no bytes.
    EXPECT_EQ(dictionary->GetDictionary()->GetCount(), 1u);
    EXPECT_FALSE(dictionary->GetStreamData());
    EXPECT_FALSE(dictionary->CopyRawData());
    EXPECT_THROW(dictionary->GetDecodedData(), AQVNotReadyException);
    EXPECT_THROW(dictionary->SetDecodedData(Data("x")), AQVNotReadyException);
    APDFAutoType<APDFStream> number = StreamOf(*f.file.document, 6);
    EXPECT_THROW(number->GetDecodedData(), AQVNotReadyException);
    EXPECT_THROW(number->GetFilterNames(), AQVNotReadyException);
    // A stream object that never got a value behaves like one over the wrong kind of object: Init
    // reports false for null and later use throws.
    APDFAutoType<APDFStream> none = APDFAutoType<APDFStream>::Create();
    EXPECT_FALSE(none->Init(nullptr));
    EXPECT_THROW(none->GetDecodedData(), AQVNotReadyException);
    // The control: the real stream of the same file does have its data, so the failures above come
    // from the objects asked for and not from the file.
    EXPECT_TRUE(StreamOf(*f.file.document, 4)->GetStreamData());
}

// The count rule: parameters are taken as an array when there are as many of them as filters. One
// dictionary against two names gives none, two against two give the array, and a single dictionary
// against a single name gets an array built around it.
TEST(PDFStream, FilterNamesAndParametersFollowTheCountRule) {
    {
        StreamFile f(Deflate(kText), " /Filter /FlateDecode");
        APDFAutoType<APDFStream> s = f.Stream();
        ASSERT_EQ(s->GetFilterNames()->GetCount(), 1u);
        // With one filter the value form is the bare name, although GetFilterNames lists it in an
        // array.
        EXPECT_EQ(Written(s->GetFilterValue()), "/FlateDecode");
        // No parameters against one name: nothing cached.
        EXPECT_FALSE(s->GetDecodeParmsArray());
        EXPECT_FALSE(s->GetDecodeParmsValue());
    }
    {
        StreamFile f(kText, " /Filter [ /AHx /RL ] /DecodeParms << /K 1 >>");
        APDFAutoType<APDFStream> s = f.Stream();
        // The dictionary's own array is the cache.
        EXPECT_EQ(s->GetFilterNames(), f.Dictionary()->FindValue("Filter")->AsArray());
        // With two names there is nothing to unwrap, so the value and the list are the same array.
        EXPECT_EQ(s->GetFilterValue(), s->GetFilterNames());
        EXPECT_FALSE(s->GetDecodeParmsArray());
    }
    {
        StreamFile f(kText, " /Filter [ /AHx /RL ] /DecodeParms [ << /A 1 >> << /K 1 >> ]");
        APDFAutoType<APDFStream> s = f.Stream();
        ASSERT_TRUE(s->GetDecodeParmsArray());
        EXPECT_EQ(s->GetDecodeParmsValue(), s->GetDecodeParmsArray());
    }
    {
        // Names given through a reference to an array.
        StreamFile f(Hex("abc"), " /Filter 5 0 R", {{5, "[ /AHx ]"}});
        APDFAutoType<APDFStream> s = f.Stream();
        EXPECT_EQ(Bytes(s->GetDecodedData()), "abc");
        // The reference is resolved and the array of object 5 itself is used, not a copy.
        EXPECT_EQ(s->GetFilterNames(), ObjectValue(*f.file.document, 5)->AsArray());
    }
}

// The arrays built around a single value list it but leave it with the dictionary: a value whose
// owner died with the stream object would reach freed memory the next time it resolves something.
TEST(PDFStream, ASingleParameterStaysOwnedByTheDictionary) {
    StreamFile f(Deflate(kText), " /Filter /FlateDecode /DecodeParms << /Columns 5 0 R >>", {{5, "7"}});
    APDFAutoType<APDFDictionaryData> dictionary = f.Dictionary();
    APDFAutoType<APDFDictionaryData> parms = dictionary->FindValue("DecodeParms")->AsDictionary();
    {
        // s lives only inside this block, and the arrays it built go with it. dictionary and parms
        // are held outside, so what is checked after the block is what the stream object left
        // behind.
        APDFAutoType<APDFStream> s = f.Stream();
        ASSERT_TRUE(s->GetDecodeParmsArray());
        EXPECT_EQ(s->GetDecodeParmsValue(), parms);
        EXPECT_EQ(s->GetFilterNames()->At(0)->GetOwner(), dictionary.Get());
    }
    EXPECT_EQ(parms->GetOwner(), dictionary.Get());
    // Columns is 5 0 R, so this read has to resolve a reference after s is gone; the 7 comes from
    // object 5.
    EXPECT_EQ(APDFData::RequireNumber(parms->GetValue("Columns"))->GetNumberValue().GetInt(), 7);
}

TEST(PDFStream, ReEncodingKeepsFilterParametersAndLengthRight) {
    const struct {
        const char* name;
        std::string data;
        std::string extra;
        // The Filter entry expected after the rewrite. An array of one, [ /AHx ], comes back as
        // the bare name, while longer arrays stay arrays.
        std::string filter;
        // Parameters that do not match the filter count are left as they were: << /K 1 >> stays
        // beside two /AHx.
        std::string parms;
    } cases[] = {
        {"Flate alone", Deflate("old"), " /Filter /FlateDecode", "/FlateDecode", "<absent>"},
        {"A85 then Flate", "", " /Filter [ /ASCII85Decode /FlateDecode ]",
         "[\n/ASCII85Decode\n/FlateDecode\n]", "<absent>"},
        {"one element array", Hex("old"), " /Filter [ /AHx ]", "/AHx", "<absent>"},
        {"parameters with another count", Hex(Hex("old")), " /Filter [ /AHx /AHx ] /DecodeParms << /K 1 >>",
         "[\n/AHx\n/AHx\n]", "<<\n/K 1\n>>"},
        {"predictor kept", Deflate("old"),
         " /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 4 >>", "/FlateDecode",
         "<<\n/Columns 4\n/Predictor 12\n>>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string data = c.data;
        if (data.empty()) {
            APDFAutoType<APDFStreamFilter> a85 = APDFAutoType<APDFASCII85DecodeFilter>::Create();
            data = Bytes(a85->Encode(Data(Deflate("old"))));
        }
        StreamFile f(data, c.extra);
        APDFAutoType<APDFStream> s = f.Stream();
        // Decoding first fills the cache with "old". The read after SetDecodedData then shows that
        // the cache was replaced along with the stored bytes.
        EXPECT_EQ(Bytes(s->GetDecodedData()), "old");
        s->SetDecodedData(Data(kText));
        EXPECT_EQ(Bytes(s->GetDecodedData()), kText);
        EXPECT_EQ(f.Entry("Filter"), c.filter);
        EXPECT_EQ(f.Entry("DecodeParms"), c.parms);
        // Length has to be that of the encoded bytes now in the stream, not the size of kText,
        // which differs once a filter has run.
        EXPECT_EQ(f.Entry("Length"), std::to_string(s->GetStreamData()->GetDataProxy().GetLength()));
        // The test marks nothing itself; SetDecodedData has to report object 4 as changed.
        EXPECT_EQ(f.file.document->GetChangedObjects().count(APDFReferenceValue(4, 0)), 1u);
        EXPECT_EQ(f.DecodedAfterWrite(), kText);
    }
}

TEST(PDFStream, WithoutFiltersTheBytesAreStoredAsGiven) {
    // An empty filter array counts as no filter. The rewrite drops the /Filter entry but keeps the
    // parameters, since one dictionary does not match zero filters.
    StreamFile f("old", " /Filter [ ] /DecodeParms << /K 1 >>");
    APDFAutoType<APDFStream> s = f.Stream();
    TPDFCFHolder<CFDataRef> data = Data(kText);
    s->SetDecodedData(data);
    EXPECT_EQ(f.Entry("Filter"), "<absent>");
    EXPECT_EQ(f.Entry("DecodeParms"), "<<\n/K 1\n>>");
    // The stream takes over the given data without a copy, so its bytes are at the very address
    // the caller's CFData has.
    EXPECT_EQ(s->GetStreamData()->GetDataProxy().GetBytes(), CFDataGetBytePtr(data.Get()));
    EXPECT_EQ(f.DecodedAfterWrite(), kText);
    // Empty data change nothing.
    s->SetDecodedData(nullptr);
    EXPECT_EQ(Bytes(s->GetDecodedData()), kText);
}

TEST(PDFStream, AnUnknownFilterFailsBeforeAnythingChanges) {
    StreamFile f("old", " /Filter /LZWDecode");
    APDFAutoType<APDFStream> s = f.Stream();
    // The chain is built from the dictionary before any byte is encoded or stored, and the factory
    // has no LZWDecode. So Length still holds the 3 of "old" and no object is reported.
    EXPECT_THROW(s->SetDecodedData(Data(kText)), AQVNotFoundException);
    EXPECT_EQ(f.Entry("Length"), "3");
    EXPECT_TRUE(f.file.document->GetChangedObjects().empty());
}

TEST(PDFStream, AnIndirectLengthIsUpdatedAndMarkedChanged) {
    // Written out by hand because StreamObject puts a direct number into /Length.
    std::string file = FileOf({{4, "<< /Length 5 0 R >>\nstream\nold\nendstream"}, {5, "3"}});
    TestDocument doc(file);
    APDFAutoType<APDFStream> s = StreamOf(*doc.document, 4);
    ASSERT_EQ(Bytes(s->GetDecodedData()), "old");
    s->SetDecodedData(Data("newer"));
    // The 5 is the length of "newer", not the object's number: the value of object 5 goes from 3
    // to 5, and both objects are reported. With the old value a reader going by Length would take
    // just "new".
    EXPECT_EQ(ObjectValue(*doc.document, 5)->AsNumber()->GetNumberValue().GetInt(), 5);
    EXPECT_EQ(doc.document->GetChangedObjects().count(APDFReferenceValue(5, 0)), 1u);
    EXPECT_EQ(doc.document->GetChangedObjects().count(APDFReferenceValue(4, 0)), 1u);
    TestDocument again(Write(doc.document));
    EXPECT_EQ(Bytes(StreamOf(*again.document, 4)->GetDecodedData()), "newer");
}

TEST(PDFStream, TheSameLengthStillReportsTheStream) {
    std::string file = FileOf({{4, "<< /Length 5 0 R >>\nstream\nold\nendstream"}, {5, "3"}});
    TestDocument doc(file);
    APDFAutoType<APDFStream> s = StreamOf(*doc.document, 4);
    // "new" is as long as "old", so object 5 keeps its 3 and is not reported. The bytes of object
    // 4 did change, and it must be reported without relying on a changed length.
    s->SetDecodedData(Data("new"));
    EXPECT_EQ(doc.document->GetChangedObjects().count(APDFReferenceValue(5, 0)), 0u);
    EXPECT_EQ(doc.document->GetChangedObjects().count(APDFReferenceValue(4, 0)), 1u);
}

TEST(PDFStream, SetFilterReplacesTheChainAndTheDictionaryFollowsOnWrite) {
    StreamFile f(kText, "");
    APDFAutoType<APDFStream> s = f.Stream();
    ASSERT_EQ(Bytes(s->GetDecodedData()), kText);
    APDFAutoType<APDFStreamFilter> a85 = s->CreateFilter("A85");
    APDFAutoType<APDFStreamFilter> flate = s->CreateFilter("Fl");
    // a85 is the head, so it is undone first when decoding and applied last when encoding. Created
    // by short names, the filters still appear under their long names in the dictionary.
    a85->SetNext(flate);
    s->SetFilter(a85);
    EXPECT_EQ(Written(s->GetFilterValue()), "[\n/ASCII85Decode\n/FlateDecode\n]");
    EXPECT_FALSE(s->GetDecodeParmsArray());
    // SetFilter changes the stream object alone. The dictionary has to go on describing the bytes
    // stored now, so it gets the new names when SetDecodedData stores bytes encoded that way.
    EXPECT_EQ(f.Entry("Filter"), "<absent>");
    // The decoded data of the old chain are still the cache.
    EXPECT_EQ(Bytes(s->GetDecodedData()), kText);
    s->SetDecodedData(Data(kText));
    EXPECT_EQ(f.Entry("Filter"), "[\n/ASCII85Decode\n/FlateDecode\n]");
    EXPECT_EQ(f.Entry("DecodeParms"), "<absent>");
    const std::string raw = Bytes(s->CopyRawData());
    // "~>" is the end marker of ASCII85. Finding it at the end of the raw bytes shows that ASCII85
    // is the outer layer; in the wrong order they would end with deflated data.
    EXPECT_EQ(raw.substr(raw.size() - 2), "~>");
    EXPECT_EQ(f.DecodedAfterWrite(), kText);
}

TEST(PDFStream, ParametersOfTheNewChainAreWrittenWithNullsForTheOthers) {
    StreamFile f(kText, " /DecodeParms << /Old 1 >>");
    APDFAutoType<APDFStream> s = f.Stream();
    APDFAutoType<APDFStreamFilter> hex = s->CreateFilter("ASCIIHexDecode");
    APDFAutoType<APDFStreamFilter> flate = s->CreateFilter("FlateDecode");
    APDFAutoType<APDFDictionaryData> parms = APDFAutoType<APDFDictionaryData>::Create();
    parms->SetValue("Columns", APDFAutoType<APDFNumberData>::Create());
    // Just the second filter gets parameters, so the list needs a placeholder for the first.
    flate->SetDecodeParms(parms);
    hex->SetNext(flate);
    s->SetFilter(hex);
    ASSERT_TRUE(s->GetDecodeParmsArray());
    s->SetDecodedData(Data(kText));
    // Parameters belong to filters by position: null stands for ASCIIHexDecode and the dictionary
    // for FlateDecode. The old << /Old 1 >> is replaced. Columns is 0 because the number was
    // created without a value.
    EXPECT_EQ(f.Entry("DecodeParms"), "[\nnull\n<<\n/Columns 0\n>>\n]");
    // Decoded through the new chain (the file's own reader takes no null inside an array).
    EXPECT_EQ(Bytes(s->GetDecodedData()), kText);
    // A new stream object knows nothing of the chain set on s and has to rebuild it from the
    // dictionary, null included.
    EXPECT_EQ(Bytes(f.Stream()->GetDecodedData()), kText);
    // A chain without parameters reads "DecodeParms" again under the count rule.
    APDFAutoType<APDFStreamFilter> rl = s->CreateFilter("RL");
    s->SetFilter(rl);
    // One filter now stands against the two entries stored above, so the counts differ and there
    // is no array.
    EXPECT_FALSE(s->GetDecodeParmsArray());
}

TEST(PDFStream, TheFactoryKnowsExactlyFourKinds) {
    // CreateFilter needs no Init: the factory depends on the name alone.
    APDFAutoType<APDFStream> s = APDFAutoType<APDFStream>::Create();
    const std::pair<const char*, const char*> known[] = {
        {"FlateDecode", "FlateDecode"},         {"Fl", "FlateDecode"},
        {"ASCII85Decode", "ASCII85Decode"},     {"A85", "ASCII85Decode"},
        {"ASCIIHexDecode", "ASCIIHexDecode"},   {"AHx", "ASCIIHexDecode"},
        {"RunLengthDecode", "RunLengthDecode"}, {"RL", "RunLengthDecode"},
    };
    for (const auto& [name, longName] : known)
        EXPECT_STREQ(s->CreateFilter(name)->GetName(), longName) << name;
    // Names must match exactly, so the empty name and one with a trailing space fail just like
    // filters of other kinds.
    for (const char* name : {"DCTDecode", "DCT", "LZWDecode", "CCITTFaxDecode", "", "FlateDecode "})
        EXPECT_THROW(s->CreateFilter(name), AQVNotFoundException) << name;
}

// Bytes handed out before a rewrite stay readable after it, also when they were set from a data.
TEST(PDFStream, DecodedDataOutliveTheNextRewrite) {
    StreamFile f("old", "");
    APDFAutoType<APDFStream> s = f.Stream();
    s->SetDecodedData(Data("first"));
    // Holding this data has to be enough to keep "first" readable: the holder made for the call is
    // already gone, and the next SetDecodedData replaces the stream's bytes.
    TPDFCFHolder<CFDataRef> kept = s->GetDecodedData();
    s->SetDecodedData(Data("second"));
    EXPECT_EQ(Bytes(kept), "first");
    EXPECT_EQ(Bytes(s->GetDecodedData()), "second");
}

TEST(PDFStreamData, SetDataTakesTheBytesAndLengthFollows) {
    APDFAutoType<APDFStreamData> data = APDFAutoType<APDFStreamData>::Create();
    // The dictionary has to be there first, because SetData writes Length into it.
    data->SetDictionary(APDFAutoType<APDFDictionaryData>::Create());
    data->SetData(Data("abcd"));
    EXPECT_EQ(data->GetDictionary()->FindValue("Length")->AsNumber()->GetNumberValue().GetInt(), 4);
    // Empty data that are not null are stored like any other: the bytes go and Length becomes 0.
    // Passing nullptr to SetDecodedData, in contrast, leaves the stream as it was.
    data->SetData(Data(""));
    EXPECT_EQ(data->GetDataProxy().GetLength(), 0u);
    EXPECT_EQ(data->GetDictionary()->FindValue("Length")->AsNumber()->GetNumberValue().GetInt(), 0);
    // A "Length" that is no number fails before anything changes.
    data->GetDictionary()->SetValue("Length", APDFAutoType<APDFNameData>::Create());
    EXPECT_THROW(data->SetData(Data("xyz")), AQVNotFoundException);
    // Still the empty data from before, so Length is checked before the new bytes are taken.
    EXPECT_EQ(data->GetDataProxy().GetLength(), 0u);
}

// A lone CR after "stream" is ambiguous for readers (the data could start with a LF): CR files
// get CR LF there, the other line ends are written as they are.
TEST(PDFStreamData, WritesDictionaryKeywordsAndBytesWithTheLineEnd) {
    APDFAutoType<APDFStreamData> data = APDFAutoType<APDFStreamData>::Create();
    data->SetDictionary(APDFAutoType<APDFDictionaryData>::Create());
    // Starts with a LF on purpose, the case where a lone CR after "stream" would be misread as CR
    // LF and cost the first byte. Length is 3 for the LF, "a" and "b"; the line end before
    // endstream is not counted.
    data->SetData(Data("\nab"));
    const std::pair<const char*, const char*> cases[] = {
        {"\n", "<<\n/Length 3\n>>\nstream\n\nab\nendstream"},
        {"\r\n", "<<\r\n/Length 3\r\n>>\r\nstream\r\n\nab\r\nendstream"},
        {"\r", "<<\r/Length 3\r>>\rstream\r\n\nab\rendstream"},
    };
    for (const auto& [eol, expected] : cases) {
        // A new sink for each line end, so the outputs do not run together. The same data object
        // is written three times, and writing must not change it.
        APDFMemoryWriter sink;
        APDFContentComposer composer(&sink, false, false);
        // Set before writing, since a composer on its own ends lines with CR.
        composer.SetEOL(eol);
        data->Write(composer);
        EXPECT_EQ(std::string(sink.GetBytes().begin(), sink.GetBytes().end()), expected);
    }
}

} // namespace
