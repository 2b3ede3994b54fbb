/*
 * Fixes the exact text of the words that job settings, PPD options, device status and the device
 * stream use to refer to one another. The kDCJS constants cover job settings, their values, the
 * attributes of media values and the constraint-solving options; the kDCCS constants cover device
 * status and the I/O stream. Each one is a string_view over a whole literal, so it needs no
 * start-up code, outlives its users and can serve as a key for ADCValue::Find without building a
 * string. Storing one as a key of an ADCValue::Dictionary needs an explicit std::string, because
 * the map owns its keys. Comparison is by exact text and case, so a changed literal no longer
 * matches data written with the old one.
 */
#pragma once
// Names of the job-settings model and keys of the device status, stream and storage.
// Setting names double as CUPS option names (see ADCJSJobSettings).

#include <string_view>

// Settings.
inline constexpr std::string_view kDCJSMediaSizeName = "MediaSize";
// The four media-size settings are separate keys, so writing one in a dictionary leaves the other
// three as they were. Code that changes the size has to decide for each of them whether it must
// follow.
inline constexpr std::string_view kDCJSPhysicalMediaSizeName = "PhysicalMediaSize";
inline constexpr std::string_view kDCJSSelectedMediaSizeName = "SelectedMediaSize";
inline constexpr std::string_view kDCJSInvalidMediaSizeName = "InvalidMediaSize";
inline constexpr std::string_view kDCJSMediaTypeName = "MediaType";
inline constexpr std::string_view kDCJSMediaSourceName = "MediaSource";
inline constexpr std::string_view kDCJSIsAutomaticMediaSourceAllowedName = "IsAutomaticMediaSourceAllowed";
inline constexpr std::string_view kDCJSPenConfigName = "PenConfig";
// The text is a setting name of its own, not a value of PenConfig, although it contains that word;
// a search by substring would confuse the two.
inline constexpr std::string_view kDCJSIsPenConfigWithBlackPenRequiredName =
    "IsPenConfigWithBlackPenRequired";
inline constexpr std::string_view kDCJSPrintQualityName = "PrintQuality";
inline constexpr std::string_view kDCJSAdjustedPrintQualityName = "AdjustedPrintQuality";
inline constexpr std::string_view kDCJSColorModeName = "ColorMode";
inline constexpr std::string_view kDCJSAMCColorModeTypeName = "AMCColorModeType";
inline constexpr std::string_view kDCJSGrayscaleModeName = "GrayscaleMode";
inline constexpr std::string_view kDCJSColorSyncProfileName = "ColorSyncProfile";
inline constexpr std::string_view kDCJSPageOrientationName = "PageOrientation";
// Duplex has no value constants below, unlike TumbleMode and BindingMode, so its values have to
// come from elsewhere, such as the choices of the PPD option.
inline constexpr std::string_view kDCJSDuplexName = "Duplex";
inline constexpr std::string_view kDCJSTumbleModeName = "TumbleMode";
inline constexpr std::string_view kDCJSBindingModeName = "BindingMode";
inline constexpr std::string_view kDCJSBrightnessName = "Brightness";
inline constexpr std::string_view kDCJSSaturationName = "Saturation";
inline constexpr std::string_view kDCJSColorToneName = "ColorTone";
inline constexpr std::string_view kDCJSCyanAdjustmentName = "CyanAdjustment";
inline constexpr std::string_view kDCJSMagentaAdjustmentName = "MagentaAdjustment";
inline constexpr std::string_view kDCJSYellowAdjustmentName = "YellowAdjustment";
inline constexpr std::string_view kDCJSBlackAdjustmentName = "BlackAdjustment";
inline constexpr std::string_view kDCJSInkDensityName = "InkDensity";
inline constexpr std::string_view kDCJSDryTimeName = "DryTime";
inline constexpr std::string_view kDCJSLumaboostName = "Lumaboost";
inline constexpr std::string_view kDCJSContrastEnhanceName = "ContrastEnhance";
inline constexpr std::string_view kDCJSAcuviaName = "Acuvia";
inline constexpr std::string_view kDCJSRedEyeName = "RedEye";
inline constexpr std::string_view kDCJSSmoothingName = "Smoothing";
inline constexpr std::string_view kDCJSSharpnessName = "Sharpness";
inline constexpr std::string_view kDCJSEdgeControlName = "EdgeControl";
inline constexpr std::string_view kDCJSResolutionEnhancementName = "ResolutionEnhancement";
inline constexpr std::string_view kDCJSEconoModeName = "EconoMode";
inline constexpr std::string_view kDCJSLosslessName = "Lossless";
inline constexpr std::string_view kDCJSCompressionName = "Compression";
inline constexpr std::string_view kDCJSTotalSidesImagedName = "TotalSidesImaged";
// The last "Name" belongs to the constant and not to the text, as in the other settings: the key
// is "DocumentName".
inline constexpr std::string_view kDCJSDocumentNameName = "DocumentName";
inline constexpr std::string_view kDCJSPrintToDiskName = "PrintToDisk";
inline constexpr std::string_view kDCJSDumpRawImageName = "DumpRawImage";
inline constexpr std::string_view kDCJSDontSendPCLName = "DontSendPCL";
inline constexpr std::string_view kDCJSAutoMediaWidthSensorName = "AutoMediaWidthSensor";
inline constexpr std::string_view kDCJSQuietModeName = "QuietMode";
inline constexpr std::string_view kDCJSAutoDuplexerInstalledName = "AutoDuplexerInstalled";
inline constexpr std::string_view kDCJSLowerTrayInstalledName = "LowerTrayInstalled";
inline constexpr std::string_view kDCJSManualBorderlessName = "ManualBorderless";
inline constexpr std::string_view kDCJSOversprayScalingName = "OversprayScaling";
inline constexpr std::string_view kDCJSBrisaIsActiveName = "BrisaIsActive";
inline constexpr std::string_view kDCJSMinimizeBottomMarginName = "MinimizeBottomMargin";

