/*
 * Builds colour spaces from short PDF object texts or small in-memory files and checks their
 * family, component count, lookup tables, conversions and tests for black. Failures are pinned as
 * closely as results: some definitions give an empty space at creation, while others give a space
 * that raises on first use, so many tests assert the creation and the later exception separately.
 * Tests whose objects refer to one another go through Objects; the others parse one self-contained
 * text. The ICC tests need installed profiles and skip without them.
 */
#include "APDFColorSpace.h"
#include "APDFDocument.h"
#include "APDFSpecialColorSpace.h"
#include "AQVException.h"
#include "engine_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using enginetest::Objects;
using enginetest::Parse;
using enginetest::Stream;

namespace {

// The result is empty when the text parses but describes no usable space, so callers assert it
// before use unless they expect an exception from the statement.
APDFAutoType<APDFColorSpace> Space(const std::string& text) {
    return APDFColorSpace::Create(Parse(text));
}

APDFColorValue Color(std::vector<double> components, double alpha = 1.0) {
    return APDFColorValue(components.size(), components.data(), alpha);
}

// A file that cannot be opened gives an empty string, not an error; the ICC tests take that as the
// sign to skip.
std::string Profile(const std::string& name) {
    std::ifstream in("/usr/share/color/icc/ghostscript/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A dictionary entry to be spliced into CIE dictionaries. It is a plain C string, so the text
// before it has to be a std::string for the + to concatenate.
const char* const kD65 = "/WhitePoint [0.9505 1 1.089]";

// Limits in the table: the highest index of an Indexed space may be 1 or 255, but 0 and 256 give
// no space. The row with 255 and a single lookup byte is still accepted, because the table's
// length is not checked at creation.
TEST(EngineColorSpace, FamilyTable) {
    struct Case {
        std::string text;
        int family; // -1: no space
        // A DeviceN space counts its own colorant names, not the channels of its alternate: /A /B
        // /C over DeviceCMYK gives 3, not 4. Indexed and Separation give 1 whatever lies beneath
        // them.
        uint64_t components;
        // Three components are not enough to count as RGB: CalRGB does, Lab does not.
        bool rgb;
    } cases[] = {
        {"/DeviceRGB", kAPDFFamilyDeviceRGB, 3, true},
        {"/DefaultRGB", kAPDFFamilyDeviceRGB, 3, true},
        {"/DeviceGray", kAPDFFamilyDeviceGray, 1, false},
        {"/DefaultGray", kAPDFFamilyDeviceGray, 1, false},
        {"/DeviceCMYK", kAPDFFamilyDeviceCMYK, 4, false},
        {"/DefaultCMYK", kAPDFFamilyDeviceCMYK, 4, false},
        {"/Pattern", -1, 0, false},
        {"[/Pattern /DeviceRGB]", -1, 0, false},
        {"/DeviceN", -1, 0, false},
        {"(DeviceRGB)", -1, 0, false},
        {std::string("[/CalGray << ") + kD65 + " /Gamma 2.2 >>]", kAPDFFamilyCalGray, 1, false},
        {std::string("[/CalRGB << ") + kD65 + " >>]", kAPDFFamilyCalRGB, 3, true},
        {std::string("[/Lab << ") + kD65 + " >>]", kAPDFFamilyLab, 3, false},
        {std::string("[/Lab << ") + kD65 + " >> /Extra]", -1, 0, false}, // three elements: no CIE space
        {std::string("[/CalRGB << ") + kD65 + " >> /Extra /More]", -1, 0, false},
        {"[/DeviceRGB]", -1, 0, false},
        {"[/Indexed /DeviceRGB 1 <000000FFFFFF>]", kAPDFFamilyIndexed, 1, false},
        {"[/Indexed /DeviceRGB 255 <00>]", kAPDFFamilyIndexed, 1, false},
        {"[/Indexed /DeviceRGB 0 <000000>]", -1, 0, false},
        {"[/Indexed /DeviceRGB 256 <000000>]", -1, 0, false},
        {"[/Indexed /DeviceRGB 1]", -1, 0, false},
        {"[/Separation /Spot /DeviceRGB << /FunctionType 2 /Domain [0 1] /N 1 >>]", kAPDFFamilySeparation, 1,
         false},
        {"[/Separation /Spot /DeviceRGB]", -1, 0, false},
        {"[/DeviceN [/A /B /C] /DeviceCMYK << /FunctionType 2 /Domain [0 1] /N 1 >>]", kAPDFFamilyDeviceN, 3,
         false},
        {"[/DeviceN [/A /B /C] /DeviceCMYK << /FunctionType 2 /Domain [0 1] /N 1 >> << /Subtype /NChannel "
         ">>]",
         kAPDFFamilyDeviceN, 3, false},
        {"[/NChannel [/A] /DeviceGray << >>]", -1, 0, false},
    };
    for (const Case& c : cases) {
        APDFAutoType<APDFColorSpace> space = Space(c.text);
        // Compares presence in both directions, so a definition that is unexpectedly accepted
        // fails here just as a refused one does. The assertion also keeps the checks below from
        // using an empty space.
        ASSERT_EQ(static_cast<bool>(space), c.family >= 0) << c.text;
        if (!space)
            continue;
        EXPECT_EQ(space->GetFamily(), c.family) << c.text;
        EXPECT_EQ(space->GetComponentCount(), c.components) << c.text;
        EXPECT_EQ(space->IsRGB(), c.rgb) << c.text;
        // The table holds no ICCBased space, and the other families must answer an empty holder
        // here rather than raise.
        EXPECT_FALSE(space->GetICCProfileData()) << c.text;
    }
    // No data at all is treated like an unknown name: an empty space, no exception.
    EXPECT_FALSE(APDFColorSpace::Create(APDFAutoType<APDFData>()));
    // Four or more elements whose first is no name: the special factories raise.
    EXPECT_THROW(Space("[1 /DeviceRGB 1 <00>]"), AQVNotFoundException);
}

TEST(EngineColorSpace, CIEParameters) {
    // Made, but the two gammas fail at first use.
    APDFAutoType<APDFColorSpace> twoGammas = Space(std::string("[/CalRGB << ") + kD65 + " /Gamma [1 2] >>]");
    // Creation does not look into the dictionary's values, so a space can exist whose parameters
    // are unusable. Code that receives one must expect the queries below to raise.
    ASSERT_TRUE(twoGammas);
    EXPECT_THROW(twoGammas->GetComponentCount(), AQVNotFoundException);
    // Four ways to spoil the parameters: no white point, one with two numbers, one with a name
    // among the numbers, and a Lab range with two numbers where a* and b* need four.
    EXPECT_THROW(Space("[/CalGray << /Gamma 1 >>]")->GetCGColorSpace(), AQVNotFoundException);
    EXPECT_THROW(Space("[/CalGray << /WhitePoint [1 1] >>]")->GetCGColorSpace(), AQVNotFoundException);
    EXPECT_THROW(Space("[/CalGray << /WhitePoint [1 /x 1] >>]")->GetCGColorSpace(), AQVNotFoundException);
    EXPECT_THROW(Space("[/Lab << /WhitePoint [0.9505 1 1.089] /Range [0 1] >>]")->GetCGColorSpace(),
                 AQVNotFoundException);
    // A second element that is no dictionary is refused at creation, unlike a dictionary with bad
    // contents.
    EXPECT_FALSE(Space("[/CalGray /NoDictionary]"));

    // The white point has a fourth number, 7. It must be ignored, since the first three are
    // enough.
    APDFAutoType<APDFColorSpace> lab = Space("[/Lab << /WhitePoint [0.9505 1 1.089 7] >>]");
    auto* cie = dynamic_cast<APDFCIEColorSpace*>(lab.Get());
    ASSERT_NE(cie, nullptr);
    // The black point starts as 9 9 9 so that the zeros expected below can only come from
    // ReadBlackPoint, which has to write the default when the entry is absent.
    double white[3], black[3] = {9, 9, 9};
    cie->ReadWhitePoint(white);
    cie->ReadBlackPoint(black);
    EXPECT_EQ(std::vector<double>(white, white + 3), (std::vector<double>{0.9505, 1, 1.089}));
    EXPECT_EQ(std::vector<double>(black, black + 3), (std::vector<double>{0, 0, 0}));
    // Without /Range, a* and b* fall back to -100..100. L* has no entry of its own in the
    // dictionary and spans 0..100.
    const std::vector<APDFInterval> ranges = dynamic_cast<APDFLabColorSpace*>(lab.Get())->GetRanges();
    EXPECT_EQ(ranges, (std::vector<APDFInterval>{{0, 100}, {-100, 100}, {-100, 100}}));
    EXPECT_FALSE(lab->GetCGColorSpace().IsEmpty());
}

TEST(EngineColorSpace, ICCBasedTable) {
    const std::string a98 = Profile("a98.icc");
    if (a98.empty())
        GTEST_SKIP() << "ghostscript's profiles are not installed";
    struct Case {
        std::string entries;
        std::string profile;
        // With -1 the space is still created; the exception comes from GetFamily, where the
        // profile is read and, if it is unusable, a replacement is chosen by /N and /Alternate. An
        // alternate whose component count differs from /N, such as DeviceCMYK under /N 3, raises
        // instead of standing in.
        int family;      // -1: the family query raises
        int code;        // the exception then
        bool profileOut; // GetICCProfileData answers the bytes
    } cases[] = {
        {"/N 3", a98, kAPDFFamilyICCBased, 0, true},
        {"/N 3 /Alternate /DeviceRGB", a98, kAPDFFamilyICCBased, 0, true},
        {"/N 3", "no profile at all", kAPDFFamilyDeviceRGB, 0, false}, // generic stands in
        {"/N 1", "no profile at all", kAPDFFamilyDeviceGray, 0, false},
        {"/N 4", "no profile at all", kAPDFFamilyDeviceCMYK, 0, false},
        {"/N 3 /Alternate /DeviceRGB", "no profile at all", kAPDFFamilyDeviceRGB, 0,
         false}, // the alternate's
        {"/N 3 /Alternate /DeviceCMYK", "no profile at all", -1, AQVNotFoundException::kCode, false},
        {"/N 3 /Alternate /Nothing", "no profile at all", -1, AQVNotFoundException::kCode, false},
        {"/N 2", a98, -1, AQVBadParameterException::kCode, false},
        {"/N 1", a98, kAPDFFamilyDeviceGray, 0, false}, // the profile is RGB: refused, generic gray
        {"/Alternate /DeviceRGB", a98, -1, AQVNotFoundException::kCode, false},
        {"/N 3 /Filter /FlateDecode", "not deflated", -1, AQVNotFoundException::kCode, false},
    };
    for (const Case& c : cases) {
        // Rebuilt for each row: object 1 is the space and object 2 its profile stream, so the
        // row's entries land in the stream dictionary beside the profile bytes.
        Objects objects({{1, "[/ICCBased 2 0 R]"}, {2, Stream(c.entries, c.profile)}});
        APDFAutoType<APDFColorSpace> space = APDFColorSpace::Create(objects.Value(1));
        ASSERT_TRUE(space) << c.entries;
        try {
            EXPECT_EQ(space->GetFamily(), c.family) << c.entries;
            // Present only when the embedded profile itself is in use. Where a device space stands
            // in, the holder is empty even though the stream has bytes.
            const TPDFCFHolder<CFDataRef> data = space->GetICCProfileData();
            EXPECT_EQ(static_cast<bool>(data), c.profileOut) << c.entries;
            if (data) {
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data.Get())),
                                      CFDataGetLength(data.Get())),
                          c.profile);
            }
            // Reached only when nothing was raised. A row with family -1 then compares -1 with 0
            // and fails, while other rows compare the family with itself and pass.
            EXPECT_EQ(c.family, c.family >= 0 ? c.family : 0) << "no exception: " << c.entries;
        } catch (const AQVException& e) {
            // An exception in a row that expects a family fails here, and the message carries the
            // code that was raised.
            EXPECT_EQ(c.family, -1) << c.entries << " raised " << e.GetCode();
            EXPECT_EQ(e.GetCode(), c.code) << c.entries;
        }
    }
    // A profile that is no stream.
    EXPECT_THROW(Space("[/ICCBased << /N 3 >>]")->GetFamily(), AQVNotFoundException);
    // The profile's own space answers RGB and tests black against DeviceRGB.
    Objects objects({{1, "[/ICCBased 2 0 R]"}, {2, Stream("/N 3", a98)}});
    APDFAutoType<APDFColorSpace> space = APDFColorSpace::Create(objects.Value(1));
    EXPECT_TRUE(space->IsRGB());
    EXPECT_EQ(space->GetDeviceColorSpace()->GetFamily(), kAPDFFamilyDeviceRGB);
    EXPECT_TRUE(space->IsBlack(Color({0, 0, 0}), 0));
    EXPECT_FALSE(space->IsBlack(Color({0.05, 0, 0}), 0));
}

