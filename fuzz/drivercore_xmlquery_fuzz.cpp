// A product description from the input, queried the way the print filter's printer information does.
// The input is a value, a NUL byte, then the description; the value goes into every query variable
// (and is tried as the product name), so it reaches the queries only as variables.

#include <drivercore/ADCXMLManager.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Descriptions and values far beyond real ones only slow the run down.
constexpr size_t kMaximumDescription = 64 * 1024;
// The limit is inclusive, so a NUL at offset 256 still passes. Escaping can at most double the
// value, so a word pattern stays within 542 bytes: 2 * 256 plus 15 for each of the two boundary
// groups.
constexpr size_t kMaximumValue = 256;

// A folder of its own for each input, gone again when the input is done (libFuzzer may end the
// process without running exit handlers).
class ScratchFolder {
public:
    // mkdtemp creates the directory and overwrites the six X characters in the buffer it is given,
    // so the template has to be a writable string, and the path is taken from it only after the
    // call.
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "fuzz_xmlquery.XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        fPath = pattern;
    }
    ~ScratchFolder() {
        // The error_code overload reports a failed removal through its argument instead of
        // throwing; an exception leaving a destructor would end the process.
        std::error_code ignored;
        std::filesystem::remove_all(fPath, ignored);
    }
    const std::filesystem::path& Path() const { return fPath; }

private:
    std::filesystem::path fPath;
};

