// The job options, the PPD layer and the resolution of a setting from PPD and job options.

#include "ACUPSOptions.h"
#include "AJobOptionsManager.h"
#include "AOptionsProcessorImpl.h"
#include "APPDFile.h"
#include "pagesmith_support.h"

#include <gtest/gtest.h>

#include <corefoundation/CFNumber.h>
#include <corefoundation/CFString.h>
#include <cups/cups.h>

#include <cmath>

using namespace pagesmithtest;

namespace {

// Asks for the job's own value only. The PPD is not consulted here, which OptionValueForName would
// do first.
std::optional<std::string> Value(AJobOptionsManager& manager, const char* name) {
    return manager.CUPSOptionValueForName(name);
}

// A fatal ASSERT cannot stand in a function that returns a value, so a failed creation is recorded
// as a test failure and the null pointer still goes back to the caller. Creation is expected to
// succeed even when the options are empty or the PPD cannot be read.
std::unique_ptr<AJobOptionsManager> Manager(const char* options, const std::string& ppd) {
    std::unique_ptr<AJobOptionsManager> manager = AJobOptionsManager::Create(options, ppd.c_str());
    EXPECT_TRUE(manager);
    return manager;
}

} // namespace

// The ending of an option name picks the stored type: "..n." makes a number, "..b." a boolean, no
// ending a string, and the ending is cut from the stored name. Text that does not fit the type is
// still stored: "abc" as a number becomes 0, "Yes" as a boolean becomes false.
TEST(JobOptions, TypedNamesStoreNumbersAndBooleans) {
    struct Case {
        const char* option;
        const char* name; // the stored name
        // Core Foundation hands out its type IDs at run time through functions, so the table keeps
        // the function and the loop calls it.
        CFTypeID (*type)();
        const char* text; // CUPSOptionValueForName
    } cases[] = {
        {"count..n.=3", "count", CFNumberGetTypeID, "3"},
        {"scale..n.=2.5", "scale", CFNumberGetTypeID, "2.5"},
        {"flag..b.=Yes", "flag", CFBooleanGetTypeID, "false"},
        {"flag..b.=TRUE", "flag", CFBooleanGetTypeID, "true"},
        {"flag..b.=t", "flag", CFBooleanGetTypeID, "true"},
        {"plain=Yes", "plain", CFStringGetTypeID, "Yes"},
        {"odd..n.=abc", "odd", CFNumberGetTypeID, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        std::unique_ptr<AJobOptionsManager> manager = Manager(c.option, SamplePPD());
        ASSERT_TRUE(manager->GetCUPSOptions());
        CFTypeRef stored = manager->GetCUPSOptions()->GetValue(c.name);
        ASSERT_TRUE(stored);
        EXPECT_EQ(CFGetTypeID(stored), c.type());
        EXPECT_EQ(Value(*manager, c.name), c.text);
        // A count of one shows that the typed spelling, such as "count..n.", is not stored as a
        // second entry next to "count".
        EXPECT_EQ(CFDictionaryGetCount(manager->GetCUPSOptions()->GetDictionaryRepresentation()), 1);
    }
    std::unique_ptr<ACUPSOptions> options = ACUPSOptions::CreateWithString("count..n.=3 scale..n.=2.5");
    ASSERT_TRUE(options);
    long long integer = 0;
    double real = 0;
    // CFNumberGetValue converts between number types, so reading 3 as an integer would also work
    // for a stored 3.0. This check is what proves that a number without a point is kept as an
    // integer.
    EXPECT_FALSE(CFNumberIsFloatType(static_cast<CFNumberRef>(options->GetValue("count"))));
    CFNumberGetValue(static_cast<CFNumberRef>(options->GetValue("count")), kCFNumberLongLongType, &integer);
    CFNumberGetValue(static_cast<CFNumberRef>(options->GetValue("scale")), kCFNumberDoubleType, &real);
    EXPECT_EQ(integer, 3);
    // 2.5 is exact in binary, so plain equality is enough.
    EXPECT_EQ(real, 2.5);
}

TEST(JobOptions, NamesIgnoreLetterCase) {
    std::unique_ptr<ACUPSOptions> options = ACUPSOptions::CreateWithString("qvreducekchannel=true");
    ASSERT_TRUE(options);
    EXPECT_TRUE(options->GetValue("QVReduceKChannel"));
    // Adding a name that differs only in case replaces the entry and takes over the new spelling
    // as well: one entry is left, and it is written as QVREDUCEKCHANNEL with the new value.
    options->AddOption("QVREDUCEKCHANNEL", "false");
    EXPECT_EQ(CFDictionaryGetCount(options->GetDictionaryRepresentation()), 1);
    EXPECT_EQ(options->GetStringRepresentation(), "QVREDUCEKCHANNEL=false");
}

// Text that yields no option gives a null pointer and not an empty object. The manager is still
// created in that case, so its lookups have to cope with having no options at all.
TEST(JobOptions, NoOptionAtAllGivesNoOptions) {
    for (const char* text : {"", "   ", "=value"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ACUPSOptions::CreateWithString(text));
        std::unique_ptr<AJobOptionsManager> manager = Manager(text, SamplePPD());
        EXPECT_FALSE(manager->GetCUPSOptions());
        EXPECT_FALSE(Value(*manager, "QVReduceKChannel"));
    }
    EXPECT_FALSE(ACUPSOptions::CreateWithString(nullptr));
    // The bytes FF and FE never occur in UTF-8, so no string can be made from this text. The whole
    // text is refused, not just the one value.
    EXPECT_FALSE(ACUPSOptions::CreateWithString("name=\xff\xfe"));
}

// Options come out sorted by name, whatever the order they were added in, and the type ending is
// written again so that the text can be read back with the same types. Quotes appear around the
// value that holds a blank and nowhere else.
TEST(JobOptions, StringRepresentationSortsTypesAndQuotes) {
    ACUPSOptions options;
    options.AddOption("b", "x y");
    options.AddOption("a..n.", "1");
    EXPECT_EQ(options.GetStringRepresentation(), "a..n.=1 b='x y'");
    options.AddOption("C..b.", "true");
    options.AddOption("d..n.", "0.25");
    // The order ignores case. By byte value "C" (0x43) would come before "a" (0x61), but here it
    // stands between "b" and "d".
    EXPECT_EQ(options.GetStringRepresentation(), "a..n.=1 b='x y' C..b.=true d..n.=0.25");
}

TEST(JobOptions, RealNumbersKeepTheirValueWrittenAndReadBack) {
    // A real is written with a point wherever its shortest form has none, so that it reads back
    // as the same real and not as the integer its leading digits make.
    struct Case {
        const char* option;
        const char* written;
        double value;
    } cases[] = {
        {"r..n.=5000000000000.5", "r..n.=5000000000000.5", 5000000000000.5},
        {"r..n.=5000000000000.", "r..n.=5.0e+12", 5e12},
        {"r..n.=0.000001", "r..n.=1.0e-06", 1e-6},
        {"r..n.=3.0", "r..n.=3.0", 3.0},
        {"r..n.=-2.", "r..n.=-2.0", -2.0},
        {"r..n.=0.25", "r..n.=0.25", 0.25},
    };
    // Two things can go wrong in writing. With only six significant digits 5000000000000.5 would
    // shrink to 5e+12 and lose its half. And the shortest form of 5e12, "5e+12", has no point, so
    // it is written as "5.0e+12".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        std::unique_ptr<ACUPSOptions> options = ACUPSOptions::CreateWithString(c.option);
        ASSERT_TRUE(options);
        const std::string text = options->GetStringRepresentation();
        EXPECT_EQ(text, c.written);
        std::unique_ptr<ACUPSOptions> again = ACUPSOptions::CreateWithString(text.c_str());
        ASSERT_TRUE(again);
        CFNumberRef number = static_cast<CFNumberRef>(again->GetValue("r"));
        ASSERT_TRUE(number);
        EXPECT_TRUE(CFNumberIsFloatType(number));
        double real = 0;
        CFNumberGetValue(number, kCFNumberDoubleType, &real);
        // Exact equality is meant here: the written text must name the same double, not a close
        // one.
        EXPECT_EQ(real, c.value);
        // Writing the value that was read back gives the same text, so repeated passes through
        // text do not drift.
        EXPECT_EQ(again->GetStringRepresentation(), text);
    }
}