// Values.
inline constexpr std::string_view kDCJSTrueName = "True";
// Both words are text, not booleans: ADCValue(kDCJSTrueName) holds a string and is not equal to
// ADCValue(true), since equality also compares the kind held. DCStringBoolValue turns "True" into
// true because it ignores case, and "False" into false because it is neither an accepted word nor
// a number.
inline constexpr std::string_view kDCJSFalseName = "False";
// The three custom values share a beginning, so a prefix test for "Custom" also accepts
// "CustomUser" and "CustomBorderless". An equality test accepts the bare word alone and would not
// match a CUPS size such as "Custom.612x792".
inline constexpr std::string_view kDCJSMediaSizeCustomName = "Custom";
inline constexpr std::string_view kDCJSMediaSizeCustomUserName = "CustomUser";
inline constexpr std::string_view kDCJSMediaSizeCustomBorderlessName = "CustomBorderless";
inline constexpr std::string_view kDCJSPageOrientationPortraitName = "Portrait";
inline constexpr std::string_view kDCJSPageOrientationLandscapeName = "Landscape";
inline constexpr std::string_view kDCJSPageOrientationReversePortraitName = "ReversePortrait";
inline constexpr std::string_view kDCJSPageOrientationReverseLandscapeName = "ReverseLandscape";
// Pen configurations must be compared as whole words: "BlackAndColor" is also the start of
// "BlackAndColorCMYcmy" and "BlackAndColorCMYDovel". The names cannot be put together from parts
// either, as the word order varies: black comes first in "BlackAndColor" but last in
// "PhotoAndBlack".
inline constexpr std::string_view kDCJSPenConfigBlackAndColorName = "BlackAndColor";
inline constexpr std::string_view kDCJSPenConfigBlackOnlyName = "BlackOnly";
inline constexpr std::string_view kDCJSPenConfigColorOnlyName = "ColorOnly";
inline constexpr std::string_view kDCJSPenConfigColorCCMMYName = "ColorCCMMY";
inline constexpr std::string_view kDCJSPenConfigPhotoOnlyName = "PhotoOnly";
inline constexpr std::string_view kDCJSPenConfigColorAndPhotoName = "ColorAndPhoto";
inline constexpr std::string_view kDCJSPenConfigPhotoAndBlackName = "PhotoAndBlack";
inline constexpr std::string_view kDCJSPenConfigGrayOnlyName = "GrayOnly";
inline constexpr std::string_view kDCJSPenConfigColorAndGrayName = "ColorAndGray";
inline constexpr std::string_view kDCJSPenConfigPhotoAndGrayName = "PhotoAndGray";
inline constexpr std::string_view kDCJSPenConfigColorPhotoGrayName = "ColorPhotoGray";
inline constexpr std::string_view kDCJSPenConfigColorPhotoBlackName = "ColorPhotoBlack";
inline constexpr std::string_view kDCJSPenConfigBlueOnlyName = "BlueOnly";
inline constexpr std::string_view kDCJSPenConfigColorAndBlueName = "ColorAndBlue";
inline constexpr std::string_view kDCJSPenConfigBlueAndBlackName = "BlueAndBlack";
inline constexpr std::string_view kDCJSPenConfigBlueAndGrayName = "BlueAndGray";
inline constexpr std::string_view kDCJSPenConfigColorBlueGrayName = "ColorBlueGray";
inline constexpr std::string_view kDCJSPenConfigColorBlueBlackName = "ColorBlueBlack";
inline constexpr std::string_view kDCJSPenConfigBlackAndColorCMYcmyName = "BlackAndColorCMYcmy";
inline constexpr std::string_view kDCJSPenConfigBlackOnlyCMYcmyName = "BlackOnlyCMYcmy";
inline constexpr std::string_view kDCJSPenConfigColorOnlyCMYcmyName = "ColorOnlyCMYcmy";
inline constexpr std::string_view kDCJSPenConfigBlackAndColorCMYDovelName = "BlackAndColorCMYDovel";
inline constexpr std::string_view kDCJSPenConfigBlackOnlyCMYDovelName = "BlackOnlyCMYDovel";
inline constexpr std::string_view kDCJSPenConfigColorOnlyCMYDovelName = "ColorOnlyCMYDovel";
// Qualities are plain words without a rank. Comparing them with < gives alphabetical order, which
// puts "Best" before "Draft" and "Draft" before "Normal", so code that needs a scale must map them
// to numbers itself.
inline constexpr std::string_view kDCJSPrintQualityFrontPanelName = "FrontPanel";
inline constexpr std::string_view kDCJSPrintQualityHighSpeedDraftName = "HighSpeedDraft";
inline constexpr std::string_view kDCJSPrintQualityDraftName = "Draft";
inline constexpr std::string_view kDCJSPrintQualityFastNormalName = "FastNormal";
inline constexpr std::string_view kDCJSPrintQualityNormalName = "Normal";
inline constexpr std::string_view kDCJSPrintQualityBestName = "Best";
inline constexpr std::string_view kDCJSPrintQualityHighestName = "Highest";
inline constexpr std::string_view kDCJSColorModeChromaxeName = "Chromaxe";
inline constexpr std::string_view kDCJSColorModeColorSyncName = "ColorSync";
inline constexpr std::string_view kDCJSColorModeGrayscaleName = "Grayscale";
inline constexpr std::string_view kDCJSColorModeBlackAndWhiteName = "BlackAndWhite";
inline constexpr std::string_view kDCJSColorModeTrueBlackName = "TrueBlack";
inline constexpr std::string_view kDCJSColorModeApplicationManagedName = "ApplicationManaged";
// The same text is also a ColorSyncProfile value below, so "AdobeRGB" means something only
// together with the setting it was read from.
inline constexpr std::string_view kDCJSColorModeAdobeRGBName = "AdobeRGB";
inline constexpr std::string_view kDCJSAMCColorModeTypeGenericRGBName = "GenericRGB";
// An ordinary non-empty value, so a setting that holds "Unknown" differs from one that is absent
// or empty.
inline constexpr std::string_view kDCJSAMCColorModeTypeUnknownName = "Unknown";
inline constexpr std::string_view kDCJSGrayscaleModeHighQualityName = "HighQuality";
// Equal in text to the pen configuration "BlackOnly". A table keyed by value alone would merge the
// two; key it by setting and value.
inline constexpr std::string_view kDCJSGrayscaleModeBlackOnlyName = "BlackOnly";
inline constexpr std::string_view kDCJSGrayscaleModePhotocopyFaxName = "PhotocopyFax";
inline constexpr std::string_view kDCJSColorSyncProfileSRGBName = "sRGB";
inline constexpr std::string_view kDCJSColorSyncProfileAdobeRGBName = "AdobeRGB";
// A different value from "AdobeRGB" above, which is its prefix; a test for one does not cover the
// other unless it names both.
inline constexpr std::string_view kDCJSColorSyncProfileAdobeRGB1998Name = "AdobeRGB1998";
// This and "RedEyeOff" carry their setting's name, so comparing them with the plain "Off" fails.
// That matters for a UIConstraints entry with an empty choice, which leaves out just "None",
// "False" and "Off": "AcuviaOff" still counts as a choice there.
inline constexpr std::string_view kDCJSAcuviaOffName = "AcuviaOff";
inline constexpr std::string_view kDCJSRedEyeOffName = "RedEyeOff";
inline constexpr std::string_view kDCJSSimpleImageEnhancementOffName = "Off";
inline constexpr std::string_view kDCJSSimpleImageEnhancementOnName = "On";
// Edge control has several levels, so DCStringBoolValue cannot tell whether it is on: "Maximum",
// "Normal" and "Light" all give false, just as "Off" does. Compare with the "Off" value instead.
inline constexpr std::string_view kDCJSEdgeControlMaximumName = "Maximum";
inline constexpr std::string_view kDCJSEdgeControlNormalName = "Normal";
inline constexpr std::string_view kDCJSEdgeControlLightName = "Light";
inline constexpr std::string_view kDCJSEdgeControlOffName = "Off";
inline constexpr std::string_view kDCJSCompressionAutomaticName = "Automatic";
inline constexpr std::string_view kDCJSCompressionBestQualityName = "BestQuality";
inline constexpr std::string_view kDCJSCompressionMaximumName = "Maximum";
inline constexpr std::string_view kDCJSBindingModeBookletName = "Booklet";
inline constexpr std::string_view kDCJSBindingModeTabletName = "Tablet";
inline constexpr std::string_view kDCJSTumbleModeNoneName = "None";
inline constexpr std::string_view kDCJSTumbleModeLongEdgeName = "LongEdge";
inline constexpr std::string_view kDCJSTumbleModeShortEdgeName = "ShortEdge";
// The scaling steps are words, not factors; DCStringDoubleValue gives 0 for them, so a numeric
// scale has to be looked up.
inline constexpr std::string_view kDCJSOversprayScalingNoneName = "None";
inline constexpr std::string_view kDCJSOversprayScalingLeastName = "Least";
inline constexpr std::string_view kDCJSOversprayScalingLessName = "Less";
inline constexpr std::string_view kDCJSOversprayScalingSlightlyLessName = "SlightlyLess";

