#include "DriverCoreTestData.h"
#include "drivercore/ADCJSJobSettings.h"
#include "drivercore/ADCPPDFile.h"
#include "drivercore/DCConstants.h"

#include <gtest/gtest.h>

namespace {

class DCJobSettings : public ::testing::Test {
protected:
    void SetUp() override {
        fPPD = ADCPPDFile::PPDFileWithPath(TestDataPath(kSamplePPD));
        ASSERT_TRUE(fPPD);
        fSettings = ADCJSJobSettings::JobSettingsWithPPDFile(*fPPD);
        ASSERT_TRUE(fSettings);
    }

    bool Apply(const std::string& options, std::string* error = nullptr) {
        return fSettings->ApplyCUPSOptions(
            ADCCUPSOptions::OptionsWithString(options).DictionaryRepresentation(), *fPPD, error);
    }
    std::string Current(std::string_view setting) const {
        const ADCJSSetting* s = fSettings->SettingWithName(setting);
        return s && s->CurrentValue() ? s->CurrentValue()->Name() : "<none>";
    }
    const ADCJSSettingValue& Value(std::string_view setting) const {
        return *fSettings->SettingWithName(setting)->CurrentValue();
    }

    std::shared_ptr<ADCPPDFile> fPPD;
    std::shared_ptr<ADCJSJobSettings> fSettings;
};

TEST_F(DCJobSettings, DefaultsComeFromThePPD) {
    EXPECT_EQ(Current(kDCJSPhysicalMediaSizeName), "Letter");
    EXPECT_EQ(Current(kDCJSMediaTypeName), "Plain");
    EXPECT_EQ(Current(kDCJSMediaSourceName), "Tray1");
    EXPECT_EQ(Current(kDCJSDuplexName), kDCJSFalseName);
    EXPECT_EQ(Current(kDCJSColorModeName), kDCJSColorModeChromaxeName);
    EXPECT_EQ(Current(kDCJSPrintQualityName), kDCJSPrintQualityNormalName);
    EXPECT_EQ(Current(kDCJSPenConfigName), kDCJSPenConfigBlackAndColorName);
    EXPECT_EQ(Value(kDCJSBrightnessName).IntegerValue(), 0);
    EXPECT_FALSE(fSettings->SettingWithName(kDCJSInkDensityName)->IsApplicable());
    EXPECT_TRUE(fSettings->SettingWithName(kDCJSDuplexName)->IsApplicable());
    EXPECT_EQ(Value(kDCJSMediaTypeName).OriginalMediaName(), "Plain Paper");
    EXPECT_EQ(Value(kDCJSMediaTypeName).MediaID(), "Plain");
    EXPECT_FALSE(fSettings->SettingWithName("NoSuchSetting"));
}

TEST_F(DCJobSettings, PaperAndPageRectanglesAreInPointsWithYDown) {
    struct Case {
        const char* size;
        DCMediaSizeRect paper;
        DCMediaSizeRect page;
        bool fullBleed;
    } cases[] = {
        {"Letter", {0, 0, 792, 612}, {9, 18, 756, 594}, false},
        {"A4", {0, 0, 842, 595}, {9, 9.6, 806, 585.6}, false},
        {"Letter.Fullbleed", {0, 0, 792, 612}, {0, 0, 792, 612}, true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Apply(std::string("PageSize=") + c.size + " InputSlot=Tray2")) << c.size;
        const ADCJSSettingValue& value = Value(kDCJSPhysicalMediaSizeName);
        EXPECT_EQ(value.Name(), c.size);
        EXPECT_EQ(value.PaperRect(), c.paper) << c.size;
        EXPECT_EQ(value.PageRect(), c.page) << c.size;
        EXPECT_EQ(value.SupportsFullBleed(), c.fullBleed) << c.size;
        EXPECT_FALSE(value.IsCustomMediaSize());
        EXPECT_EQ(Current(kDCJSMediaSizeName), c.size);
        EXPECT_EQ(Current(kDCJSSelectedMediaSizeName), c.size);
    }
}

TEST_F(DCJobSettings, ChoicesThePPDDoesNotDeclareAreRefused) {
    struct Case {
        const char* option;
        std::string_view setting;
        const char* unchanged;
    } cases[] = {
        {"PageSize=Legal", kDCJSPhysicalMediaSizeName, "Letter"},
        {"media=Tabloid", kDCJSPhysicalMediaSizeName, "Letter"},
        {"MediaType=Transparency", kDCJSMediaTypeName, "Plain"},
        {"InputSlot=Tray9", kDCJSMediaSourceName, "Tray1"},
        {"Duplex=Sometimes", kDCJSDuplexName, "False"},
        {"ColorModel=CMYK", kDCJSColorModeName, "Chromaxe"},
        {"cupsPrintQuality=Ultra", kDCJSPrintQualityName, "Normal"},
        {"PenConfig=AllTheInk", kDCJSPenConfigName, "BlackAndColor"},
        {"PrintToDisk=perhaps", kDCJSPrintToDiskName, "False"},
        {"orientation-requested=9", kDCJSPageOrientationName, "Portrait"},
        {"MediaType='Plain'\\]", kDCJSMediaTypeName, "Plain"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(Apply(c.option, &error)) << c.option;
        EXPECT_FALSE(error.empty()) << c.option;
        EXPECT_EQ(Current(c.setting), c.unchanged) << c.option;
    }
    // Options that name no setting are none of the model's business.
    EXPECT_TRUE(Apply("job-name=x number-up=2 Resolution=600x600dpi"));
}

TEST_F(DCJobSettings, DeclaredChoicesSetTheirSettings) {
    std::string error;
    ASSERT_TRUE(Apply("media=A4,Tray2,Brochure ColorModel=Gray cupsPrintQuality=High Duplex=DuplexTumble "
                      "PrintToDisk=true PenConfig=BlackOnly orientation-requested=4 Brightness=-3",
                      &error))
        << error;
    EXPECT_EQ(Current(kDCJSPhysicalMediaSizeName), "A4");
    EXPECT_EQ(Current(kDCJSMediaSourceName), "Tray2");
    EXPECT_EQ(Current(kDCJSMediaTypeName), "Brochure");
    EXPECT_EQ(Current(kDCJSColorModeName), kDCJSColorModeGrayscaleName);
    EXPECT_EQ(Current(kDCJSPrintQualityName), kDCJSPrintQualityBestName);
    EXPECT_EQ(Current(kDCJSAdjustedPrintQualityName), kDCJSPrintQualityBestName);
    EXPECT_TRUE(Value(kDCJSDuplexName).BooleanValue());
    EXPECT_EQ(Value(kDCJSTumbleModeName).EnumValue(), 3);
    EXPECT_TRUE(Value(kDCJSPrintToDiskName).BooleanValue());
    EXPECT_EQ(Current(kDCJSPenConfigName), kDCJSPenConfigBlackOnlyName);
    EXPECT_EQ(Current(kDCJSPageOrientationName), kDCJSPageOrientationLandscapeName);
    EXPECT_EQ(Value(kDCJSBrightnessName).IntegerValue(), -3);
    EXPECT_EQ(fSettings->SettingWithName(kDCJSMediaTypeName)->Weight(), 100);

    ASSERT_TRUE(Apply("sides=two-sided-long-edge"));
    EXPECT_EQ(Value(kDCJSTumbleModeName).EnumValue(), 2);
    ASSERT_TRUE(Apply("sides=one-sided"));
    EXPECT_FALSE(Value(kDCJSDuplexName).BooleanValue());

    fSettings->ResetValuesToDefaults();
    EXPECT_EQ(Current(kDCJSPhysicalMediaSizeName), "Letter");
    EXPECT_EQ(fSettings->SettingWithName(kDCJSMediaTypeName)->Weight(), 0);
}

TEST_F(DCJobSettings, CustomSizes) {
    ASSERT_TRUE(Apply("PageSize=Custom.4x6in"));
    const ADCJSSettingValue& size = Value(kDCJSPhysicalMediaSizeName);
    EXPECT_TRUE(size.IsCustomMediaSize());
    EXPECT_EQ(size.Name(), kDCJSMediaSizeCustomName);
    EXPECT_EQ(size.PaperRect(), DCMediaSizeRectMake(0, 0, 432, 288));
    // The PPD's HWMargins: 18 left, 36 bottom, 18 right, 9 top.
    EXPECT_EQ(size.PageRect(), DCMediaSizeRectMake(9, 18, 396, 270));
    EXPECT_FALSE(Value(kDCJSInvalidMediaSizeName).BooleanValue());
    EXPECT_TRUE(Value(kDCJSMediaSizeName).IsCustomMediaSize());

    ASSERT_TRUE(Apply("media=Custom.100x200mm"));
    EXPECT_NEAR(DCMediaSizeRectGetWidth(Value(kDCJSPhysicalMediaSizeName).PaperRect()), 283.46, 0.01);

    for (const char* bad : {"PageSize=Custom.axb", "PageSize=Custom.-4x6in", "PageSize=Custom.4x",
                            "PageSize=Custom.0x0", "PageSize=Custom.1e400x3", "PageSize=Custom.nanx3"}) {
        fSettings->ResetValuesToDefaults();
        Apply(bad);
        EXPECT_TRUE(Value(kDCJSInvalidMediaSizeName).BooleanValue()) << bad;
        EXPECT_EQ(Current(kDCJSPhysicalMediaSizeName), "Letter") << bad;
    }

    // A custom value the job rewrites is taken only by settings that allow custom sizes.
    ADCValue::Dictionary attributes = Value(kDCJSMediaSizeName).Attributes();
    attributes[std::string(kDCJSMediaSizePaperRectTopKey)] = ADCValue(-9.0);
    auto moved = ADCJSSettingValue::SettingValueWithMediaSizeAttributes(attributes);
    ADCJSSetting* physical = fSettings->SettingWithName(kDCJSPhysicalMediaSizeName);
    physical->SetCurrentValueChangeHeuristicEnabled(false);
    ASSERT_TRUE(physical->SetCurrentValue(moved));
    EXPECT_EQ(Value(kDCJSPhysicalMediaSizeName).PaperRect().top, -9.0);
}

TEST_F(DCJobSettings, HeuristicOffChangesOnlyTheSettingItself) {
    ADCJSSetting* size = fSettings->SettingWithName(kDCJSMediaSizeName);
    size->SetCurrentValueChangeHeuristicEnabled(false);
    ASSERT_TRUE(size->SetCurrentValue(*size->SettingValueWithName("A4")));
    EXPECT_EQ(Current(kDCJSMediaSizeName), "A4");
    EXPECT_EQ(Current(kDCJSPhysicalMediaSizeName), "Letter");
    size->SetCurrentValueChangeHeuristicEnabled(true);
    ASSERT_TRUE(size->SetCurrentValue(*size->SettingValueWithName("A4")));
    EXPECT_EQ(Current(kDCJSPhysicalMediaSizeName), "A4");
    EXPECT_FALSE(size->SetCurrentValue(ADCJSSettingValue("Legal")));
    EXPECT_FALSE(size->SettingValueWithName("Legal"));
}

TEST_F(DCJobSettings, ConstraintsResetTheLighterSetting) {
    const ADCValue::Dictionary skipLocked = {
        {std::string(kDCJSSolutionSettingsSkipLockedKey), ADCValue(true)},
        {std::string(kDCJSExecuteCurrentValueChangeHeuristicKey), ADCValue(false)}};
    ASSERT_TRUE(Apply("MediaType=Photo Duplex=DuplexNoTumble"));
    EXPECT_TRUE(fSettings->ResolveConstraintsWithOptions(skipLocked));
    EXPECT_EQ(Current(kDCJSMediaTypeName), "Photo");
    EXPECT_FALSE(Value(kDCJSDuplexName).BooleanValue());

    ASSERT_TRUE(Apply("MediaType=Photo Duplex=DuplexNoTumble"));
    fSettings->SettingWithName(kDCJSDuplexName)->SetWeight(1000);
    EXPECT_TRUE(fSettings->ResolveConstraintsWithOptions(skipLocked));
    EXPECT_EQ(Current(kDCJSMediaTypeName), "Plain");
    EXPECT_TRUE(Value(kDCJSDuplexName).BooleanValue());

    ASSERT_TRUE(Apply("MediaType=Photo"));
    fSettings->SettingWithName(kDCJSMediaTypeName)->SetWeight(1000);
    EXPECT_FALSE(fSettings->ResolveConstraintsWithOptions(skipLocked));

    // The borderless size needs another tray than the default one, so the size gives way.
    fSettings->ResetValuesToDefaults();
    ASSERT_TRUE(Apply("PageSize=Letter.Fullbleed"));
    EXPECT_TRUE(fSettings->ResolveConstraintsWithOptions(skipLocked));
    EXPECT_EQ(Current(kDCJSPhysicalMediaSizeName), "Letter");
}

// The sample PPD's cupsUIConstraints: grey needs the black cartridge alone, which prints only grey;
// their cupsUIResolver entries say which choice gives way.
TEST_F(DCJobSettings, ResolversSetTheChoicesTheyName) {
    const ADCValue::Dictionary skipLocked = {
        {std::string(kDCJSSolutionSettingsSkipLockedKey), ADCValue(true)},
        {std::string(kDCJSExecuteCurrentValueChangeHeuristicKey), ADCValue(false)}};
    struct Case {
        const char* options;
        const char* colorMode;
        const char* pens;
    };
    const Case cases[] = {
        {"", kDCJSColorModeChromaxeName.data(), kDCJSPenConfigBlackAndColorName.data()},
        {"ColorModel=Gray", kDCJSColorModeGrayscaleName.data(), kDCJSPenConfigBlackOnlyName.data()},
        {"PenConfig=BlackOnly", kDCJSColorModeGrayscaleName.data(), kDCJSPenConfigBlackOnlyName.data()},
        {"ColorModel=RGBW PenConfig=BlackOnly", kDCJSColorModeGrayscaleName.data(),
         kDCJSPenConfigBlackOnlyName.data()},
        {"ColorModel=RGB PenConfig=BlackAndColor", kDCJSColorModeChromaxeName.data(),
         kDCJSPenConfigBlackAndColorName.data()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        fSettings->ResetValuesToDefaults();
        ASSERT_TRUE(Apply(c.options));
        EXPECT_TRUE(fSettings->ResolveConstraintsWithOptions(skipLocked));
        EXPECT_EQ(Current(kDCJSColorModeName), c.colorMode);
        EXPECT_EQ(Current(kDCJSPenConfigName), c.pens);
    }

    // A locked setting is not given way: the conflict stays.
    fSettings->ResetValuesToDefaults();
    ASSERT_TRUE(Apply("ColorModel=Gray"));
    fSettings->SettingWithName(kDCJSPenConfigName)->SetWeight(1000);
    EXPECT_FALSE(fSettings->ResolveConstraintsWithOptions(skipLocked));
    EXPECT_EQ(Current(kDCJSPenConfigName), kDCJSPenConfigBlackAndColorName);

    // The PPD declares the pens it offers.
    std::string error;
    EXPECT_FALSE(Apply("PenConfig=ColorOnly", &error));
    EXPECT_NE(error.find("PenConfig"), std::string::npos);
}

// The print mode sets the resolution; a resolution the job names gets, through the sample PPD's
// resolvers, the quality that prints at it (draft 600 x 300, the others 600 x 600).
TEST_F(DCJobSettings, ANamedResolutionGetsTheQualityThatPrintsAtIt) {
    const ADCValue::Dictionary skipLocked = {
        {std::string(kDCJSSolutionSettingsSkipLockedKey), ADCValue(true)},
        {std::string(kDCJSExecuteCurrentValueChangeHeuristicKey), ADCValue(false)}};
    struct Case {
        const char* options;
        std::string_view quality;
    };
    const Case cases[] = {
        {"Resolution=600x300dpi", kDCJSPrintQualityDraftName},
        {"Resolution=600x300dpi cupsPrintQuality=High", kDCJSPrintQualityDraftName},
        {"Resolution=600x600dpi cupsPrintQuality=Draft", kDCJSPrintQualityNormalName},
        {"Resolution=600x600dpi cupsPrintQuality=High", kDCJSPrintQualityBestName},
        // The PPD's default resolution does not take part, nor one it does not offer.
        {"cupsPrintQuality=Draft", kDCJSPrintQualityDraftName},
        {"Resolution=150x150dpi cupsPrintQuality=Draft", kDCJSPrintQualityDraftName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        fSettings->ResetValuesToDefaults();
        ASSERT_TRUE(Apply(c.options));
        EXPECT_TRUE(fSettings->ResolveConstraintsWithOptions(skipLocked));
        EXPECT_EQ(Current(kDCJSPrintQualityName), c.quality);
    }
    // A reset forgets the job's resolution with the rest.
    ASSERT_TRUE(Apply("Resolution=600x300dpi"));
    fSettings->ResetValuesToDefaults();
    ASSERT_TRUE(Apply("cupsPrintQuality=High"));
    EXPECT_TRUE(fSettings->ResolveConstraintsWithOptions(skipLocked));
    EXPECT_EQ(Current(kDCJSPrintQualityName), kDCJSPrintQualityBestName);
}

TEST_F(DCJobSettings, RasterizerOptionsCarryTheSettingsAsTheyStand) {
    ASSERT_TRUE(Apply("media=A4,Tray2 Duplex=DuplexTumble MediaType=Brochure"));
    ADCCUPSOptions::Dictionary options = {
        {"media", "A4,Tray2"}, {"ColorModel", "RGBW"}, {"Resolution", "300x300dpi"}, {"job-name", "x"}};
    auto result = fSettings->RasterizerCUPSOptionsForCUPSOptions(options, *fPPD);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (ADCCUPSOptions::Dictionary{{"ColorModel", "RGBW"},
                                                   {"Duplex", "DuplexTumble"},
                                                   {"InputSlot", "Tray2"},
                                                   {"MediaType", "Brochure"},
                                                   {"PageSize", "A4"},
                                                   {"Resolution", "300x300dpi"},
                                                   {"cupsPrintQuality", "Normal"},
                                                   {"job-name", "x"}}));
    ASSERT_TRUE(Apply("PageSize=Custom.288x432"));
    result = fSettings->RasterizerCUPSOptionsForCUPSOptions({}, *fPPD);
    EXPECT_EQ(result->at("PageSize"), "Custom.288x432");
}

} // namespace