// Object 1 is an Indexed space based on itself, 2 and 3 form a loop through /Alternate, and 4 is a
// Separation whose alternate is itself. Creation must succeed for all three spaces and the loop
// must end in an exception at use; following it blindly would recurse without end.
TEST(EngineColorSpace, AlternatesThatLeadBackToThemselvesStop) {
    Objects objects({{1, "[/Indexed 1 0 R 1 <00FF>]"},
                     {2, "[/ICCBased 3 0 R]"},
                     {3, Stream("/N 3 /Alternate 2 0 R", "no profile")},
                     {4, "[/Separation /S 4 0 R << /FunctionType 2 /Domain [0 1] /N 1 >>]"}});
    APDFColorValue result;
    APDFAutoType<APDFColorSpace> rgb = APDFDeviceColorSpace::CreateByName("DeviceRGB");
    APDFAutoType<APDFColorSpace> indexed = APDFColorSpace::Create(objects.Value(1));
    ASSERT_TRUE(indexed);
    EXPECT_THROW(indexed->Convert(Color({1}), *rgb, 0, result), AQVInternalException);
    APDFAutoType<APDFColorSpace> icc = APDFColorSpace::Create(objects.Value(2));
    ASSERT_TRUE(icc);
    // The loop is entered because the profile bytes are unusable, which sends the query on to the
    // alternate. It ends in the not-found exception, whereas the Indexed and Separation loops end
    // in the internal one.
    EXPECT_THROW(icc->GetFamily(), AQVNotFoundException);
    APDFAutoType<APDFColorSpace> separation = APDFColorSpace::Create(objects.Value(4));
    ASSERT_TRUE(separation);
    EXPECT_THROW(separation->Convert(Color({1}), *rgb, 0, result), AQVInternalException);
}