// Media-size value attributes, in points.
inline constexpr std::string_view kDCJSMediaSizePaperRectTopKey = "PaperRectTop";
// A rectangle is spread over four separate entries, so all four edges must be written together or
// a reader mixes old and new ones. When they are filled from an ADCPPDPageSize, mind that its
// origin is bottom left with y up.
inline constexpr std::string_view kDCJSMediaSizePaperRectLeftKey = "PaperRectLeft";
inline constexpr std::string_view kDCJSMediaSizePaperRectBottomKey = "PaperRectBottom";
inline constexpr std::string_view kDCJSMediaSizePaperRectRightKey = "PaperRectRight";
inline constexpr std::string_view kDCJSMediaSizePageRectTopKey = "PageRectTop";
inline constexpr std::string_view kDCJSMediaSizePageRectLeftKey = "PageRectLeft";
inline constexpr std::string_view kDCJSMediaSizePageRectBottomKey = "PageRectBottom";
inline constexpr std::string_view kDCJSMediaSizePageRectRightKey = "PageRectRight";
// From here on the attributes are not lengths, so the unit given for the group does not apply to
// them.
inline constexpr std::string_view kDCJSMediaSizeIsCustomKey = "IsCustomMediaSize";
inline constexpr std::string_view kDCJSMediaSizeIsBannerKey = "IsBanner";
inline constexpr std::string_view kDCJSMediaSizeSupportsFullBleedKey = "SupportsFullBleed";
inline constexpr std::string_view kDCJSMediaSizePPDChoiceKey = "PPDChoice";

