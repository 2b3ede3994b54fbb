/*
 * Answers questions about one printer model by running XPath queries on the XML element that
 * describes its product. Create loads the description through the manager and gives null on
 * failure. A getter builds an AQuery, which holds the manager's mutex until the getter returns,
 * then finds a node and converts its text or attributes. A missing node is no error: it travels
 * through the helpers as an empty optional and ends as a default value. Resolutions, levels,
 * mapped quality, compress values and colour formats start from the print mode chosen by media
 * type and quality.
 */
#include "host/APrinterInformation.h"

#include "host/DriverCoreValues.h"

#include "host/ABundle.h"

#include <drivercore/ADCXMLManager.h>
#include <drivercore/DCConstants.h>

#include <foundation/NSAutoreleasePool.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

// Option values reach the queries below only as XPath variables ($name): a variable is never parsed
// as part of the query, so no value can close a literal or change which nodes a query selects.

namespace {

using Node = std::optional<ADCXMLNode>;

// Shared by all instances and not covered by the manager's lock, hence atomic. It stays null until
// SetRasterFormatCreator is called, and GetColorFormat gives null until then.
std::atomic<ARasterFormatCreator> gRasterFormatCreator{nullptr};

// Stands in for the bottom and right limits of a source that states no maximum. It is not scaled
// by the resolution, and because GetCustomMediaSizeRange takes the larger maximum, one such source
// normally decides the whole range.
constexpr double kNoCustomSizeMaximum = 4294967295.0;

// The last node of the result, or none: whenever several nodes match, the last one in document
// order wins.
Node NodeForXPath(const ADCXMLNode& context, std::string_view xpath,
                  const ADCXPathVariables& variables = {}) {
    if (context.IsNull())
        return std::nullopt;
    std::vector<ADCXMLNode> nodes = context.NodesForXPath(xpath, variables);
    if (nodes.empty())
        return std::nullopt;
    return nodes.back();
}

// Lets lookups be chained without a test between the steps: an absent parent gives an absent
// child, so only the final conversion has to choose a default.
Node NodeForXPath(const Node& context, std::string_view xpath, const ADCXPathVariables& variables = {}) {
    return context ? NodeForXPath(*context, xpath, variables) : std::nullopt;
}

// Takes pointers so that listing the values does not copy the strings. They are dereferenced
// without a test, so a null pointer must not be passed; optional values are added by the caller,
// as PrintMode does.
ADCXPathVariables Variables(std::initializer_list<std::pair<const char*, const AQVString*>> values) {
    ADCXPathVariables variables;
    for (const auto& [name, value] : values)
        variables.emplace(name, UTF8String(*value));
    return variables;
}

// An absent element and an absent attribute both give none, which the typed readers below turn
// into an empty string or 0.
std::optional<std::string> Attribute(const Node& element, std::string_view name) {
    if (!element)
        return std::nullopt;
    return element->ValueOfAttributeForLocalName(name);
}

AQVString StringOf(const Node& node) {
    return node ? MakeQVString(node->StringValue()) : AQVString();
}

AQVString AttributeString(const Node& element, std::string_view name) {
    std::optional<std::string> value = Attribute(element, name);
    return value ? MakeQVString(*value) : AQVString();
}

// A result of 0 can mean an absent element, an absent attribute or a stated 0. Callers that must
// tell these apart have to use Attribute and look at the optional. The parsed number is narrowed
// to 32 bits.
int32_t AttributeInt(const Node& element, std::string_view name) {
    std::optional<std::string> value = Attribute(element, name);
    return value ? static_cast<int32_t>(DCStringIntegerValue(*value)) : 0;
}

double AttributeDouble(const Node& element, std::string_view name) {
    std::optional<std::string> value = Attribute(element, name);
    return value ? DCStringDoubleValue(*value) : 0;
}

// The fallback counts only when the node is absent. Once the description has the node, its own
// value decides, even against a fallback of true.
bool FlagOf(const Node& node, bool fallback) {
    return node ? node->BoolValue() : fallback;
}

int64_t IntegerOf(const Node& node, int64_t fallback) {
    return node ? node->IntegerValue() : fallback;
}

// Description lengths are in 1/2400 inch.
double HorizontalDots(int32_t length, const AResolution& resolution) {
    // A width of 20400 is 8.5 inches, so it gives 5100 dots at 600 per inch and 612 points at 72.
    return length * resolution.x / 2400.0;
}
// Tops, bottoms and lengths go through here, lefts, rights and widths through HorizontalDots.
// Swapping them would go unnoticed until the two resolutions differ, for example at 1200 by 600.
double VerticalDots(int32_t length, const AResolution& resolution) {
    return length * resolution.y / 2400.0;
}

// A POSIX extended expression that matches the text itself, character for character.
std::string EscapeForRegex(std::string_view text) {
    // Option names may hold characters with a meaning in a pattern. "Plain (2)" becomes "Plain
    // \(2\)"; unescaped, the brackets would form a group and the pattern would look for "Plain 2".
    std::string escaped;
    for (char c : text) {
        if (std::string_view(".[]()*+?{}|^$\\").find(c) != std::string_view::npos)
            escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

std::string WholeWordPattern(std::string_view word) {
    // The attributes searched hold lists separated by white space. "normal" is found in "draft
    // normal best" but not in "draft fastnormal", because a blank or an end of the text must stand
    // on both sides.
    return "(^|[[:space:]])" + EscapeForRegex(word) + "($|[[:space:]])";
}

// Gives the name under which the description lists the scale for a level. Null means that the
// level has no scale, and GetOversprayInfo then returns the plain values.
const char* OversprayLevelName(int32_t level) {
    switch (level) {
    case kOversprayLevelLeast:
        return "least";
    case kOversprayLevelLess:
        return "less";
    case kOversprayLevelSlightlyLess:
        return "slightly-less";
    default:
        return nullptr;
    }
}

// The description identifies renderer events by the spelling of these constants, so the strings
// are lookup keys and must stay equal to the names in the XML. A code outside the table gives
// null, which the caller turns into an empty dictionary.
const char* RendererEventName(int32_t code) {
    static const std::map<int32_t, const char*> kNames = {
        {kRendererEventNoEvent, "kRendererEventNoEvent"},
        {kRendererEventSoftwareCorrupted, "kRendererEventSoftwareCorrupted"},
        {kRendererEventBrisaPrintingRejected, "kRendererEventBrisaPrintingRejected"},
        {kRendererEventUserImageAdjustmentRejected, "kRendererEventUserImageAdjustmentRejected"},
    };
    auto found = kNames.find(code);
    return found == kNames.end() ? nullptr : found->second;
}

// Translates the description's word into the job state constant. The comparison is exact, so
// "Completed" with a capital is unknown and gives none.
std::optional<std::string_view> JobStateConstant(std::string_view text) {
    static const std::map<std::string_view, std::string_view> kStates = {
        {"processing", kDCCSJobStateProcessing}, {"pending", kDCCSJobStatePending},
        {"completed", kDCCSJobStateCompleted},   {"canceled", kDCCSJobStateCanceled},
        {"blocked", kDCCSJobStateBlocked},       {"aborted", kDCCSJobStateAborted},
    };
    auto found = kStates.find(text);
    return found == kStates.end() ? std::nullopt : std::optional<std::string_view>(found->second);
}

// Higher numbers are more severe. Unknown words give none rather than 0, since 0 already means
// informational.
std::optional<int64_t> SeverityNumber(std::string_view text) {
    static const std::map<std::string_view, int64_t> kSeverities = {
        {"informational", 0}, {"warning", 1}, {"error", 2}};
    auto found = kSeverities.find(text);
    return found == kSeverities.end() ? std::nullopt : std::optional<int64_t>(found->second);
}

// Starts from the event's whole dictionary and rewrites two entries from description words to the
// values used by the program. Other entries pass through unchanged, and an absent event gives an
// empty dictionary.
ADictionary EventParameters(const Node& event) {
    if (!event)
        return ADictionary();
    ADCValue::Dictionary parameters = event->DictionaryRepresentation();
    if (auto found = parameters.find("job-state"); found != parameters.end()) {
        // A value that is not a string is treated like an unknown word: the entry is removed, so a
        // reader finds either a known state or no state at all.
        auto state = found->second.AsString() ? JobStateConstant(*found->second.AsString()) : std::nullopt;
        if (state)
            found->second = ADCValue(*state);
        else
            parameters.erase(found);
    }
    // The same rule for the severity: "warning" becomes the number 1, while a word such as "fatal"
    // makes the entry disappear instead of leaving text where a number is expected.
    if (auto found = parameters.find("severity"); found != parameters.end()) {
        auto severity = found->second.AsString() ? SeverityNumber(*found->second.AsString()) : std::nullopt;
        if (severity)
            found->second = ADCValue(*severity);
        else
            parameters.erase(found);
    }
    return MakeADictionary(parameters);
}

} // namespace

// The queries of one operation: the product element and the manager's lock held for the whole run.
class APrinterInformation::AQuery {
public:
    // Binds to the product owned by the information object without copying it, so a query must not
    // outlive that object. The getters keep theirs as a local variable for this reason.
    explicit AQuery(const APrinterInformation& information)
        : fLock(information.fManager->Mutex()), fProduct(*information.fProduct) {}

    const ADCXMLNode& Product() const { return fProduct; }

    // A feature is an element whose name is an attribute and whose setting is its content. The
    // callers choose the default for a feature that is not listed, and those defaults differ.
    Node Feature(std::string_view name) const {
        return NodeForXPath(fProduct, "product/features/feature[@name=$name]", {{"name", std::string(name)}});
    }
    Node PenConfiguration(const AQVString& pens) const {
        // Two places can list pen configurations. The pick list is asked first and the plain list
        // only when it has no entry of that name, so an entry in the pick list hides one of the
        // same name in the other.
        const ADCXPathVariables variables = Variables({{"pens", &pens}});
        Node found = NodeForXPath(
            fProduct, "capabilities/pen-configuration-pick/pen-configuration[@name=$pens]", variables);
        if (!found)
            found = NodeForXPath(fProduct, "capabilities/pen-configurations/pen-configuration[@name=$pens]",
                                 variables);
        return found;
    }
    Node PrintQuality(const AQVString& quality) const {
        return NodeForXPath(fProduct, "capabilities/print-qualities/print-quality[@name=$quality]",
                            Variables({{"quality", &quality}}));
    }
    Node MediaSource(const AQVString& source) const {
        return NodeForXPath(fProduct, "capabilities/media-source-pick/media-source[@name=$source]",
                            Variables({{"source", &source}}));
    }
    // Returns the info child, not the media-type element itself. A media type that is listed
    // without this child therefore looks the same as an unknown one.
    Node MediaTypeInfo(const AQVString& mediaType) const {
        return NodeForXPath(fProduct, "capabilities/media-type-pick/media-type[@name=$type]/media-type-info",
                            Variables({{"type", &mediaType}}));
    }
    Node MediaSize(const AQVString& size) const {
        return NodeForXPath(fProduct, "capabilities/media-size-pick/media-size[@name=$size]",
                            Variables({{"size", &size}}));
    }
    Node RasterData() const { return NodeForXPath(fProduct, "job/raster-data"); }

    // The last print mode whose quality and media type hold the asked ones as whole words, and whose
    // pens and colour mode contain the asked ones when those are given.
    Node PrintMode(const AQVString& mediaType, const AQVString& quality, const AQVString* pens,
                   const AQVString* colorMode) const {
        std::string qualityText = UTF8String(quality);
        std::string mediaTypeText = UTF8String(mediaType);
        // An empty word would give a pattern that matches an empty attribute. A blank needs a
        // second blank or an end of the text on each side, which a singly spaced list such as
        // "draft normal" does not offer, so nothing is selected there.
        if (qualityText.empty())
            qualityText = " ";
        if (mediaTypeText.empty())
            mediaTypeText = " ";
        ADCXPathVariables variables = {{"quality", WholeWordPattern(qualityText)},
                                       {"type", WholeWordPattern(mediaTypeText)}};
        // The conditions are added as successive predicates, so a mode has to meet all of them.
        // The variable names in the text must match the keys put into the map.
        std::string xpath =
            "job/print-modes/print-mode[qv-matches(@quality,$quality)][qv-matches(@media-type,$type)]";
        // Pens are compared as a plain substring, unlike quality and media type: "K" also selects
        // a mode whose pens are "CMYK". A null or empty value adds no condition, and modes for
        // other pens then stay in the running.
        if (pens && !pens->IsEmpty()) {
            xpath += "[contains(@pen-config,$pens)]";
            variables.emplace("pens", UTF8String(*pens));
        }
        if (colorMode && !colorMode->IsEmpty()) {
            xpath += "[contains(@color-mode,$mode)]";
            variables.emplace("mode", UTF8String(*colorMode));
        }
        return NodeForXPath(fProduct, xpath, variables);
    }

    // The override of the attribute's value for the pens, else the value; none without the attribute.
    std::optional<std::string> MediaTypeValue(const AQVString& mediaType, const AQVString& pens,
                                              std::string_view attribute,
                                              std::string_view overrideKind) const {
        // The attribute has to exist before an override is considered: an override replaces a
        // value and cannot supply one that the media type lacks.
        std::optional<std::string> value = Attribute(MediaTypeInfo(mediaType), attribute);
        if (!value)
            return std::nullopt;
        // The kind becomes part of the query text, because a variable cannot stand for a path. It
        // must be a fixed path written in the code, as both callers pass, and not an option value.
        std::string xpath = "capabilities/media-type-properties-overrides/" + std::string(overrideKind) +
                            "[@pens=$pens][@value=$value]";
        // The override is keyed by the pens and the original value, not by the media type. Two
        // media types with the value "5" are therefore both changed by one override for "5".
        Node replacement = NodeForXPath(fProduct, xpath, {{"pens", UTF8String(pens)}, {"value", *value}});
        return replacement ? replacement->StringValue() : *value;
    }

    // Goes from the print mode to its resolution entry with the given name and, if asked for,
    // component. A missing mode or entry gives a default AResolution, and fractions in the
    // attributes are not kept because they are read as integers.
    AResolution Resolution(const AQVString& mediaType, const AQVString& quality, const AQVString& pens,
                           std::string_view name, std::string_view component) const {
        NSAutoreleasePool pool;
        Node mode = PrintMode(mediaType, quality, &pens, nullptr);
        ADCXPathVariables variables = {{"name", std::string(name)}};
        std::string xpath = "resolutions/resolution[@name=$name]";
        // An empty component means that the entry is chosen by name alone. Putting the empty text
        // into the query would instead demand an entry with an empty component attribute.
        if (!component.empty()) {
            xpath += "[@component=$component]";
            variables.emplace("component", std::string(component));
        }
        Node resolution = NodeForXPath(mode, xpath, variables);
        if (!resolution)
            return AResolution();
        return AResolution{static_cast<double>(AttributeInt(resolution, "horizontal")),
                           static_cast<double>(AttributeInt(resolution, "vertical"))};
    }

    int32_t CompressValue(const AQVString& mediaType, const AQVString& quality, std::string_view name) const {
        NSAutoreleasePool pool;
        // The print mode holds only an id; the numbers are in a table under the raster data. Pens
        // are not part of the question, so with several modes for the same media type and quality
        // the last one supplies the id.
        std::optional<std::string> velkor =
            Attribute(PrintMode(mediaType, quality, nullptr, nullptr), "velkor");
        if (!velkor)
            return 0;
        Node value = NodeForXPath(RasterData(), "velkor-compress-values/velkor-compress-value[@id=$id]",
                                  {{"id", *velkor}});
        return AttributeInt(value, name);
    }

    // The rectangle is used as a pair of sizes: top and left hold the smallest length and width,
    // bottom and right the largest. A minimum width of 7200 gives a left of 216 at 72 dots per
    // inch.
    DCMediaSizeRect CustomMediaSizeLimits(const AQVString& source, const AResolution& resolution) const {
        DCMediaSizeRect limits{0, 0, kNoCustomSizeMaximum, kNoCustomSizeMaximum};
        Node info = NodeForXPath(MediaSource(source), "custom-media-size-info");
        if (Node minimum = NodeForXPath(info, "size-info[@name='minimum']")) {
            limits.top = VerticalDots(AttributeInt(minimum, "length"), resolution);
            limits.left = HorizontalDots(AttributeInt(minimum, "width"), resolution);
        }
        // The default maximum is replaced as soon as the element exists. If the element lacks one
        // of its two attributes, that side becomes 0 and not the default.
        if (Node maximum = NodeForXPath(info, "size-info[@name='maximum']")) {
            limits.bottom = VerticalDots(AttributeInt(maximum, "length"), resolution);
            limits.right = HorizontalDots(AttributeInt(maximum, "width"), resolution);
        }
        return limits;
    }

    // The size has to be in dots of the given resolution, since its width is compared with margins
    // and a swath width that are scaled by it. Without margin information the result is zero,
    // whatever the swath width.
    DCMediaSizeRect CustomMediaSizeMargins(const AQVString& source, const DCMediaSizeRect& size,
                                           const AResolution& resolution) const {
        NSAutoreleasePool pool;
        Node info = NodeForXPath(MediaSource(source), "custom-media-size-info/margin-info");
        if (!info)
            return DCMediaSizeRectZero;
        DCMediaSizeRect margins{VerticalDots(AttributeInt(info, "top"), resolution),
                                HorizontalDots(AttributeInt(info, "left"), resolution),
                                VerticalDots(AttributeInt(info, "bottom"), resolution),
                                HorizontalDots(AttributeInt(info, "right"), resolution)};
        if (Node swath = Feature("maximum-print-swath-width")) {
            // A size wider than the widest swath gets the excess as equal side margins.
            const double widest = swath->DoubleValue() * resolution.x / 2400.0;
            const double width = size.right - size.left - (margins.left + margins.right);
            if (width > widest)
                margins.left = margins.right = (width - widest) / 2;
        }
        return margins;
    }

    bool SupportsCustomMediaSize(const AQVString& source) const {
        Node sourceNode = MediaSource(source);
        // The presence of the element is the whole answer, even if it is empty.
        // CustomMediaSizeLimits does not repeat this test and gives its defaults for a source
        // without the element, so callers that care must ask here first.
        return sourceNode && !sourceNode->ElementsForName("custom-media-size-info").empty();
    }

private:
    // Declared before the reference so that the lock is taken first. As the mutex is recursive,
    // code called during a query may ask this object again from the same thread; another thread
    // waits until the query is gone.
    std::lock_guard<std::recursive_mutex> fLock;
    const ADCXMLNode& fProduct;
};

IPrinterInformation* APrinterInformation::Create(const AQVString& productName, const AURL& descriptionFolder,
                                                 const AQVString& platform) {
    // No exception leaves this function: a failure while loading or parsing gives the same null as
    // an unknown product, so the caller has one case to handle.
    try {
        std::string folder = UTF8String(descriptionFolder.GetFileSystemPath());
        if (folder.empty())
            return nullptr;
        std::shared_ptr<ADCXMLManager> manager =
            ADCXMLManager::ManagerWithContentsOfURL(folder, UTF8String(platform));
        if (!manager)
            return nullptr;
        std::optional<ADCXMLElement> product = manager->InfoForProductName(UTF8String(productName));
        if (!product)
            return nullptr;
        // The object holds the manager as well as the product, because the manager's mutex is
        // needed by every later query.
        return ASharedObject<APrinterInformation>::Create(std::move(manager), *product);
    } catch (...) {
        return nullptr;
    }
}

// Replaces the creator for existing objects too, since it is read again at each request for a
// colour format.
void APrinterInformation::SetRasterFormatCreator(ARasterFormatCreator creator) {
    gRasterFormatCreator.store(creator);
}

APrinterInformation::APrinterInformation(std::shared_ptr<ADCXMLManager> manager, const ADCXMLElement& product)
    : fManager(std::move(manager)), fProduct(std::make_unique<ADCXMLElement>(product)) {}

// Defined here because deleting the product through its unique_ptr needs the complete type.
APrinterInformation::~APrinterInformation() = default;

// Looks up the registered replacement for a base class name; the class element's text is the
// result. An empty string means that nothing is registered.
AQVString APrinterInformation::GetClassName(const AQVString& baseClassName) {
    AQuery query(*this);
    return StringOf(NodeForXPath(query.Product(), "product/class-registry/class[@name=$name]",
                                 Variables({{"name", &baseClassName}})));
}

bool APrinterInformation::NeedsBidiCommunication() {
    AQuery query(*this);
    return FlagOf(query.Feature("needs-bidi-communication"), false);
}

bool APrinterInformation::SupportsIOSuspend() {
    AQuery query(*this);
    // The default is true: a description that says nothing about suspending counts as supporting
    // it, while needs-bidi-communication and supports-io-during-errors have to be stated.
    return FlagOf(query.Feature("supports-io-suspend"), true);
}

bool APrinterInformation::SupportsIODuringErrors() {
    AQuery query(*this);
    return FlagOf(query.Feature("supports-io-during-errors"), false);
}

bool APrinterInformation::NeedsVelkorProcessing() {
    AQuery query(*this);
    // Processing is assumed unless the description switches it off, so leaving the feature out is
    // not the same as setting it to false.
    return FlagOf(query.Feature("needs-velkor-processing"), true);
}

bool APrinterInformation::NeedsSkipKBand() {
    AQuery query(*this);
    return FlagOf(query.Feature("needs-skip-k-band"), false);
}

bool APrinterInformation::SupportsCustomMediaSize(const AQVString& source) {
    AQuery query(*this);
    return query.SupportsCustomMediaSize(source);
}

AQVString APrinterInformation::GetILProductType() {
    AQuery query(*this);
    return StringOf(NodeForXPath(query.Product(), "job/csl-data/@il-product-type"));
}

AQVString APrinterInformation::GetResourceRepositoryPath() {
    AQuery query(*this);
    // The description gives a path relative to the main bundle's resources. The result is empty if
    // either half is missing, so a bare relative path is never returned.
    Node repository = NodeForXPath(query.Product(), "job/csl-data/@resource-repository");
    if (!repository)
        return AQVString();
    AURL resources = ABundle::GetMainBundle().GetResourcesDirectoryURL();
    if (resources.IsEmpty())
        return AQVString();
    resources.AppendPathComponent(MakeQVString(repository->StringValue()), true);
    return resources.GetFileSystemPath();
}

AQVString APrinterInformation::GetCSLMediaType(const AQVString& mediaType, const AQVString& pens) {
    AQuery query(*this);
    // Passes the path of its own override list; the pens can thus change this value without
    // affecting the PCL media type, which has a separate list.
    std::optional<std::string> value = query.MediaTypeValue(
        mediaType, pens, "csl-media-type", "csl-media-type-overrides/csl-media-type-override");
    return value ? MakeQVString(*value) : AQVString();
}

AQVString APrinterInformation::GetQVQualityMode(const AQVString& quality) {
    AQuery query(*this);
    return AttributeString(query.PrintQuality(quality), "QVQualityMode");
}

AQVString APrinterInformation::GetCSLPensInUse(const AQVString& pens) {
    AQuery query(*this);
    return AttributeString(query.PenConfiguration(pens), "csl-pens-in-use");
}

// Builds a dictionary from dye name to that dye's attributes. The caller owns the result and has
// to release it; without dyes it is empty, not null.
CFMutableDictionaryRef APrinterInformation::GetDyes() {
    AQuery query(*this);
    // Made after the query and so destroyed before it, which means that the pool is emptied while
    // the lock is still held.
    NSAutoreleasePool pool;
    CFMutableDictionaryRef dyes = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    for (const ADCXMLNode& dye : query.Product().NodesForXPath("capabilities/dyes/dye")) {
        AQVString name = MakeQVString(dye.AlternativeName());
        CFMutableDictionaryRef attributes = CreateCFDictionary(dye.DictionaryRepresentation());
        // A name without a CFString cannot be a key, so that dye is left out. When two dyes share
        // a name, the later one replaces the earlier.
        if (name.GetCFString())
            CFDictionarySetValue(dyes, name.GetCFString(), attributes);
        // The dictionary has retained the attributes, so this gives up the reference from their
        // creation. It also frees them when the dye was left out, which is why it stands outside
        // the condition.
        CFRelease(attributes);
    }
    return dyes;
}

// Lists the dye names of a pen configuration in the sequence set by their "order" attribute, not
// by their place in the XML. The caller releases the array, which is empty for unknown pens.
CFMutableArrayRef APrinterInformation::GetCSLDyes(const AQVString& pens) {
    AQuery query(*this);
    CFMutableArrayRef names = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    Node configuration = query.PenConfiguration(pens);
    if (!configuration)
        return names;
    for (const ADCXMLNode& dye :
         configuration->NodesForXPathSortedByValuesOfAttributeWithName("csl-dyes/*", "order", true)) {
        AQVString name = MakeQVString(dye.AlternativeName());
        if (name.GetCFString())
            CFArrayAppendValue(names, name.GetCFString());
    }
    return names;
}

bool APrinterInformation::IsKFortificationOn(const AQVString& mediaType, const AQVString& name) {
    AQuery query(*this);
    // Chained through the media type's info, so an unknown media type and an unlisted
    // fortification both count as off.
    return FlagOf(NodeForXPath(query.MediaTypeInfo(mediaType),
                               "k-fortifications/k-fortification[@name=$name]", Variables({{"name", &name}})),
                  false);
}

int64_t APrinterInformation::GetRasterFlushBufferSize() {
    AQuery query(*this);
    return IntegerOf(NodeForXPath(query.Product(), "job/rendering/@raster-flush-buffer-size"), 0);
}

AQVString APrinterInformation::GetRMProductType() {
    AQuery query(*this);
    return StringOf(NodeForXPath(query.Product(), "job/csl-data/@rm-product-type"));
}

AQVString APrinterInformation::GetTRMMedia(const AQVString& mediaType) {
    AQuery query(*this);
    return AttributeString(query.MediaTypeInfo(mediaType), "trm-media");
}

// Appends to the array and does not clear it, so results of several calls can be gathered.
void APrinterInformation::GetChildNames(const AQVString& xpath, AArray& names) {
    AQuery query(*this);
    NSAutoreleasePool pool;
    // The path is the caller's own vocabulary (a registry of the description), never a job value.
    for (const ADCXMLNode& name : query.Product().NodesForXPath(UTF8String(xpath) + "/*/@name")) {
        AQVString text = MakeQVString(name.StringValue());
        if (text.GetCFString())
            names.Append(text.GetCFString());
    }
}

ABuffer APrinterInformation::GetCommandBytes(const AQVString& commandName) {
    AQuery query(*this);
    NSAutoreleasePool pool;
    // Searches all groups at once. The group is not part of the question, so a name used in two
    // groups gives the bytes of the later one.
    Node command = NodeForXPath(query.Product(), "job/rendering/group/command[@name=$name]",
                                Variables({{"name", &commandName}}));
    if (!command)
        return ABuffer();
    std::vector<uint8_t> bytes = command->DataValue();
    return ABuffer(bytes.data(), bytes.size());
}

int32_t APrinterInformation::GetPCLCode(const AQVString& size) {
    AQuery query(*this);
    return AttributeInt(query.MediaSize(size), "pcl-code");
}

AQVString APrinterInformation::GetPCLXLName(const AQVString& size) {
    AQuery query(*this);
    return AttributeString(query.MediaSize(size), "pclxl-name");
}

int32_t APrinterInformation::GetPCLMediaType(const AQVString& mediaType, const AQVString& pens) {
    AQuery query(*this);
    // The override is looked up by the text of the value and the number is parsed afterwards. An
    // override for "7" does not apply to a media type that states "07".
    std::optional<std::string> value = query.MediaTypeValue(
        mediaType, pens, "pcl-media-type", "pcl-media-type-overrides/pcl-media-type-override");
    return value ? static_cast<int32_t>(DCStringIntegerValue(*value)) : 0;
}

AQVString APrinterInformation::GetPCLXLMediaTypeName(const AQVString& mediaType) {
    AQuery query(*this);
    return AttributeString(query.MediaTypeInfo(mediaType), "pclxl-name");
}

bool APrinterInformation::RequiresSendingSeparatedWhiteBands() {
    AQuery query(*this);
    return FlagOf(NodeForXPath(query.Product(), "job/rendering/@requires-sending-separated-white-bands"),
                  false);
}

int32_t APrinterInformation::GetKRXMediaId(const AQVString& mediaType) {
    AQuery query(*this);
    return AttributeInt(query.MediaTypeInfo(mediaType), "krx-media-id");
}

AQVString APrinterInformation::GetMappedQuality(const AQVString& mediaType, const AQVString& quality,
                                                const AQVString& pens) {
    AQuery query(*this);
    // A mode without a mapping and a missing mode both leave the quality as it was, so the caller
    // can use the result without a test.
    AQVString mapped = AttributeString(query.PrintMode(mediaType, quality, &pens, nullptr), "mapped-quality");
    return mapped.IsEmpty() ? quality : mapped;
}

int32_t APrinterInformation::GetRMQualityMode(const AQVString& quality) {
    AQuery query(*this);
    return AttributeInt(query.PrintQuality(quality), "RMQualityMode");
}

AQVString APrinterInformation::GetPDLQualityCommand(const AQVString& quality) {
    AQuery query(*this);
    return AttributeString(query.PrintQuality(quality), "PDLQualityCommand");
}

AQVString APrinterInformation::GetPDLKey(const AQVString& source, bool banner) {
    AQuery query(*this);
    // The two keys are independent: a source without a banner key gives an empty string for
    // banners, not its ordinary key.
    return AttributeString(query.MediaSource(source), banner ? "pdl-banner-key" : "pdl-key");
}

int32_t APrinterInformation::GetPCLXLCode(const AQVString& source) {
    AQuery query(*this);
    return AttributeInt(query.MediaSource(source), "pclxl-code");
}

// Returns the description's own units without scaling, unlike the custom size functions, which
// take a resolution. Length goes to the bottom and width to the right, with the top left corner at
// zero.
DCMediaSizeRect APrinterInformation::GetMediaSize(const AQVString& size) {
    AQuery query(*this);
    Node info = NodeForXPath(query.MediaSize(size), "size-info");
    if (!info)
        return DCMediaSizeRectZero;
    return DCMediaSizeRectMake(0, 0, AttributeInt(info, "length"), AttributeInt(info, "width"));
}

AQVString APrinterInformation::GetPCLRasterDataFormat(const AQVString& pens) {
    AQuery query(*this);
    return AttributeString(query.PenConfiguration(pens), "pcl-raster-data-format");
}

bool APrinterInformation::SupportsLDLBornOnDate() {
    AQuery query(*this);
    // Assumed when not stated, whereas supports-ldl-speedmech just below must be stated to count.
    return FlagOf(query.Feature("supports-ldl-born-on-date"), true);
}

bool APrinterInformation::SupportsLDLSpeedmech() {
    AQuery query(*this);
    return FlagOf(query.Feature("supports-ldl-speedmech"), false);
}

int64_t APrinterInformation::GetLDLProductType() {
    AQuery query(*this);
    // The default is -1 so that a stated type of 0 can be told from none.
    return IntegerOf(NodeForXPath(query.Product(), "job/ldl-data/@product-type"), -1);
}

// The pens need only occur within the variant's list. Empty pens occur in every text, so they
// select the last variant; -1 means that none matched.
int64_t APrinterInformation::GetProductVariant(const AQVString& pens) {
    AQuery query(*this);
    return IntegerOf(NodeForXPath(query.Product(),
                                  "job/ldl-data/product-variants/product-variant[contains(@pens,$pens)]",
                                  Variables({{"pens", &pens}})),
                     -1);
}

int64_t APrinterInformation::GetBandHeight() {
    AQuery query(*this);
    // Bands are 75 high unless the description says otherwise. The two multipliers that follow
    // default to 1, which leaves a product unchanged.
    return IntegerOf(NodeForXPath(query.Product(), "job/rendering/@band-height"), 75);
}

int64_t APrinterInformation::GetBandHeightMultiply() {
    AQuery query(*this);
    return IntegerOf(NodeForXPath(query.Product(), "job/rendering/@band-height-multiply"), 1);
}

int64_t APrinterInformation::GetUnpaddingMultiplierForInputBandWidth() {
    AQuery query(*this);
    return IntegerOf(
        NodeForXPath(query.Product(), "job/rendering/@unpadding-multiplier-for-input-band-width"), 1);
}

// Reads the overspray of the media size and scales its sides by the multipliers for the level. The
// unscaled values are returned when the level has no name or the description has no scale for it;
// an unknown size gives zero.
DCMediaSizeRect APrinterInformation::GetOversprayInfo(const AQVString& size, int32_t oversprayLevel) {
    AQuery query(*this);
    Node info = NodeForXPath(query.MediaSize(size), "overspray-info");
    if (!info)
        return DCMediaSizeRectZero;
    DCMediaSizeRect overspray =
        DCMediaSizeRectMake(AttributeInt(info, "top"), AttributeInt(info, "left"),
                            AttributeInt(info, "bottom"), AttributeInt(info, "right"));
    const char* levelName = OversprayLevelName(oversprayLevel);
    if (!levelName)
        return overspray;
    Node scale =
        NodeForXPath(query.Product(), "capabilities/overspray-scales/overspray-scale-multiplier[@name=$name]",
                     {{"name", levelName}});
    if (!scale)
        return overspray;
    // A multiplier of (about) 0 leaves its side as it is.
    auto multiplier = [&](std::string_view side) {
        // An absent attribute reads as 0, so this also covers a scale that names only some sides.
        // With a top of 120 and a multiplier of 0.5 the top becomes 60, while a side without a
        // multiplier keeps its value.
        double value = AttributeDouble(scale, side);
        return std::fabs(value) < 0.0001 ? 1.0 : value;
    };
    overspray.top *= multiplier("top");
    overspray.left *= multiplier("left");
    overspray.bottom *= multiplier("bottom");
    overspray.right *= multiplier("right");
    return overspray;
}

// The return value tells whether the media size is known, not whether it has an overspray: a known
// size without the element gives true and zeros. The output is cleared first, so it is also zero
// on failure.
bool APrinterInformation::GetApplicationOverspraySize(const AQVString& size, DCMediaSizeRect& overspray) {
    AQuery query(*this);
    overspray = DCMediaSizeRectZero;
    Node mediaSize = query.MediaSize(size);
    if (!mediaSize)
        return false;
    if (Node info = NodeForXPath(mediaSize, "application-overspray-size"))
        overspray = DCMediaSizeRectMake(AttributeInt(info, "top"), AttributeInt(info, "left"),
                                        AttributeInt(info, "bottom"), AttributeInt(info, "right"));
    return true;
}

DCMediaSizeRect APrinterInformation::GetExtraSkipInfo(const AQVString& size) {
    AQuery query(*this);
    Node info = NodeForXPath(query.MediaSize(size), "extra-skip-info");
    if (!info)
        return DCMediaSizeRectZero;
    // Only the skips at the top and left are read; bottom and right are fixed at zero.
    return DCMediaSizeRectMake(AttributeInt(info, "top"), AttributeInt(info, "left"), 0, 0);
}

// Slope and intercept come from the same table entry when asked with the same media type and
// quality, so both calls must use equal arguments to give a matching pair. Either is 0 when no
// entry is found.
int32_t APrinterInformation::GetSlope(const AQVString& mediaType, const AQVString& quality) {
    AQuery query(*this);
    return query.CompressValue(mediaType, quality, "slope");
}

int32_t APrinterInformation::GetIntercept(const AQVString& mediaType, const AQVString& quality) {
    AQuery query(*this);
    return query.CompressValue(mediaType, quality, "intercept");
}

bool APrinterInformation::CanSkipWhiteSpace() {
    AQuery query(*this);
    return FlagOf(NodeForXPath(query.Product(), "job/rendering/@can-skip-white-space"), true);
}

DCMediaSizeRect APrinterInformation::GetCustomMediaSizeLimits(const AQVString& source,
                                                              const AResolution& resolution) {
    AQuery query(*this);
    return query.CustomMediaSizeLimits(source, resolution);
}

DCMediaSizeRect APrinterInformation::GetCustomMediaSizeMargins(const AQVString& source,
                                                               const DCMediaSizeRect& size,
                                                               const AResolution& resolution) {
    AQuery query(*this);
    return query.CustomMediaSizeMargins(source, size, resolution);
}

// Combines the sources that accept custom sizes into one range, in points: the smallest minimum,
// the largest maximum and the smallest margin on each side. If no source accepts them, both
// arguments keep what the caller put in.
void APrinterInformation::GetCustomMediaSizeRange(DCMediaSizeRect& limits, DCMediaSizeRect& margins) {
    AQuery query(*this);
    NSAutoreleasePool pool;
    // A set, because the details are fetched by name: sources that share a name would only repeat
    // the same lookup.
    std::set<AQVString> sources;
    for (const ADCXMLNode& source :
         query.Product().NodesForXPath("capabilities/media-source-pick/media-source"))
        sources.insert(MakeQVString(source.AlternativeName()));

    // With 72 dots per inch, the conversion from description units gives points.
    const AResolution points{72, 72};
    bool found = false;
    for (const AQVString& source : sources) {
        if (!query.SupportsCustomMediaSize(source))
            continue;
        DCMediaSizeRect sourceLimits = query.CustomMediaSizeLimits(source, points);
        // Margins can depend on the size, so they are taken for the source's largest one.
        DCMediaSizeRect sourceMargins = query.CustomMediaSizeMargins(
            source, DCMediaSizeRectMake(0, 0, sourceLimits.bottom, sourceLimits.right), points);
        // The first source replaces the caller's values, which would otherwise take part in the
        // comparisons. Widths of 216 to 612 followed by 288 to 792 give 216 to 792, and left
        // margins of 18 and 9 give 9.
        if (!found) {
            limits = sourceLimits;
            margins = sourceMargins;
            found = true;
        }
        limits.top = std::min(limits.top, sourceLimits.top);
        limits.left = std::min(limits.left, sourceLimits.left);
        limits.bottom = std::max(limits.bottom, sourceLimits.bottom);
        limits.right = std::max(limits.right, sourceLimits.right);
        margins.top = std::min(margins.top, sourceMargins.top);
        margins.left = std::min(margins.left, sourceMargins.left);
        margins.bottom = std::min(margins.bottom, sourceMargins.bottom);
        margins.right = std::min(margins.right, sourceMargins.right);
    }
}

int64_t APrinterInformation::GetCompleteCancelingSequenceTimeout() {
    AQuery query(*this);
    // The default of 10 applies only when the feature is absent; a stated 0 is passed on.
    return IntegerOf(query.Feature("complete-canceling-sequence-timeout"), 10);
}

ADictionary APrinterInformation::GetInternalEventParameters(const AQVString& eventName) {
    AQuery query(*this);
    return EventParameters(NodeForXPath(query.Product(), "product/driver-internal-events/event[@name=$name]",
                                        Variables({{"name", &eventName}})));
}

// Turns the code into its name first, because the description lists renderer events by name. An
// unknown code and an unlisted event both give an empty dictionary.
ADictionary APrinterInformation::GetRendererEventParameters(int32_t rendererEvent) {
    AQuery query(*this);
    const char* name = RendererEventName(rendererEvent);
    if (!name)
        return ADictionary();
    return EventParameters(
        NodeForXPath(query.Product(), "product/driver-renderer-events/event[@name=$name]", {{"name", name}}));
}

// Follows the id in the print mode to the format table and hands that entry's attributes to the
// registered creator. Null is returned if the mode, its id, the table entry or the creator is
// missing. The colour mode narrows the choice of print mode only when it is not empty.
IRasterFormat* APrinterInformation::GetColorFormat(const AQVString& mediaType, const AQVString& colorMode,
                                                   const AQVString& quality, const AQVString& pens) {
    AQuery query(*this);
    std::optional<std::string> id =
        Attribute(query.PrintMode(mediaType, quality, &pens, &colorMode), "color-format");
    if (!id)
        return nullptr;
    Node format = NodeForXPath(query.RasterData(), "color-formats/color-format[@id=$id]", {{"id", *id}});
    if (!format)
        return nullptr;
    // Loaded once into a local, so the pointer that is tested is also the one called, even if
    // another thread sets a new creator in between.
    ARasterFormatCreator creator = gRasterFormatCreator.load();
    if (!creator)
        return nullptr;
    ADictionary attributes = MakeADictionary(format->DictionaryRepresentation());
    // Runs while the query still holds the lock, so the creator must not wait for a thread that
    // needs this manager.
    return creator(attributes);
}

AResolution APrinterInformation::GetInputResolution(const AQVString& mediaType, const AQVString& quality,
                                                    const AQVString& pens) {
    AQuery query(*this);
    // No component is given, so an input entry is accepted whichever component it carries. The
    // renderer and output getters below name black or colour and need an entry marked that way.
    return query.Resolution(mediaType, quality, pens, "input", "");
}

AResolution APrinterInformation::GetRendererBlackResolution(const AQVString& mediaType,
                                                            const AQVString& quality, const AQVString& pens) {
    AQuery query(*this);
    return query.Resolution(mediaType, quality, pens, "renderer", "black");
}

AResolution APrinterInformation::GetRendererColorResolution(const AQVString& mediaType,
                                                            const AQVString& quality, const AQVString& pens) {
    AQuery query(*this);
    return query.Resolution(mediaType, quality, pens, "renderer", "color");
}

AResolution APrinterInformation::GetOutputColorResolution(const AQVString& mediaType,
                                                          const AQVString& quality, const AQVString& pens) {
    AQuery query(*this);
    return query.Resolution(mediaType, quality, pens, "output", "color");
}

AResolution APrinterInformation::GetOutputBlackResolution(const AQVString& mediaType,
                                                          const AQVString& quality, const AQVString& pens) {
    AQuery query(*this);
    return query.Resolution(mediaType, quality, pens, "output", "black");
}

int32_t APrinterInformation::GetOutputBlackLevels(const AQVString& mediaType, const AQVString& quality,
                                                  const AQVString& pens) {
    AQuery query(*this);
    // Chosen with the pens but without a colour mode, so modes that differ only in colour mode are
    // not told apart and the last one counts. The colour levels below follow the same rule, and 0
    // means that nothing was stated.
    return AttributeInt(query.PrintMode(mediaType, quality, &pens, nullptr), "output-black-levels");
}

int32_t APrinterInformation::GetOutputColorLevels(const AQVString& mediaType, const AQVString& quality,
                                                  const AQVString& pens) {
    AQuery query(*this);
    return AttributeInt(query.PrintMode(mediaType, quality, &pens, nullptr), "output-color-levels");
}
