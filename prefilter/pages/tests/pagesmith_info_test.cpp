// The job information records: every option form resolved against the PPD and the job options.

#include "ACommandLineJobInfo.h"
#include "AQVException.h"
#include "pagesmith_support.h"

#include <gtest/gtest.h>

#include <corefoundation/CFNumber.h>
#include <corefoundation/CFString.h>

#include <optional>

using namespace pagesmithtest;

namespace {

// Gives no value for null or for anything but a CFString, so a missing parameter stays distinct
// from an empty string and a wrong type fails a text comparison.
std::optional<std::string> Text(CFTypeRef value) {
    if (!value || CFGetTypeID(value) != CFStringGetTypeID())
        return std::nullopt;
    return qv::cf::UTF8(value);
}

// Components run from 0 to 1, as the hexadecimal bytes do after division by 255.
struct RGB {
    double r, g, b;
};

// The defaults are the records expected when no option has any effect, so a case names only what
// differs. Changing a default here changes what many cases demand.
struct Expected {
    std::string imager = "AKCMYImager";
    bool enhancement = false;
    // Left unset, it demands that the parameter is absent. In these cases a resolution appears
    // exactly when enhancement is requested.
    std::optional<std::string> resolution; // "JobResolution"
    bool blackExtraction = false;
    double accuracy = 0.0;
    bool reduceK = false;
    // Line widths are the option's number times 72, so 1.44 corresponds to 0.02.
    double lineWidth = 1.44;
    double fontSize = 24.0;
    std::optional<RGB> replacement;
    bool ignoreSoft = false, ignoreExplicit = false, ignoreColorMask = true;
    bool compression = false;
    std::string sharpness = "off";
};

enum class PPD { None, Sample, Qualified };

struct Case {
    const char* what;
    PPD ppd;
    const char* options;
    Expected expected;
};

// Starts from fresh defaults on each call, so cases can't affect one another. The plain function
// pointer accepts only lambdas without captures.
Expected With(void (*change)(Expected&)) {
    Expected e;
    change(e);
    return e;
}

// Each row is checked against all the fields of Expected, so it also proves that its options leave
// the other settings alone. Several rows come in pairs, one where an option takes effect and one
// where a near miss must not.
const Case kCases[] = {
    {"no options", PPD::Sample, "", {}},
    {"no PPD: every option at its default",
     PPD::None,
     "QVSharpness=on QVReduceKChannel=true QVSmartBlackExtraction=true QVBlackColorReplacement=FF0000",
     {}},
    {"sharpness asks for enhancement at 600", PPD::Sample, "QVSharpness=on", With([](Expected& e) {
         e.enhancement = true;
         e.resolution = "{600.000000, 600.000000}";
         e.sharpness = "on";
     })},
    {"Off counts as on; highest is 1200", PPD::Sample, "QVRedEye=Off OutputMode=highest",
     With([](Expected& e) {
         // The text "off" is compared with its case, so "Off" is a request like any other value.
         // Sharpness keeps its own default, since only the red-eye option was given.
         e.enhancement = true;
         e.resolution = "{1200.000000, 1200.000000}";
     })},
    {"draft is 300", PPD::Sample, "QVAcuvia=yes OutputMode=draft", With([](Expected& e) {
         e.enhancement = true;
         e.resolution = "{300.000000, 300.000000}";
     })},
    {"high-speed-draft is 300", PPD::Sample, "qvcontrastenhance=1 outputmode=high-speed-draft",
     With([](Expected& e) {
         // Both option names are in lower case, which shows that names are matched without regard
         // to case.
         e.enhancement = true;
         e.resolution = "{300.000000, 300.000000}";
     })},
    {"output mode alone asks for nothing", PPD::Sample, "OutputMode=highest", {}},
    {"Monoclick wins over QVImager", PPD::Sample, "QVSLAlgorithm=Monoclick QVImager=Other",
     With([](Expected& e) { e.imager = "AKRXMonoclickImager"; })},
    {"PreMonoclick", PPD::Sample, "QVSLAlgorithm=PreMonoclick",
     With([](Expected& e) { e.imager = "AKRXImager"; })},
    {"monoclick in lower case is taken as it is", PPD::Sample, "QVSLAlgorithm=monoclick",
     With([](Expected& e) { e.imager = "monoclick"; })},
    {"QVImager from the job", PPD::Sample, "QVImager=MyImager",
     With([](Expected& e) { e.imager = "MyImager"; })},
    {"QVImager only in the PPD is ignored", PPD::Qualified, "", With([](Expected& e) {
         // The job string is empty here, so these values come from the PPD alone. The line width
         // is 0.03 times 72, or 2.16, and the resolution is 600 because no output mode was chosen.
         e.reduceK = true;
         e.lineWidth = 0.03 * 72;
         e.replacement = RGB{0, 1, 0};
         e.enhancement = true; // the PPD's "strong" and "soft"
         e.resolution = "{600.000000, 600.000000}";
         e.sharpness = "soft";
     })},
    {"ignore flags and compression", PPD::Sample,
     "QVSLIgnoreImageWithSoftMask=TRUE QVSLIgnoreImageWithExplicitMask..b.=true "
     "QVSLIgnoreImageWithColorMask=False QVSLCompression=true",
     With([](Expected& e) {
         // The name ending in "..b." must resolve like the plain name, and TRUE, False and true
         // show that the case of a boolean doesn't matter.
         e.ignoreSoft = e.ignoreExplicit = true;
         e.ignoreColorMask = false;
         e.compression = true;
     })},
    {"unreadable booleans keep the defaults",
     PPD::Sample,
     "QVSLIgnoreImageWithSoftMask=yes QVSLIgnoreImageWithColorMask=no QVSLCompression=1",
     {}},
    {"black extraction from the job", PPD::Sample,
     "QVSmartBlackExtraction=True QVBlackExtractionAccuracy=0.5", With([](Expected& e) {
         // The accuracy counts only once extraction is on: the next row gives the same 0.5 with
         // "yes", which isn't read as true, and expects 0.
         e.blackExtraction = true;
         e.accuracy = 0.5;
     })},
    {"black extraction given as yes stays off",
     PPD::Sample,
     "QVSmartBlackExtraction=yes QVBlackExtractionAccuracy=0.5",
     {}},
    {"typed names in lower case", PPD::Sample,
     "qvsmartblackextraction..b.=true qvblackextractionaccuracy..n.=2", With([](Expected& e) {
         e.blackExtraction = true;
         e.accuracy = 2.0;
     })},
    {"reduced black channel with a line width", PPD::Sample,
     "QVReduceKChannel=true QVReduceKChannelLineWidth=0.05", With([](Expected& e) {
         // 0.05 times 72 is 3.6. The font size isn't given and stays at 24.
         e.reduceK = true;
         e.lineWidth = 3.6;
     })},
    {"reduced black channel with a font size prefix", PPD::Sample,
     "qvreducekchannel=TRUE QVReduceKChannelFontSize=12.5pt", With([](Expected& e) {
         // Reading stops at the "p", so "12.5pt" yields 12.5, and unlike the line width it isn't
         // multiplied by 72.
         e.reduceK = true;
         e.fontSize = 12.5;
     })},
    {"limits are not read while the channel is kept",
     PPD::Sample,
     "QVReduceKChannelLineWidth=0.5 QVReduceKChannelFontSize=8",
     {}},
    {"replacement colour red", PPD::Sample, "QVBlackColorReplacement=FF0000", With([](Expected& e) {
         e.replacement = RGB{1, 0, 0};
     })},
    {"replacement colour with blanks and 0x", PPD::Sample, "QVBlackColorReplacement='  0x0000ff'",
     With([](Expected& e) {
         e.replacement = RGB{0, 0, 1};
     })},
    {"replacement colour stops at the first other character", PPD::Sample, "QVBlackColorReplacement=80zz",
     With([](Expected& e) {
         // The digits read form one number, 0x80 or 128, whose lowest byte is blue. Short input
         // therefore fills blue first and leaves red and green at 0.
         e.replacement = RGB{0, 0, 128 / 255.0};
     })},
    {"six zeros give no replacement colour", PPD::Sample, "QVBlackColorReplacement=000000", {}},
    {"no hexadecimal number gives none", PPD::Sample, "QVBlackColorReplacement=red", {}},
    {"32 bytes or more are ignored",
     PPD::Sample,
     "QVBlackColorReplacement=0000000000000000000000000000FF00",
     {}},
    {"PPD: black extraction qualified by colour model and media", PPD::Qualified,
     "ColorModel=RGBW MediaType=Plain QVSmartBlackExtraction=false QVReduceKChannel=false",
     With([](Expected& e) {
         // The job says false for both switches, yet both are on: where the PPD supplies a value,
         // it wins over the job.
         e.blackExtraction = true;
         e.accuracy = 0.75;
         e.reduceK = true;
         e.lineWidth = 0.03 * 72;
         e.replacement = RGB{0, 1, 0};
         e.enhancement = true;
         e.resolution = "{600.000000, 600.000000}";
         e.sharpness = "soft";
     })},
    {"PPD: an empty mask part matches any colour model; photo media keeps the black channel", PPD::Qualified,
     "MediaType=Photo QVReduceKChannel=true cupsPrintQuality=High", With([](Expected& e) {
         // The job asks for a reduced black channel, but the PPD's choice for photo media leaves
         // it off. High print quality doesn't change the resolution, which stays at 600.
         e.blackExtraction = true;
         e.accuracy = 0.25;
         e.replacement = RGB{0, 1, 0};
         e.enhancement = true;
         e.resolution = "{600.000000, 600.000000}";
         e.sharpness = "crisp";
     })},
    {"PPD: no matching value leaves black extraction off whatever the job says", PPD::Qualified,
     "ColorModel=RGBW MediaType=Brochure QVSmartBlackExtraction=true QVBlackExtractionAccuracy=0.9 "
     "QVReduceKChannelLineWidth=0.05 QVReduceKChannelFontSize=30 QVBlackColorReplacement=FF0000 "
     "QVSharpness=crisp QVSmoothing=on",
     With([](Expected& e) {
         // Extraction and its accuracy stay at their defaults although the job sets both, and the
         // job's red loses to the PPD's green. Sharpness goes the other way: the job's "crisp"
         // replaces the "soft" seen with an empty job string.
         e.reduceK = true;
         e.lineWidth = 0.03 * 72; // the PPD's value comes first
         e.fontSize = 30;         // only the job gives one
         e.replacement = RGB{0, 1, 0};
         e.enhancement = true;
         e.resolution = "{600.000000, 600.000000}";
         e.sharpness = "crisp";
     })},
};

// An empty path stands for no PPD; the test turns it into a null pointer for the options
// processor.
std::string PPDPath(PPD ppd) {
    return ppd == PPD::Sample ? SamplePPD() : ppd == PPD::Qualified ? QualifiedPPD() : std::string();
}

} // namespace