// Media-type value attributes.
inline constexpr std::string_view kDCJSMediaTypeIsCustomKey = "IsCustomMediaType";
inline constexpr std::string_view kDCJSMediaTypeOriginalMediaNameKey = "OriginalMediaName";
inline constexpr std::string_view kDCJSMediaTypeMediaIDKey = "MediaID";
// The keys run top, left, bottom, right, while ADCPPDCustomSizeRange::margins runs left, bottom,
// right, top. Copy by name and not by position: the top margin is margins[3], the left one
// margins[0].
inline constexpr std::string_view kDCJSMediaTypeMarginsTopKey = "MarginsLimitationTop";
inline constexpr std::string_view kDCJSMediaTypeMarginsLeftKey = "MarginsLimitationLeft";
inline constexpr std::string_view kDCJSMediaTypeMarginsBottomKey = "MarginsLimitationBottom";
inline constexpr std::string_view kDCJSMediaTypeMarginsRightKey = "MarginsLimitationRight";

// Options of ResolveConstraintsWithOptions.
inline constexpr std::string_view kDCJSSolutionSettingsSkipLockedKey = "SolutionSettingsSkipLocked";
// An option of the solver call and not a job setting, despite the kDCJS prefix it shares with
// them.
inline constexpr std::string_view kDCJSExecuteCurrentValueChangeHeuristicKey =
    "ExecuteCurrentValueChangeHeuristic";