// The text is read with CUPS's own parser instead of CreateWithString, so that a mistake made
// alike in writing and reading cannot cancel itself out.
TEST(JobOptions, StringRepresentationParsesBackToTheSameValues) {
    // Blanks and tabs separate options in CUPS syntax, quotes and braces group text, and a
    // backslash escapes the next character. Each of these has to survive inside a value, including
    // a run of two blanks and a value that is a single quote.
    const char* values[] = {"x y",  "it's",   "back\\slash", "{braces}", "tab\there",
                            "a,b",  "\"dq\"", "two  blanks", "'",        "quote 'inside' text",
                            "plain"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        ACUPSOptions options;
        options.AddOption("name", value);
        const std::string text = options.GetStringRepresentation();
        cups_option_t* parsed = nullptr;
        const int count = cupsParseOptions(text.c_str(), 0, &parsed);
        // The count must be right before the first entry is read. A value such as "x y" without
        // its quotes would split into "name=x" and a second option "y".
        ASSERT_EQ(count, 1) << text;
        EXPECT_STREQ(parsed[0].name, "name");
        EXPECT_STREQ(parsed[0].value, value) << text;
        // cupsParseOptions allocates the array, and the caller has to free it.
        cupsFreeOptions(count, parsed);
    }
}

TEST(JobOptions, CopiesCompareEqual) {
    std::unique_ptr<ACUPSOptions> options = ACUPSOptions::CreateWithString("A=1 b..n.=2");
    ASSERT_TRUE(options);
    ACUPSOptions copy(*options);
    EXPECT_TRUE(copy == *options);
    EXPECT_EQ(copy.Hash(), options->Hash());
    // If the copy shared its dictionary with the original, both would gain "c" and still compare
    // equal. The inequality below therefore proves that the copy has storage of its own. Hashes
    // are not compared again, because different contents may still hash alike.
    copy.AddOption("c", "3");
    EXPECT_FALSE(copy == *options);
}

