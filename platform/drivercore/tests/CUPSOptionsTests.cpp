#include "drivercore/ADCCUPSOptions.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

namespace {

// What a child filter gets from the string form.
ADCCUPSOptions::Dictionary ParsedByCUPS(const std::string& text) {
    cups_option_t* options = nullptr;
    int count = cupsParseOptions(text.c_str(), 0, &options);
    ADCCUPSOptions::Dictionary dictionary;
    for (int i = 0; i < count; ++i) {
        dictionary[options[i].name] = options[i].value;
    }
    cupsFreeOptions(count, options);
    return dictionary;
}

TEST(DCCUPSOptions, ParsesTheOptionsArgument) {
    auto options = ADCCUPSOptions::OptionsWithString(
        "PageSize=A4 noDuplex job-name='My report' Resolution=\"600x600dpi\" collate");
    const auto& d = options.DictionaryRepresentation();
    EXPECT_EQ(d.at("PageSize"), "A4");
    EXPECT_EQ(d.at("Duplex"), "false");
    EXPECT_EQ(d.at("job-name"), "My report");
    EXPECT_EQ(d.at("Resolution"), "600x600dpi");
    EXPECT_EQ(d.at("collate"), "true");
    EXPECT_TRUE(ADCCUPSOptions::OptionsWithString("").DictionaryRepresentation().empty());
}

TEST(DCCUPSOptions, StringFormFollowsTheDictionaryAndParsesBackTheSame) {
    auto options = ADCCUPSOptions::OptionsWithString("PageSize=Letter");
    ADCCUPSOptions copy = options.Copy();
    auto& d = copy.DictionaryRepresentation();
    d["ColorModel"] = "RGBW";
    d["Resolution"] = "300x300dpi";
    d["job-name"] = "Quarterly report (final)";
    d["title"] = "it's \"quoted\" \\ here";
    d["list"] = "{a b},c";
    d["empty"] = "";
    d["tabs"] = "a\tb\nc";
    d.erase("PageSize");
    // The original is not touched by changes to its copy.
    EXPECT_EQ(options.DictionaryRepresentation().size(), 1u);

    std::string text = copy.StringRepresentation();
    EXPECT_EQ(ParsedByCUPS(text), copy.DictionaryRepresentation()) << text;
    EXPECT_EQ(ADCCUPSOptions::OptionsWithString(text).DictionaryRepresentation(),
              copy.DictionaryRepresentation());
    EXPECT_EQ(text.find("PageSize"), std::string::npos);
}

// A child reads option names without regard to case, so a name set by the filter must replace the
// job's own spelling of it rather than stand beside it.
TEST(DCCUPSOptions, NamesMatchWithoutRegardToCase) {
    ADCCUPSOptions options = ADCCUPSOptions::OptionsWithString("colormodel=RGB resolution=300x300dpi");
    auto& d = options.DictionaryRepresentation();
    d["ColorModel"] = "Gray";
    d.insert_or_assign("RESOLUTION", "600x600dpi");
    EXPECT_EQ(d.size(), 2u);
    EXPECT_EQ(d.count("COLORMODEL"), 1u);

    const std::string text = options.StringRepresentation();
    cups_option_t* parsed = nullptr;
    int count = cupsParseOptions(text.c_str(), 0, &parsed);
    EXPECT_EQ(count, 2) << text;
    EXPECT_STREQ(cupsGetOption("ColorModel", count, parsed), "Gray") << text;
    EXPECT_STREQ(cupsGetOption("Resolution", count, parsed), "600x600dpi") << text;
    cupsFreeOptions(count, parsed);
}

TEST(DCCUPSOptions, NamesCUPSCannotCarryAreLeftOut) {
    ADCCUPSOptions options;
    options.DictionaryRepresentation() = {
        {"good", "1"}, {"bad name", "2"}, {"a=b", "3"}, {"", "4"}, {"q'", "5"}};
    EXPECT_EQ(options.StringRepresentation(), "good=1");
}

} // namespace