TEST(EngineColorSpace, IndexedLookup) {
    APDFAutoType<APDFColorSpace> space = Space("[/Indexed /DeviceRGB 1 <000000FFFFFF>]");
    auto* indexed = dynamic_cast<APDFIndexedColorSpace*>(space.Get());
    ASSERT_NE(indexed, nullptr);
    // Lookup bytes are scaled by 255 for a device base: 00 becomes 0.0 and FF becomes 1.0, in
    // groups of three for DeviceRGB.
    EXPECT_EQ(indexed->GetLookupTable(),
              (std::vector<std::vector<double>>{{0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}}));
    std::vector<double> out;
    // A fractional index is truncated, not rounded: 1.7 selects entry 1. Rounding would give 2,
    // which lies past the end of this table and raises.
    indexed->MapToAlternate({1.7}, out);
    EXPECT_EQ(out, (std::vector<double>{1.0, 1.0, 1.0}));
    EXPECT_THROW(indexed->MapToAlternate({-1}, out), AQVBadParameterException);
    EXPECT_THROW(indexed->MapToAlternate({2}, out), AQVBadParameterException);
    // An Indexed colour has exactly one component, so two are refused even though both are valid
    // indices.
    EXPECT_THROW(indexed->MapToAlternate({0, 0}, out), AQVBadParameterException);

    // Two RGB entries need (1 + 1) * 3 = 6 bytes and the string has 5. The space is made all the
    // same; reading the table raises.
    APDFAutoType<APDFColorSpace> short_ = Space("[/Indexed /DeviceRGB 1 <000000FFFF>]");
    EXPECT_THROW(dynamic_cast<APDFIndexedColorSpace*>(short_.Get())->GetLookupTable(),
                 AQVBadParameterException);
    APDFAutoType<APDFColorSpace> wide = Space("[/Indexed /DeviceGray 255 <00>]");
    // The count comes from the highest index, 255 + 1 = 256, and not from the single lookup byte.
    EXPECT_EQ(dynamic_cast<APDFIndexedColorSpace*>(wide.Get())->GetEntryCount(), 256u);
    // A literal string works like a hexadecimal one.
    APDFAutoType<APDFColorSpace> literal = Space("[/Indexed /DeviceGray 1 (\\000\\377)]");
    // The doubled backslashes leave octal escapes for the PDF parser: \377 is byte 255, which
    // scales to 1.0.
    EXPECT_EQ(dynamic_cast<APDFIndexedColorSpace*>(literal.Get())->GetEntry(1), (std::vector<double>{1.0}));

    // A lookup stream over a Lab base: bytes span L* 0..100 and the a*, b* range.
    Objects objects(
        {{1, "[/Indexed [/Lab << /WhitePoint [0.9505 1 1.089] /Range [-50 50 0 255] >>] 1 2 0 R]"},
         {2, Stream("", std::string("\x00\x00\x00\xff\xff\xff", 6))}});
    APDFAutoType<APDFColorSpace> lab = APDFColorSpace::Create(objects.Value(1));
    auto* labIndexed = dynamic_cast<APDFIndexedColorSpace*>(lab.Get());
    ASSERT_NE(labIndexed, nullptr);
    // Each byte is mapped onto the range of its channel, so byte 0 gives the lower bounds 0, -50
    // and 0. Scaling by 255 alone would give 0 for a* here.
    EXPECT_EQ(labIndexed->GetEntry(0), (std::vector<double>{0, -50, 0}));
    EXPECT_EQ(labIndexed->GetEntry(1), (std::vector<double>{100, 50, 255}));
    // The device space is found through the base: Lab has no device form of its own and is taken
    // to DeviceRGB.
    EXPECT_EQ(lab->GetDeviceColorSpace()->GetFamily(), kAPDFFamilyDeviceRGB);
}