// State and mask are split at colons and compared part by part. An empty mask part accepts
// anything, so ":q" matches "p:q". The number of parts must agree: "::" has three parts against
// two and fails although all of them are empty. An empty state is one empty part, which the mask
// "" accepts and "x" does not.
TEST(JobOptionsMatrix, MasksMatchStatesPartByPart) {
    struct Case {
        const char* state;
        const char* mask;
        bool matches;
    } cases[] = {
        {"p:q", "p:q", true},  {"p:q", ":q", true}, {"p:q", "p:", true},     {"p:q", "::", false},
        {"p:q", "r:q", false}, {"p:q", "q", false}, {"p:q", "p:q:r", false}, {"p", "p", true},
        {"", "", true},        {"", "x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AJobOptionsManager::IsMatrixValuesStateMatchingMask(c.state, c.mask), c.matches)
            << c.state << " / " << c.mask;
}

// Options that the job names take the job's choice, and those it leaves out, here MediaType and
// InputSlot, answer with the PPD's default. A name the PPD does not know gives no value, which is
// different from an empty one.
TEST(JobOptionsPPD, MarkedChoicesComeFromTheJobOrTheDefaults) {
    std::unique_ptr<AJobOptionsManager> manager =
        Manager("PageSize=A4 Resolution=600x300dpi ColorModel..b.=true duplex=DuplexTumble", SamplePPD());
    EXPECT_EQ(manager->PPDOptionValueForName("PageSize"), "A4");
    EXPECT_EQ(manager->PPDOptionValueForName("Resolution"), "600x300dpi");
    // A typed option reaches the PPD under its typed name and marks nothing.
    EXPECT_EQ(manager->PPDOptionValueForName("ColorModel"), "RGB");
    EXPECT_EQ(manager->PPDOptionValueForName("MediaType"), "Plain");
    EXPECT_EQ(manager->OptionValueForName("PageSize"), "A4");
    // The typed option is found under its bare name in any case, and its boolean comes back as
    // text. The same name thus has two answers: "true" from the job and "RGB" from the PPD.
    EXPECT_EQ(manager->CUPSOptionValueForName("colormodel"), "true");
    EXPECT_FALSE(manager->PPDOptionValueForName("NoSuchThing"));
    EXPECT_EQ(manager->PPDMarkedChoiceNameForOptionWithName("InputSlot"), "Tray1");
}

// The values of an attribute's qualifier options are joined by colons into a state, and the
// attribute whose mask matches supplies the value. In the first row ColorModel and MediaType give
// "RGBW:Plain", which leads to 0.75. With Photo the answer is 0.25 whether or not the job sets
// ColorModel.
TEST(JobOptionsPPD, QualifiedAttributesFollowTheQualifierOptions) {
    struct Case {
        const char* options;
        const char* name;
        // No value means that the lookup found nothing that applies, so the caller can go on to
        // the job's options.
        std::optional<std::string> value;
    } cases[] = {
        {"ColorModel=RGBW MediaType=Plain", "QVSmartBlackExtraction", "0.75"},
        {"MediaType=Photo", "QVSmartBlackExtraction", "0.25"},
        {"ColorModel=RGBW MediaType=Photo", "QVSmartBlackExtraction", "0.25"},
        {"ColorModel=RGBW MediaType=Brochure", "QVSmartBlackExtraction", std::nullopt},
        {"", "QVSmartBlackExtraction", std::nullopt},
        // The option's marked choice "default" is answered from its "Default" attribute.
        {"", "QVSharpness", "soft"},
        {"cupsPrintQuality=High", "QVSharpness", "crisp"},
        {"QVSharpness=crisp cupsPrintQuality=Draft", "QVSharpness", "crisp"},
        // An unqualified value first wins whatever the qualifiers say.
        {"ColorModel=Gray", "QVLumaboost", "strong"},
        // Masks with too few or too many parts never match.
        {"", "QVSmoothing", std::nullopt},
        {"MediaType=Photo", "QVReduceKChannel", "false"},
        {"MediaType=Plain", "QVReduceKChannel", "true"},
        // A qualifier chain back to the option itself is cut.
        {"", "QVCycleA", std::nullopt},
        {"", "QVSelf", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " / " + c.name);
        // The state depends on the choices that the job marks, so each row needs a manager of its
        // own.
        std::unique_ptr<AJobOptionsManager> manager = Manager(c.options, QualifiedPPD());
        EXPECT_EQ(manager->PPDOptionValueForName(c.name), c.value);
    }
}

TEST(JobOptionsPPD, PPDFirstThenTheJob) {
    std::unique_ptr<AJobOptionsManager> manager =
        Manager("QVSmoothing=on QVLumaboost=off QVImager=Job", QualifiedPPD());
    // The masks of QVSmoothing never match, so the PPD has no answer and the job's "on" gets
    // through. For the next two options the PPD does answer, and the job's value is passed over.
    EXPECT_EQ(manager->OptionValueForName("QVSmoothing"), "on");
    EXPECT_EQ(manager->OptionValueForName("QVLumaboost"), "strong");
    EXPECT_EQ(manager->OptionValueForName("QVImager"), "PPDImager");
    EXPECT_EQ(manager->CUPSOptionValueForName("QVImager"), "Job");
    // This asks only whether the attribute exists. The job sets neither ColorModel nor MediaType
    // here, so looking up its value would find none, and the answer is still true.
    EXPECT_TRUE(manager->PPDContainsAttributeWithName("QVSmartBlackExtraction"));
    EXPECT_FALSE(manager->PPDContainsAttributeWithName("QVBlackExtractionAccuracy"));
    EXPECT_FALSE(manager->PPDContainsAttributeWithName(nullptr));
    // The qualifiers are the attributes named by this text plus a number, such as "...Qualifier1".
    // Their order matters because the parts of a mask are compared by position.
    EXPECT_EQ(manager->QualifierValuesForQualifierNameTemplate("QVSmartBlackExtractionQualifier"),
              (std::vector<std::string>{"ColorModel", "MediaType"}));
}

TEST(JobOptionsPPD, WithoutAReadablePPDOnlyTheJobOptionsAnswer) {
    // The directory is created but the file is not, so the path is well formed and only opening it
    // fails.
    const std::string missing = MakeTempDir("missing") + "/none.ppd";
    std::unique_ptr<AJobOptionsManager> manager = Manager("PageSize=A4", missing);
    EXPECT_FALSE(manager->GetPPDFile());
    EXPECT_FALSE(manager->PPDOptionValueForName("PageSize"));
    EXPECT_FALSE(manager->PPDContainsAttributeWithName("cupsFilter"));
    EXPECT_EQ(manager->OptionValueForName("PageSize"), "A4");
    // The file is looked for again on the next request.
    WriteFile(missing, ReadFile(SamplePPD()));
    EXPECT_EQ(manager->PPDOptionValueForName("PageSize"), "A4");

    // A null path is treated differently from an unreadable one: no manager is made at all.
    EXPECT_FALSE(AJobOptionsManager::Create("PageSize=A4", nullptr));
}

TEST(OptionsProcessor, ParsesNumbersAndBooleansOrKeepsTheDefault) {
    struct NumberCase {
        std::optional<std::string> text;
        bool ok;
        double value;
    } numbers[] = {
        {" 2.5mm", true, 2.5}, {"-.5", true, -0.5}, {"1e2", true, 100.0},       {"7e", true, 7.0},
        {"0x10", true, 0.0},   {"abc", false, 9.0}, {"", false, 9.0},           {"inf", false, 9.0},
        {"-", false, 9.0},     {".", false, 9.0},   {std::nullopt, false, 9.0},
    };
    for (const NumberCase& c : numbers) {
        SCOPED_TRACE(c.text.value_or("(null)"));
        // No row parses to 9, so a value that is still 9 shows that a failed parse left the
        // caller's default alone.
        double value = 9.0;
        EXPECT_EQ(AOptionsProcessorImpl::ParseNumber(c.text, value), c.ok);
        EXPECT_DOUBLE_EQ(value, c.value);
    }
    // Booleans are stricter than numbers: the whole text must be "true" or "false" in any case,
    // and a trailing blank already fails. Unlike the "..b." option names, "yes" is refused here
    // and not turned into false.
    struct BoolCase {
        std::optional<std::string> text;
        bool ok;
        bool value;
    } bools[] = {
        {"TRUE", true, true}, {"False", true, false}, {"yes", false, true},
        {"", false, true},    {"true ", false, true}, {std::nullopt, false, true},
    };
    for (const BoolCase& c : bools) {
        SCOPED_TRACE(c.text.value_or("(null)"));
        bool value = true;
        EXPECT_EQ(AOptionsProcessorImpl::ParseBool(c.text, value), c.ok);
        EXPECT_EQ(value, c.value);
    }
}

TEST(OptionsProcessor, WithoutAPPDPathEveryGetterAnswersItsDefault) {
    // The three cases are no arguments, a null PPD path and a path that is not UTF-8. None of them
    // gets a manager, and without one the job's options are not consulted either.
    for (AOptionsProcessorImpl* processor :
         {new AOptionsProcessorImpl(), new AOptionsProcessorImpl("QVReduceKChannel=true Width=3", nullptr),
          new AOptionsProcessorImpl("QVReduceKChannel=true Width=3", "\xff.ppd")}) {
        EXPECT_FALSE(processor->GetManager());
        EXPECT_FALSE(processor->GetOptionValue("QVReduceKChannel"));
        EXPECT_FALSE(processor->GetCUPSOptionValue("QVReduceKChannel"));
        EXPECT_FALSE(processor->PPDContainsAttribute("cupsFilter"));
        // The defaults are chosen to differ from the job's values, false against true and 1.5
        // against 3, so an answer taken from the job would show.
        EXPECT_FALSE(processor->GetBoolOption("QVReduceKChannel", false));
        EXPECT_EQ(processor->GetNumberOption("Width", 1.5), 1.5);
        delete processor;
    }
    // The same options with a usable PPD path now reach the getters, which shows that the path
    // alone made the difference.
    AOptionsProcessorImpl processor("QVReduceKChannel=true Width=3", SamplePPD().c_str());
    EXPECT_TRUE(processor.GetBoolOption("QVReduceKChannel", false));
    EXPECT_EQ(processor.GetNumberOption("Width", 1.5), 3.0);
    EXPECT_FALSE(processor.GetOptionValue(nullptr));
}

TEST(PPDFile, WrapsOptionsChoicesConstraintsAndFilters) {
    std::unique_ptr<APPDFile> file = APPDFile::WithContentsOfFile(SamplePPD());
    ASSERT_TRUE(file);
    std::optional<APPDOption> pageSize = file->OptionForName("PageSize");
    ASSERT_TRUE(pageSize);
    EXPECT_EQ(pageSize->GetName(), "PageSize");
    EXPECT_EQ(pageSize->GetDefaultChoiceName(), "Letter");
    ASSERT_TRUE(pageSize->ChoiceForName("A4"));
    EXPECT_EQ(pageSize->ChoiceForName("A4")->GetText(), "A4");
    // A custom size can be given as "Custom." with its dimensions or as a braced collection. Both
    // lead to the one choice named "Custom".
    for (const char* custom : {"Custom.100x200", "{100 200}"}) {
        std::optional<APPDChoice> choice = pageSize->ChoiceForName(custom);
        ASSERT_TRUE(choice) << custom;
        EXPECT_EQ(choice->GetName(), "Custom");
    }
    EXPECT_FALSE(pageSize->ChoiceForName("Tabloid"));
    EXPECT_FALSE(file->OptionForName("NoSuchOption"));

    // A null argument leaves that side of the constraint open. The option name alone finds one
    // constraint, and four nulls below list all four.
    const std::vector<APPDConstraint> constraints =
        file->ConstraintsFor("MediaType", nullptr, nullptr, nullptr);
    ASSERT_EQ(constraints.size(), 1u);
    EXPECT_EQ(constraints[0].GetChoice1(), "Photo");
    EXPECT_EQ(constraints[0].GetOption2(), "Duplex");
    EXPECT_EQ(file->ConstraintsFor(nullptr, nullptr, nullptr, nullptr).size(), 4u);
    EXPECT_TRUE(file->ConstraintsFor("PageSize", "A4", nullptr, nullptr).empty());

    EXPECT_EQ(file->GetFilters(), std::vector<std::string>{"application/vnd.cups-pdf 0 inkrender"});
    const std::vector<APPDAttribute> product = file->AttributesForName("QVProductName");
    ASSERT_EQ(product.size(), 1u);
    EXPECT_EQ(product[0].GetValue(), "QV Sample 4200");
    EXPECT_TRUE(file->AttributesForName("NoSuchAttribute").empty());

    // Defaults are marked first so that the conflict counts start from a known state. Photo raises
    // none by itself, and the conflict appears only once a duplex choice joins it.
    file->MarkDefaults();
    EXPECT_EQ(file->MarkChoice("Photo", "MediaType"), 0);
    EXPECT_GT(file->MarkChoice("DuplexTumble", "Duplex"), 0);
    EXPECT_GT(file->NumberOfConflicts(), 0);
    // A choice that causes a conflict is still marked. MarkChoice reports the conflict but does
    // not undo the choice.
    EXPECT_EQ(file->MarkedChoiceNameForOptionWithName("Duplex"), "DuplexTumble");

    EXPECT_FALSE(APPDFile::WithContentsOfFile(MakeTempDir("nofile") + "/none.ppd"));
    EXPECT_FALSE(APPDFile::WithCUPSPPDFile(nullptr));
}

// True means that options were given and none conflict. False is expected for a conflict and also
// for an empty dictionary, so a caller cannot take it for a conflict alone.
TEST(PPDFile, MarkOptionsReportsConflictsAndEmptyInput) {
    std::unique_ptr<APPDFile> file = APPDFile::WithContentsOfFile(SamplePPD());
    ASSERT_TRUE(file);
    file->MarkDefaults();
    ACUPSOptions clean;
    clean.AddOption("PageSize", "A4");
    EXPECT_TRUE(file->MarkOptions(clean.GetDictionaryRepresentation()));
    ACUPSOptions conflicting;
    conflicting.AddOption("MediaType", "Photo");
    conflicting.AddOption("Duplex", "DuplexNoTumble");
    EXPECT_FALSE(file->MarkOptions(conflicting.GetDictionaryRepresentation()));
    ACUPSOptions empty;
    EXPECT_FALSE(file->MarkOptions(empty.GetDictionaryRepresentation()));
}

TEST(PPDFile, TextThatIsNoUTF8EndsTheProperties) {
    // A lone E9 byte opens a multi-byte sequence in UTF-8 and is malformed when a colon or a quote
    // follows. The name and spec come before it and are kept, while the value is left unset.
    const std::string ppd = SamplePPDWith("latin", "*QVLatin Spec/Caf\xe9: \"caf\xe9\"\n");
    std::unique_ptr<APPDFile> file = APPDFile::WithContentsOfFile(ppd);
    ASSERT_TRUE(file);
    const std::vector<APPDAttribute> attributes = file->AttributesForName("QVLatin");
    ASSERT_EQ(attributes.size(), 1u);
    EXPECT_EQ(attributes[0].GetName(), "QVLatin");
    EXPECT_EQ(attributes[0].GetSpec(), "Spec");
    EXPECT_FALSE(attributes[0].GetValue());
}

TEST(JobOptionsPPD, QualifiersThatFanOutAreBounded) {
    // Each level is qualified twice by the next one: 2^30 lookups without a bound.
    std::string lines;
    // Level 0, for example, names QVFan1 as both of its qualifiers and holds the mask "v:v" with
    // the value "v". It can answer only after QVFan1 has been resolved to "v" twice.
    for (int i = 0; i < 30; ++i) {
        const std::string name = "QVFan" + std::to_string(i), next = "QVFan" + std::to_string(i + 1);
        lines += "*" + name + "Qualifier1: \"" + next + "\"\n*" + name + "Qualifier2: \"" + next + "\"\n*" +
                 name + ": \"v:v v\"\n";
    }
    // The last level has no qualifiers and a plain value, which ends the chain.
    lines += "*QVFan30: \"v\"\n";
    std::unique_ptr<AJobOptionsManager> manager = Manager("", SamplePPDWith("fanout", lines));
    EXPECT_EQ(manager->PPDOptionValueForName("QVFan29"), "v");
    // When the bound is reached the result is no value, not a guess from the part already
    // resolved.
    EXPECT_FALSE(manager->PPDOptionValueForName("QVFan0"));
    // The bound is per resolution: the next one starts afresh.
    EXPECT_EQ(manager->PPDOptionValueForName("QVFan28"), "v");
}
