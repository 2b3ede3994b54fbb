/*
 * Checks how a CUPS filter's start-up data, its command line and environment variables, become the
 * answers of AFilterEnvironment. MakeProcessInfo packs string lists into the C arrays that
 * AProcessInfo takes, and MakeEnvironment passes the result to AFilterEnvironment::Create, so a
 * test states just the variables or arguments it cares about. The tests then read the answers back
 * as text, from plain values through the parsed options, CUPS version and bundle to the PPD and
 * the printer description found by its product name. Missing or unusable input is expected to give
 * an empty string, zero, a null pointer or a fixed default.
 */
#include "host/AFilterEnvironment.h"

#include "PrinterTestData.h"

#include <qv_config.h>

#include <gtest/gtest.h>

#include <cups/ppd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A null result becomes "", so a test that expects "" accepts an absent string as well as an empty
// one. The returned std::string is built before the local copy, and any buffer it holds, goes
// away.
std::string Text(const AQVString& text) {
    AQVString copy(text);
    const char* bytes = copy.GetUTF8String();
    return bytes ? bytes : "";
}

// A process information from a command line and "NAME=value" entries.
ASharedPtr<IProcessInfo> MakeProcessInfo(const std::vector<std::string>& arguments,
                                         const std::vector<std::string>& environment) {
    // The pointers borrow the characters of the strings in arguments, so that vector must stay
    // unchanged until Create has returned.
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    // Ends the array with a null pointer as main's argv does; the count passed to Create comes
    // from arguments and leaves this entry out.
    argv.push_back(nullptr);
    std::vector<const char*> envp;
    for (const std::string& entry : environment)
        envp.push_back(entry.c_str());
    // The environment is passed without a count, so this null entry is what marks its end, even
    // when the list is empty.
    envp.push_back(nullptr);
    return ASharedPtr<IProcessInfo>(
        AProcessInfo::Create(static_cast<int>(arguments.size()), argv.data(), envp.data()));
}

// The order is the one CUPS uses to start a filter: queue, job ID, user, title, copies, options. A
// seventh argument would name the file to print.
const std::vector<std::string> kSixArguments = {"queue",  "42", "alice",
                                                "Report", "2",  "PageSize=A4 Duplex=DuplexTumble"};

// The environment comes first here, the reverse of MakeProcessInfo, so that the arguments can
// default to the six above. The pointer is empty when Create refuses the arguments.
ASharedPtr<IFilterEnvironment> MakeEnvironment(const std::vector<std::string>& environment,
                                               const std::vector<std::string>& arguments = kSixArguments) {
    ASharedPtr<IProcessInfo> processInfo = MakeProcessInfo(arguments, environment);
    return ASharedPtr<IFilterEnvironment>(AFilterEnvironment::Create(processInfo.Get()));
}

TEST(AFilterEnvironment, NeedsSixOrSevenArguments) {
    EXPECT_FALSE(AFilterEnvironment::Create(nullptr));
    // The count includes the queue name at index 0: 1 and 5 are too few, 8 is one too many, and 6
    // and 7 are the forms without and with a file name.
    for (size_t count : {1u, 5u, 6u, 7u, 8u}) {
        SCOPED_TRACE(count);
        std::vector<std::string> arguments = {"queue", "1", "u", "t", "1", "", "/tmp/file", "extra"};
        // Cuts the list of eight down to its first count entries, so the accepted sizes also have
        // plausible values in each position.
        arguments.resize(count);
        EXPECT_EQ(bool(MakeEnvironment({}, arguments)), count == 6 || count == 7);
    }
}

TEST(AFilterEnvironment, CommandLineValues) {
    auto six = MakeEnvironment({});
    ASSERT_TRUE(six);
    EXPECT_EQ(Text(six->GetJobIDString()), "42");
    EXPECT_EQ(six->GetJobID(), 42);
    EXPECT_EQ(Text(six->GetUserName()), "alice");
    EXPECT_EQ(Text(six->GetTitle()), "Report");
    EXPECT_EQ(Text(six->GetCopiesString()), "2");
    EXPECT_EQ(six->GetCopies(), 2);
    EXPECT_EQ(Text(six->GetOptionsString()), "PageSize=A4 Duplex=DuplexTumble");
    // With six arguments there is no file name, which CUPS uses to tell a filter to read standard
    // input.
    EXPECT_EQ(Text(six->GetFileName()), "");

    // An empty job ID and a copies text without digits both read as the number 0 instead of making
    // creation fail.
    auto seven = MakeEnvironment({}, {"queue", "", "u", "t", "many", "", "/tmp/job.pdf"});
    ASSERT_TRUE(seven);
    EXPECT_EQ(seven->GetJobID(), 0);
    EXPECT_EQ(seven->GetCopies(), 0);
    EXPECT_EQ(Text(seven->GetFileName()), "/tmp/job.pdf");
}

TEST(AFilterEnvironment, OptionsAreParsed) {
    auto environment = MakeEnvironment({});
    ASSERT_TRUE(environment);
    const auto& options = environment->GetCUPSOptions().DictionaryRepresentation();
    // The sixth argument is split at the space into two entries, and each is split at its equals
    // sign into key and value.
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options.at("PageSize"), "A4");
    EXPECT_EQ(options.at("Duplex"), "DuplexTumble");
}