TEST(EngineColorSpace, SpecialSpacesAnswers) {
    APDFAutoType<APDFColorSpace> separation =
        Space("[/Separation /Spot /DeviceRGB << /FunctionType 2 /Domain [0 1] /C1 [1 0 0] /N 1 >>]");
    ASSERT_TRUE(separation);
    EXPECT_FALSE(separation->IsRGB());
    // A Separation has no Core Graphics space or bitmap of its own. Drawing goes through its
    // alternate, which is why the device space below is DeviceRGB.
    EXPECT_THROW(separation->GetCGColorSpace(), AQVNotFoundException);
    EXPECT_THROW(separation->GetBitmapContext(), AQVNotFoundException);
    EXPECT_EQ(separation->GetDeviceColorSpace()->GetFamily(), kAPDFFamilyDeviceRGB);
    APDFColorValue result;
    APDFAutoType<APDFColorSpace> rgb = APDFDeviceColorSpace::CreateByName("DeviceRGB");
    // The tint is replaced by three components of the target while the alpha of 0.25 passes
    // through untouched. The colour values themselves are not checked here.
    separation->Convert(Color({0.5}, 0.25), *rgb, 0, result);
    ASSERT_EQ(result.GetCount(), 3u);
    EXPECT_EQ(result.GetAlpha(), 0.25);
    // Into a special space there is nothing to draw into.
    EXPECT_THROW(rgb->Convert(Color({0, 0, 0}), *separation, 0, result), AQVNotFoundException);
    // A tint transform that cannot be made.
    APDFAutoType<APDFColorSpace> broken = Space("[/Separation /Spot /DeviceRGB << /FunctionType 7 >>]");
    // Function type 7 does not exist in PDF. The space was still created, so the transform is
    // built no earlier than the first conversion.
    EXPECT_THROW(broken->Convert(Color({0.5}), *rgb, 0, result), AQVInternalException);
    // A tint transform whose outputs do not fit the alternate.
    APDFAutoType<APDFColorSpace> misfit =
        Space("[/Separation /Spot /DeviceRGB << /FunctionType 2 /Domain [0 1] /N 1 >>]");
    APDFAutoType<APDFColorSpace> gray = APDFDeviceColorSpace::CreateByName("DeviceGray");
    // Without /C0 and /C1 the function has one output, but DeviceRGB needs three. The gray target,
    // which would take one, makes no difference: the outputs must fit the alternate first.
    EXPECT_THROW(misfit->Convert(Color({0.5}), *gray, 0, result), AQVBadParameterException);
    // An alternate that cannot be made.
    APDFAutoType<APDFColorSpace> noAlternate =
        Space("[/Separation /Spot /Nowhere << /FunctionType 2 /Domain [0 1] /N 1 >>]");
    // The unknown alternate name goes unnoticed at creation and raises once the alternate is
    // needed.
    EXPECT_THROW(noAlternate->GetDeviceColorSpace(), AQVInternalException);
}