// Job states of the device status.
inline constexpr std::string_view kDCCSJobStateProcessing = "processing";
// The states are lower-case words, and "canceled" has one l. Five of the six are also IPP
// job-state names; "blocked" is not, so it cannot be found by comparing with IPP states.
inline constexpr std::string_view kDCCSJobStatePending = "pending";
inline constexpr std::string_view kDCCSJobStateCompleted = "completed";
inline constexpr std::string_view kDCCSJobStateCanceled = "canceled";
inline constexpr std::string_view kDCCSJobStateBlocked = "blocked";
inline constexpr std::string_view kDCCSJobStateAborted = "aborted";

// Device-status parameters and values.
inline constexpr std::string_view kDCCSIsCUPSFilterModeKey = "IsCUPSFilterMode";
inline constexpr std::string_view kDCCSLastCanceledJobTimestampKey = "LastCanceledJobTimestamp";
inline constexpr std::string_view kDCCSMediaSourceCodeNameKey = "MediaSourceCodeName";
inline constexpr std::string_view kDCCSIsMediaSizeBorderlessKey = "IsMediaSizeBorderless";
inline constexpr std::string_view kDCCSPrintQualityCodeNameKey = "PrintQualityCodeName";
inline constexpr std::string_view kDCCSRequiredPensConfigurationKey = "RequiredPensConfiguration";
// Its value is a dictionary {kDCCSCodeNameKey: name, kDCCSPensKey: [{kDCCSAdditionalInfoKey: ...}, ...]}.
inline constexpr std::string_view kDCCSInstalledPensConfigurationKey = "InstalledPensConfiguration";
// Reading a pen's information takes several steps: find the installed configuration, find "pens"
// in it, take that as an array, then find "additionalInfo" in each element. Find and AsArray give
// null when a key is absent or the kind is wrong, so check after each step.
inline constexpr std::string_view kDCCSCodeNameKey = "codeName";
inline constexpr std::string_view kDCCSPensKey = "pens";
inline constexpr std::string_view kDCCSAdditionalInfoKey = "additionalInfo";

// Parameters of the device I/O stream.
inline constexpr std::string_view kDCCSIsBidirectionalIONeededKey = "IsBidirectionalIONeeded";
// Test that the key is present before converting its value: ADCValue::IntValue gives 0 for a value
// that is not numeric, and 0 is itself a valid POSIX descriptor, normally standard input.
inline constexpr std::string_view kDCCSWriteToDeviceFileDescriptorKey = "WriteToDeviceFileDescriptor";
inline constexpr std::string_view kDCCSDumpToFileFileDescriptorKey = "DumpToFileFileDescriptor";