// Every case gets a new info object, so nothing carries over. The processor must be set before
// ReadOptions, which fills the records the checks then read.
TEST(JobInfo, OptionFormsResolveIntoTheRecords) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string ppd = PPDPath(c.ppd);
        ACommandLineJobInfo info;
        info.SetOptionsProcessor(
            std::make_unique<AOptionsProcessorImpl>(c.options, ppd.empty() ? nullptr : ppd.c_str()));
        info.ReadOptions();
        const Expected& e = c.expected;

        EXPECT_EQ(info.GetImagerName(), e.imager);
        EXPECT_EQ(info.IsEnhancementRequested(), e.enhancement);
        const CFTypeRef resolution = info.GetParameter("JobResolution");
        EXPECT_EQ(resolution ? Text(resolution) : std::optional<std::string>(), e.resolution);
        EXPECT_EQ(info.GetSharpness(), e.sharpness);
        // Core Foundation has one shared object for each boolean, so comparing the pointers
        // compares the values.
        EXPECT_EQ(info.GetParameter("QVSLCompression"), e.compression ? kCFBooleanTrue : kCFBooleanFalse);
        EXPECT_EQ(info.IgnoresImagesWithSoftMask(), e.ignoreSoft);
        EXPECT_EQ(info.IgnoresImagesWithExplicitMask(), e.ignoreExplicit);
        EXPECT_EQ(info.IgnoresImagesWithColorMask(), e.ignoreColorMask);

        EXPECT_EQ(info.IsBlackExtractionEnabled(), e.blackExtraction);
        EXPECT_DOUBLE_EQ(info.GetBlackExtractionAccuracy(), e.accuracy);
        EXPECT_EQ(info.IsReduceKChannelEnabled(), e.reduceK);
        // The width results from a multiplication by 72, so a tiny tolerance absorbs rounding.
        EXPECT_NEAR(info.GetLineWidth(), e.lineWidth, 1e-12);
        EXPECT_DOUBLE_EQ(info.GetFontSize(), e.fontSize);

        const APDFColorValue& colour = info.GetReplacementColor();
        if (e.replacement) {
            // This has to stop the test on failure, because the lines below index three
            // components.
            ASSERT_EQ(colour.GetCount(), 3u);
            EXPECT_DOUBLE_EQ(colour.GetComponents()[0], e.replacement->r);
            EXPECT_DOUBLE_EQ(colour.GetComponents()[1], e.replacement->g);
            EXPECT_DOUBLE_EQ(colour.GetComponents()[2], e.replacement->b);
        } else {
            EXPECT_EQ(colour.GetCount(), 0u);
        }
        // Alpha is 1 even when there is no replacement colour.
        EXPECT_DOUBLE_EQ(colour.GetAlpha(), 1.0);
    }
}