TEST(AFilterEnvironment, EnvironmentValues) {
    auto environment = MakeEnvironment({"SOFTWARE=CUPS/2.4.2", "CFProcessPath=/x/y", "PPD=/p.ppd",
                                        "CHARSET=utf-8", "DEVICE_URI=usb://QV/4200", "PRINTER=office"});
    ASSERT_TRUE(environment);
    EXPECT_EQ(Text(environment->GetSoftware()), "CUPS/2.4.2");
    EXPECT_EQ(Text(environment->GetProcessPath()), "/x/y");
    EXPECT_EQ(Text(environment->GetPPDPath()), "/p.ppd");
    EXPECT_EQ(Text(environment->GetCharset()), "utf-8");
    EXPECT_EQ(Text(environment->GetDeviceURI()), "usb://QV/4200");
    EXPECT_EQ(Text(environment->GetPrinterName()), "office");
    // A variable that is not set reads as empty text.
    EXPECT_EQ(Text(MakeEnvironment({})->GetDeviceURI()), "");
}

TEST(AFilterEnvironment, LanguageFallsBackToLANG) {
    struct Case {
        std::vector<std::string> environment;
        const char* language;
    };
    // APPLE_LANGUAGE wins when it has a value. Set but empty, it counts as missing and LANG is
    // used; with neither, the language is empty.
    const Case cases[] = {
        {{"APPLE_LANGUAGE=de", "LANG=fr_FR.UTF-8"}, "de"},
        {{"APPLE_LANGUAGE=", "LANG=fr_FR.UTF-8"}, "fr_FR.UTF-8"},
        {{"LANG=fr_FR.UTF-8"}, "fr_FR.UTF-8"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        EXPECT_EQ(Text(MakeEnvironment(c.environment)->GetLanguage()), c.language);
    }
}

TEST(AFilterEnvironment, CharsetEncoding) {
    struct Case {
        const char* charset; // nullptr: not set
        CFStringEncoding encoding;
    };
    // Unknown, empty and absent character sets all fall back to UTF-8, so a caller gets a usable
    // encoding in each of these cases.
    const Case cases[] = {
        {"iso-8859-1", kCFStringEncodingISOLatin1}, {"utf-8", kCFStringEncodingUTF8},
        {"no-such-charset", kCFStringEncodingUTF8}, {"", kCFStringEncodingUTF8},
        {nullptr, kCFStringEncodingUTF8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset ? c.charset : "(absent)");
        std::vector<std::string> environment;
        // A null charset leaves the variable out altogether, while "" sets it to an empty value;
        // the two cases take different ways to the same answer.
        if (c.charset)
            environment.push_back(std::string("CHARSET=") + c.charset);
        EXPECT_EQ(MakeEnvironment(environment)->GetCharsetEncoding(), c.encoding);
    }
}

TEST(AFilterEnvironment, CUPSVersionFromSoftware) {
    struct Case {
        const char* software; // nullptr: not set
        int32_t version;
    };
    // Each version part fills one hexadecimal digit: 1.4.7 gives 0x147, the 11 in 1.3.11 becomes
    // B, the 10 in 1.10 becomes A, and a missing third part is 0. Text that does not start with
    // exactly "CUPS/" and a digit gives 0x120.
    const Case cases[] = {
        {"CUPS/1.4.7", 0x147},
        {"CUPS/1.3.11", 0x13B},
        {"CUPS/1.4", 0x140},
        {"CUPS/1.10", 0x1A0},
        {"CUPS/2.4.2", 0x242},
        {"CUPS/1-2_3", 0x123},
        {"CUPS/1.4.7 (Debian)", 0x147},
        {"CUPS", 0x120},
        {"CUPS/", 0x120},
        {"CUPS/x.1", 0x120},
        {"cups/1.4", 0x120},
        {"Xyz CUPS/1.4", 0x120},
        {"", 0x120},
        {nullptr, 0x120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.software ? c.software : "(absent)");
        std::vector<std::string> environment;
        if (c.software)
            environment.push_back(std::string("SOFTWARE=") + c.software);
        auto filterEnvironment = MakeEnvironment(environment);
        EXPECT_EQ(filterEnvironment->GetCUPSVersion(), c.version);
        // Asked a second time on purpose: the answer must not depend on whether it was worked out
        // before.
        EXPECT_EQ(filterEnvironment->GetCUPSVersion(), c.version);
        // The static parser must agree with the method; the absent case has no string to hand to
        // it.
        if (c.software) {
            EXPECT_EQ(AFilterEnvironment::CUPSVersionFromSoftware(AQVString(c.software)), c.version);
        }
    }
}

TEST(AFilterEnvironment, PreFilterPathIsFixed) {
    const std::string path = Text(MakeEnvironment({})->GetPreFilterPath());
    EXPECT_EQ(path, QV_PREFILTER_PATH);
    const std::string tail = "/Library/Printers/qv/cups/filters/pagesmith.filter/Contents/MacOS/pagesmith";
    // Must stop the test when the path is too short, because the unsigned subtraction below would
    // wrap round and substr would throw.
    ASSERT_GE(path.size(), tail.size());
    EXPECT_EQ(path.substr(path.size() - tail.size()), tail);
}

TEST(AFilterEnvironment, FilterBundleEnclosesTheExecutable) {
    AScratchFolder folder("environment-bundle");
    const std::string bundle = folder.Path() + "/inkrender.filter";
    // Creates the folders alone; no file is written for the executable, so the bundle is found
    // from the path in CFProcessPath.
    std::filesystem::create_directories(bundle + "/Contents/MacOS");
    auto environment = MakeEnvironment({"CFProcessPath=" + bundle + "/Contents/MacOS/inkrender"});
    ASSERT_NE(environment->GetFilterBundle().GetCFBundle(), nullptr);
    std::string found = Text(environment->GetFilterBundle().GetBundleURL().GetFileSystemPath());
    // A folder URL may give its path with a trailing slash. The size check keeps a bare "/" from
    // being emptied.
    while (found.size() > 1 && found.back() == '/')
        found.pop_back();
    EXPECT_EQ(found, bundle);

    // No bundle results either without a process path or with one whose folders do not exist.
    EXPECT_EQ(MakeEnvironment({})->GetFilterBundle().GetCFBundle(), nullptr);
    EXPECT_EQ(MakeEnvironment({"CFProcessPath=" + folder.Path() + "/missing/Contents/MacOS/inkrender"})
                  ->GetFilterBundle()
                  .GetCFBundle(),
              nullptr);
}

TEST(AFilterEnvironment, PPDAndItsAttributes) {
    auto environment = MakeEnvironment({"PPD=" + TestDataPath(kSamplePPD)});
    ppd_file_t* ppd = environment->GetPPD();
    ASSERT_NE(ppd, nullptr);
    // The second call must return the same pointer, so callers can ask repeatedly without getting
    // a new PPD. The test does not close it.
    EXPECT_EQ(environment->GetPPD(), ppd);
    EXPECT_EQ(Text(environment->GetProductName()), kSampleProduct);
    EXPECT_EQ(Text(environment->GetPrinterFileName()), "qv-sample-4200.xml");
    EXPECT_EQ(Text(environment->GetPPDAttribute("cupsVersion")), "1.4");
    EXPECT_EQ(Text(environment->GetPPDAttribute("NoSuchAttribute")), "");

    // An unset PPD and one that cannot be opened behave alike, and the answers that depend on the
    // PPD become empty or null.
    for (const std::string& setting : {std::string(), std::string("PPD=/nonexistent/file.ppd")}) {
        SCOPED_TRACE(setting);
        auto without = MakeEnvironment(setting.empty() ? std::vector<std::string>{} : std::vector{setting});
        EXPECT_EQ(without->GetPPD(), nullptr);
        EXPECT_EQ(Text(without->GetProductName()), "");
        EXPECT_EQ(without->GetPrinterInformation(), nullptr);
    }
}

TEST(AFilterEnvironment, ProductNameFromThePPDFindsTheDescription) {
    auto environment = MakeEnvironment({"PPD=" + TestDataPath(kSamplePPD)});
    IPrinterInformation* information = environment->GetPrinterInformation();
    ASSERT_NE(information, nullptr);
    // The product name read from the PPD selects the description, and a repeated call returns the
    // same object.
    EXPECT_EQ(environment->GetPrinterInformation(), information);
    EXPECT_EQ(Text(information->GetClassName(AQVString("ARenderer"))), "AKRXRenderer");
    EXPECT_EQ(information->GetBandHeight(), 64);
}

TEST(AFilterEnvironment, UndescribedProductHasNoPrinterInformation) {
    std::ifstream in(TestDataPath(kSamplePPD));
    std::stringstream text;
    text << in.rdbuf();
    std::string ppd = text.str();
    const std::string name = "*QVProductName: \"QV Sample 4200\"";
    const size_t at = ppd.find(name);
    // The position is needed for the replacement below; without this check a changed sample PPD
    // would make replace throw.
    ASSERT_NE(at, std::string::npos);
    AScratchFolder folder("environment-ppd");
    // The first product has no description. The second is a relative path through the XMLData
    // folder, and it must be treated as an unknown product too.
    for (const char* product : {"QV Other 9000", "../XMLData/qv-sample-4200"}) {
        SCOPED_TRACE(product);
        // Starts again from the unchanged text, which keeps the position found above valid for
        // both products.
        std::string changed = ppd;
        changed.replace(at, name.size(), std::string("*QVProductName: \"") + product + "\"");
        auto environment = MakeEnvironment({"PPD=" + folder.Write("other.ppd", changed)});
        // The name is still reported just as the PPD spells it; what fails is the search for a
        // description.
        EXPECT_EQ(Text(environment->GetProductName()), product);
        EXPECT_EQ(environment->GetPrinterInformation(), nullptr);
    }
}

} // namespace