// The same escaping as the printer information: the value is matched as plain text.
std::string WholeWordPattern(std::string_view word) {
    // The word has to be bounded on each side by whitespace or the end of the text, so a value
    // that is only part of a longer word does not match. For example a.b becomes
    // (^|[[:space:]])a\.b($|[[:space:]]).
    std::string escaped = "(^|[[:space:]])";
    for (char c : word) {
        if (std::string_view(".[]()*+?{}|^$\\").find(c) != std::string_view::npos)
            escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped + "($|[[:space:]])";
}

// A query from the product element, and the queries made from the last node it selects.
struct Query {
    // The paths are kept as bare pointers, which holds because the table is filled from string
    // literals; text built at run time would need an owning type here.
    const char* xpath;
    std::vector<const char*> followUps;
};

const std::vector<Query>& Queries() {
    // Each variable named in these paths must be among those the entry point defines, so a new one
    // has to be added in both places. A hyphen is part of an XPath name: $quality-pattern is one
    // variable, not a subtraction.
    static const std::vector<Query> queries = {
        {"product/features/feature[@name=$name]", {}},
        {"capabilities/pen-configuration-pick/pen-configuration[@name=$pens]", {"csl-dyes/*"}},
        {"capabilities/pen-configurations/pen-configuration[@name=$pens]", {"csl-dyes/*"}},
        {"capabilities/print-qualities/print-quality[@name=$quality]", {}},
        {"capabilities/media-source-pick/media-source[@name=$source]",
         {"custom-media-size-info", "custom-media-size-info/margin-info",
          "custom-media-size-info/size-info[@name='minimum']",
          "custom-media-size-info/size-info[@name='maximum']"}},
        {"capabilities/media-type-pick/media-type[@name=$type]/media-type-info",
         {"k-fortifications/k-fortification[@name=$name]"}},
        {"capabilities/media-size-pick/media-size[@name=$size]",
         {"size-info", "overspray-info", "application-overspray-size", "extra-skip-info"}},
        {"job/raster-data",
         {"velkor-compress-values/velkor-compress-value[@id=$id]", "color-formats/color-format[@id=$id]"}},
        {"job/print-modes/"
         "print-mode[qv-matches(@quality,$quality-pattern)][qv-matches(@media-type,$type-pattern)]",
         {"resolutions/resolution[@name=$name]",
          "resolutions/resolution[@name=$name][@component=$component]"}},
        {"job/print-modes/"
         "print-mode[qv-matches(@quality,$quality-pattern)][qv-matches(@media-type,$type-pattern)]"
         "[contains(@pen-config,$pens)][contains(@color-mode,$mode)]",
         {"resolutions/resolution[@name=$name][@component=$component]"}},
        {"capabilities/media-type-properties-overrides/csl-media-type-overrides/csl-media-type-override"
         "[@pens=$pens][@value=$value]",
         {}},
        {"capabilities/media-type-properties-overrides/pcl-media-type-overrides/pcl-media-type-override"
         "[@pens=$pens][@value=$value]",
         {}},
        {"product/class-registry/class[@name=$name]", {}},
        {"job/csl-data/@il-product-type", {}},
        {"job/csl-data/@resource-repository", {}},
        {"job/csl-data/@rm-product-type", {}},
        {"capabilities/dyes/dye", {}},
        {"job/rendering/@raster-flush-buffer-size", {}},
        {"product/class-registry/*/@name", {}},
        {"job/rendering/group/command[@name=$name]", {}},
        {"job/rendering/@requires-sending-separated-white-bands", {}},
        {"job/ldl-data/@product-type", {}},
        {"job/ldl-data/product-variants/product-variant[contains(@pens,$pens)]", {}},
        {"job/rendering/@band-height", {}},
        {"job/rendering/@band-height-multiply", {}},
        {"job/rendering/@unpadding-multiplier-for-input-band-width", {}},
        {"capabilities/overspray-scales/overspray-scale-multiplier[@name=$name]", {}},
        {"job/rendering/@can-skip-white-space", {}},
        {"capabilities/media-source-pick/media-source", {"custom-media-size-info"}},
        {"product/driver-internal-events/event[@name=$name]", {}},
        {"product/driver-renderer-events/event[@name=$name]", {}},
    };
    return queries;
}

// What the printer information reads from a selected node.
void Read(const ADCXMLNode& node) {
    // Paths ending in @name select attributes and the others elements, and both come through here,
    // so each accessor is tried whatever the kind of node or its text. The results are dropped;
    // the calls themselves are the test.
    node.StringValue();
    node.IntegerValue();
    node.DoubleValue();
    node.BoolValue();
    node.DataValue();
    node.AlternativeName();
    node.DictionaryRepresentation();
    for (const char* attribute : {"name", "length", "width", "top", "left", "bottom", "right", "order"})
        node.ValueOfAttributeForLocalName(attribute);
    node.ElementsForName("custom-media-size-info");
}

void Run(const ADCXMLElement& product, const ADCXPathVariables& variables) {
    for (const Query& query : Queries()) {
        std::string error;
        std::vector<ADCXMLNode> nodes = product.NodesForXPath(query.xpath, variables, &error);
        for (const ADCXMLNode& node : nodes)
            Read(node);
        // A query that selects nothing is normal for arbitrary input, and back() on an empty
        // vector would be undefined.
        if (nodes.empty())
            continue;
        for (const char* followUp : query.followUps) {
            for (const ADCXMLNode& node : nodes.back().NodesForXPath(followUp, variables, &error))
                Read(node);
        }
        // The sorted queries run on the last node of each successful query, including those with
        // no follow-ups, once with each value of the flag.
        nodes.back().NodesForXPathSortedByValuesOfAttributeWithName("csl-dyes/*", "order", true, &error);
        nodes.back().NodesForXPathSortedByValuesOfAttributeWithName("*", "order", false, &error);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    // The order of the tests matters: once a NUL is known to exist, nul is below size and the
    // subtraction cannot wrap. With size 10 and nul 3, the value has 3 bytes and the description
    // 6. Either part may be empty.
    if (nul == std::string_view::npos || nul > kMaximumValue || size - nul - 1 > kMaximumDescription)
        return 0;
    const std::string value(input.substr(0, nul));
    const std::string_view description = input.substr(nul + 1);

    // Declared before the manager, so it is destroyed after it and the folder exists for as long
    // as the manager does.
    const ScratchFolder folder;
    {
        // The inner scope closes the stream, which flushes the description to disk before the
        // manager opens the folder. Binary mode and the explicit length keep the bytes as they
        // came, later NULs included.
        std::ofstream out(folder.Path() / "description.xml", std::ios::binary | std::ios::trunc);
        out.write(description.data(), static_cast<std::streamsize>(description.size()));
        if (!out)
            std::abort();
    }
    std::string error;
    std::shared_ptr<ADCXMLManager> manager =
        ADCXMLManager::ManagerWithContentsOfURL(folder.Path().string(), "linux", &error);
    // However malformed the description is, a manager is expected; getting none counts as a
    // failure.
    if (!manager)
        std::abort();

    ADCXPathVariables variables;
    for (const char* name :
         {"name", "pens", "quality", "source", "type", "size", "id", "value", "mode", "component"})
        variables.emplace(name, value);
    // An empty value is replaced by one space, so the pattern asks for a real space; with nothing
    // between the two boundary groups it would match an empty attribute.
    variables.emplace("quality-pattern", WholeWordPattern(value.empty() ? " " : value));
    variables.emplace("type-pattern", WholeWordPattern(value.empty() ? " " : value));

    std::vector<std::string> names = manager->ProductNames();
    // Only the first listed product is queried, which gives the queries a product element even
    // when the value names none.
    if (!names.empty()) {
        if (std::optional<ADCXMLElement> product = manager->InfoForProductName(names.front(), &error))
            Run(*product, variables);
        else
            std::abort(); // a listed name must be found
    }
    // Unlike a listed name, the value may match no product, so a miss is accepted here. If it
    // equals the first listed name, the same queries simply run again.
    if (std::optional<ADCXMLElement> product = manager->InfoForProductName(value, &error))
        Run(*product, variables);
    return 0;
}