// Checks a new object's defaults without any options read, then how single parameters are set.
TEST(JobInfo, ParametersAsMadeForThePlugIn) {
    ACUPSImagerJobInfo info;
    CFDictionaryRef parameters = info.GetParameters();
    // The eight are OutputMode, the six settings in the loop below and QVSLCompression.
    // JobResolution isn't among them until SetJobResolution adds it.
    EXPECT_EQ(CFDictionaryGetCount(parameters), 8);
    EXPECT_EQ(Text(info.GetParameter("OutputMode")), "normal");
    for (const char* name :
         {"QVContrastEnhance", "QVLumaboost", "QVSharpness", "QVSmoothing", "QVAcuvia", "QVRedEye"})
        EXPECT_EQ(Text(info.GetParameter(name)), "off") << name;
    EXPECT_EQ(info.GetParameter("QVSLCompression"), kCFBooleanFalse);
    EXPECT_FALSE(info.GetParameter("outputmode")); // keys compare exactly

    // The value comes first and the key second. A null in either place must be tolerated and leave
    // OutputMode as it was.
    info.SetParameter(nullptr, "OutputMode");
    info.SetParameter(kCFBooleanTrue, nullptr);
    EXPECT_EQ(Text(info.GetParameter("OutputMode")), "normal");
    // The resolution follows from the output mode already stored, here "normal", which gives 600.
    info.SetJobResolution();
    EXPECT_EQ(Text(info.GetParameter("JobResolution")), "{600.000000, 600.000000}");
}