// 17 components are more than a value takes. The constructor does not raise but leaves an empty
// value with alpha 1, discarding the 0.3 as well, so callers have to look at the count.
TEST(EngineColorValue, Values) {
    std::vector<double> many(17, 0.5);
    const APDFColorValue tooMany(17, many.data(), 0.3);
    EXPECT_EQ(tooMany.GetCount(), 0u);
    EXPECT_EQ(tooMany.GetAlpha(), 1.0);
    EXPECT_THROW(APDFColorValue::FromVector({}, 1.0), AQVNotReadyException);
    const APDFColorValue value = APDFColorValue::FromVector({0.1, 0.2}, 0.5);
    EXPECT_EQ(value.GetComponents()[2], 0.5); // alpha right after the components
    EXPECT_EQ(value.ToVector(), (std::vector<double>{0.1, 0.2}));
}

TEST(EngineColorConversion, BlackTable) {
    APDFAutoType<APDFColorSpace> rgb = APDFDeviceColorSpace::CreateByName("DeviceRGB");
    APDFAutoType<APDFColorSpace> gray = APDFDeviceColorSpace::CreateByName("DeviceGray");
    APDFAutoType<APDFColorSpace> cmyk = APDFDeviceColorSpace::CreateByName("DeviceCMYK");
    struct Case {
        // Borrowed pointers: the three holders above must outlive the table.
        APDFColorSpace* space;
        std::vector<double> components;
        bool black;
    } cases[] = {
        {rgb.Get(), {0, 0, 0}, true},
        {rgb.Get(), {0, 0, 1e-9}, false},
        {gray.Get(), {0}, true},
        {gray.Get(), {0.0001}, false},
        {gray.Get(), {-0.0}, false}, // bit for bit
        {cmyk.Get(), {0, 0, 0, 1}, true},
        {cmyk.Get(), {1, 1, 1, 1}, false}, // exact values, not
                                           // appearance
        {cmyk.Get(), {0, 0, 0, 0.999}, false},
    };
    for (const Case& c : cases) {
        // The free function and the member must agree on device spaces. The -0.0 row guards the
        // bitwise comparison: with == it would count as black, since -0.0 equals 0.0.
        EXPECT_EQ(IsDeviceBlack(Color(c.components), *c.space), c.black) << c.space->GetFamily();
        EXPECT_EQ(c.space->IsBlack(Color(c.components), 0), c.black) << c.space->GetFamily();
    }
    // A copy between spaces of one family, unchanged bit for bit.
    APDFColorValue copied;
    APDFAutoType<APDFColorSpace> otherRGB = APDFDeviceColorSpace::CreateByName("DefaultRGB");
    // DefaultRGB belongs to the same family as DeviceRGB, so the components and the alpha are
    // copied without going through colour management.
    rgb->Convert(Color({0, 0, 0}, 0.5), *otherRGB, 0, copied);
    EXPECT_EQ(copied.ToVector(), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(copied.GetAlpha(), 0.5);
    gray->Convert(Color({-0.0}), *gray, 0, copied);
    // Comparing with 0 could not tell whether the sign survived, so the sign bit is read directly.
    EXPECT_TRUE(std::signbit(copied.GetComponents()[0]));

    // CIE spaces are drawn into DeviceRGB: black only when the pixel reads exactly 0 0 0.
    APDFAutoType<APDFColorSpace> calRGB =
        Space(std::string("[/CalRGB << ") + kD65 + " /Gamma [2.2 2.2 2.2] >>]");
    EXPECT_TRUE(calRGB->IsBlack(Color({0, 0, 0}), 0));
    EXPECT_FALSE(calRGB->IsBlack(Color({0.02, 0, 0}), 0));
    APDFAutoType<APDFColorSpace> lab = Space(std::string("[/Lab << ") + kD65 + " >>]");
    EXPECT_TRUE(lab->IsBlack(Color({0, 0, 0}), 0));
    // L* 5 is very dark but, by the usual formulas, still about level 17 of 255 in sRGB, so the
    // pixel does not read zero.
    EXPECT_FALSE(lab->IsBlack(Color({5, 0, 0}), 0));
    // A tint of 1 whose transform gives gray 0 is black; a lighter tint is not.
    APDFAutoType<APDFColorSpace> separation =
        Space("[/Separation /Spot /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>]");
    // The transform runs from C0 = 1 to C1 = 0: tint 1 gives gray 0, and tint 0.5 gives gray 0.5.
    EXPECT_TRUE(separation->IsBlack(Color({1.0}), 0));
    EXPECT_FALSE(separation->IsBlack(Color({0.5}), 0));

    // Failures.
    APDFColorValue result;
    // The source's component count is checked before any conversion, for device and CIE spaces
    // alike. The last two kinds of failure differ: a wrong count is a bad parameter, while
    // IsDeviceBlack on a CalRGB space is an internal error even with the right count.
    EXPECT_THROW(rgb->Convert(Color({0, 0}), *gray, 0, result), AQVBadParameterException);
    EXPECT_THROW(calRGB->Convert(Color({0, 0}), *gray, 0, result), AQVBadParameterException);
    EXPECT_THROW(IsDeviceBlack(Color({0, 0}), *rgb), AQVBadParameterException);
    EXPECT_THROW(IsDeviceBlack(Color({0, 0, 0}), *calRGB), AQVInternalException);
    EXPECT_THROW(rgb->IsBlack(Color({0, 0}), 0), AQVBadParameterException);
}

TEST(EngineColorConversion, ThroughTheOutputIntent) {
    const std::string a98 = Profile("a98.icc");
    if (a98.empty())
        GTEST_SKIP() << "ghostscript's profiles are not installed";
    // The first output intent has no /DestOutputProfile. The search must pass over it and take the
    // profile of the second.
    Objects withIntent({{1, "<< /Type /Catalog /Pages 2 0 R /OutputIntents [<< /S /GTS_PDFA1 >> "
                            "<< /S /GTS_PDFX /DestOutputProfile 3 0 R >>] >>"},
                        {2, "<< /Type /Pages /Kids [] /Count 0 >>"},
                        {3, Stream("/N 3", a98)}});
    APDFAutoType<APDFColorSpace> output = withIntent.Document().GetOutputIntentColorSpace();
    ASSERT_TRUE(output);
    EXPECT_EQ(output->GetFamily(), kAPDFFamilyICCBased);
    EXPECT_EQ(output->GetComponentCount(), 3u);
    // White stays white and black black in the profile's space.
    APDFAutoType<APDFColorSpace> gray = APDFDeviceColorSpace::CreateByName("DeviceGray");
    APDFColorValue result;
    // One gray component becomes three in the profile's space. Colour management may leave small
    // rounding errors, hence the tolerance of 0.001 instead of equality.
    gray->Convert(Color({1}), *output, 0, result);
    ASSERT_EQ(result.GetCount(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(result.GetComponents()[i], 1.0, 1e-3);
    gray->Convert(Color({0}), *output, 0, result);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(result.GetComponents()[i], 0.0, 1e-3);

    Objects without({{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [] /Count 0 >>"}});
    // A document without output intents answers an empty space, so callers have to test for it.
    EXPECT_FALSE(without.Document().GetOutputIntentColorSpace());
}

} // namespace