TEST(ColorValue, HoldsUpToSixteenComponentsThenAlpha) {
    APDFColorValue empty;
    EXPECT_EQ(empty.GetCount(), 0u);
    EXPECT_EQ(empty.GetAlpha(), 1.0);
    const double rgb[] = {0.1, 0.2, 0.3};
    APDFColorValue value(3, rgb, 0.5);
    // Alpha is stored directly behind the components, so with three of them it is at index 3. It
    // isn't part of the count or of ToVector.
    EXPECT_EQ(value.GetComponents()[3], 0.5);
    EXPECT_EQ(value.ToVector(), (std::vector<double>{0.1, 0.2, 0.3}));
    const double many[17] = {};
    // Seventeen is one over the limit. The value is emptied and alpha returns to 1, rather than
    // the first sixteen or the earlier three components being kept.
    value.AssignDoubles(17, many, 0.5);
    EXPECT_EQ(value.GetCount(), 0u);
    EXPECT_EQ(value.GetAlpha(), 1.0);
    const float floats[] = {1.0f};
    value.AssignFloats(1, floats, 0.25);
    EXPECT_EQ(value.GetCount(), 1u);
    EXPECT_EQ(value.GetAlpha(), 0.25);
    // An empty vector is refused with an exception, although a default-constructed value may hold
    // no components.
    EXPECT_THROW(APDFColorValue::FromVector({}, 1.0), AQVNotReadyException);
}
