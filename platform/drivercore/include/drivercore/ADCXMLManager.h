#pragma once
// Product descriptions: XML documents with an XPath query interface.
//
// Queries are XPath 1.0 plus two predicate functions, each usable as a whole predicate only:
//   qv-matches(expr, pattern)  the string of expr matches the POSIX extended regular expression
//   qv-has-word(expr, word)    word occurs in the string of expr bounded by the string's ends or
//                              white space; the word is plain text, never a pattern
// A query that uses them is one location path (steps joined by "/", no union at its top).
// Values from outside belong in variables ($name, see ADCXPathVariables): a variable is never
// parsed as part of the query, so no value can close a literal or change the query's shape.

#include "drivercore/ADCValue.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pugi {
struct xml_node_struct;
struct xml_attribute_struct;
class xml_document;
} // namespace pugi

// String variables of a query, by name without the "$".
using ADCXPathVariables = std::map<std::string, std::string, std::less<>>;

class ADCXMLNode {
public:
    ADCXMLNode() = default;

    bool IsNull() const { return fNode == nullptr; }
    explicit operator bool() const { return !IsNull(); }
    bool IsElement() const;
    bool IsAttribute() const { return fAttribute != nullptr; }

    // The element's tag or the attribute's name.
    std::string Name() const;
    // An attribute's value; an element's own text (its direct text children, joined).
    std::string StringValue() const;
    bool BoolValue() const { return DCStringBoolValue(StringValue()); }
    int IntValue() const { return static_cast<int>(IntegerValue()); }
    std::int64_t IntegerValue() const { return DCStringIntegerValue(StringValue()); }
    double DoubleValue() const { return DCStringDoubleValue(StringValue()); }
    // The string value as bytes, with the escapes "\xHH" (one byte, two hex digits) and "\\" (one
    // backslash) decoded; any other backslash is kept as it is.
    std::vector<std::uint8_t> DataValue() const;

    // The nodes that the query selects from this node, in document order; empty with a message in
    // *error when the query is not valid.
    std::vector<ADCXMLNode> NodesForXPath(std::string_view xpath, std::string* error = nullptr) const;
    std::vector<ADCXMLNode> NodesForXPath(std::string_view xpath, const ADCXPathVariables& variables,
                                          std::string* error = nullptr) const;
    // The same, ordered by the value of an attribute (numerically when both values are numbers,
    // else as text; nodes without it last; equal values keep document order).
    std::vector<ADCXMLNode>
    NodesForXPathSortedByValuesOfAttributeWithName(std::string_view xpath, std::string_view attribute,
                                                   bool ascending, std::string* error = nullptr) const;

    // An element's attribute; no namespaces are used in product descriptions, so only an empty
    // URI finds anything.
    std::optional<std::string> ValueOfAttributeForLocalName(std::string_view localName,
                                                            std::string_view uri = {}) const;
    // Child elements, all or by tag.
    std::vector<ADCXMLNode> Children() const;
    std::vector<ADCXMLNode> ElementsForName(std::string_view name) const;
    // The "name" attribute when it is there and not empty, otherwise the tag.
    std::string AlternativeName() const;
    // The attributes as strings, then every child element under its tag: its text when it has no
    // child elements, else its own dictionary representation. Attributes win over children.
    // Elements nested deeper than kMaximumDictionaryDepth levels below this one are left out.
    ADCValue::Dictionary DictionaryRepresentation() const;
    static constexpr int kMaximumDictionaryDepth = 256;

    bool operator==(const ADCXMLNode& other) const {
        return fNode == other.fNode && fAttribute == other.fAttribute;
    }

    // A quoted XPath literal for text, or nothing when the text holds both quote kinds.
    static std::optional<std::string> QuoteXPathLiteral(std::string_view text);

protected:
    ADCValue::Dictionary DictionaryRepresentation(int depth) const;

    friend class ADCXMLManager;
    friend class ADCXPathEvaluator;
    ADCXMLNode(std::shared_ptr<const pugi::xml_document> document, pugi::xml_node_struct* node,
               pugi::xml_attribute_struct* attribute)
        : fDocument(std::move(document)), fNode(node), fAttribute(attribute) {}

    std::shared_ptr<const pugi::xml_document> fDocument;
    pugi::xml_node_struct* fNode = nullptr;
    pugi::xml_attribute_struct* fAttribute = nullptr;
};

class ADCXMLElement : public ADCXMLNode {
public:
    ADCXMLElement() = default;
    // An element node as an element; nothing for other nodes.
    static std::optional<ADCXMLElement> FromNode(const ADCXMLNode& node);

private:
    explicit ADCXMLElement(const ADCXMLNode& node) : ADCXMLNode(node) {}
};

// The loaded set of product descriptions of one folder.
class ADCXMLManager {
public:
    // Loads every "*.xml" file of the folder (not its subfolders); files that are not well-formed
    // are skipped. Null with a message when the folder cannot be read.
    static std::shared_ptr<ADCXMLManager> ManagerWithContentsOfURL(const std::string& folder,
                                                                   std::string_view platform,
                                                                   std::string* error = nullptr);

    // The "printer" element whose "name" attribute is the product name. The name is only ever
    // compared, never used to build a path. The first file in name order wins.
    std::optional<ADCXMLElement> InfoForProductName(std::string_view productName,
                                                    std::string* error = nullptr) const;
    std::vector<std::string> ProductNames() const;

    const std::string& Platform() const { return fPlatform; }
    // The lock of the description set; callers hold it around a run of queries.
    std::recursive_mutex& Mutex() const { return fMutex; }

    ADCXMLManager(const ADCXMLManager&) = delete;
    ADCXMLManager& operator=(const ADCXMLManager&) = delete;
    ~ADCXMLManager();

private:
    ADCXMLManager() = default;
    std::vector<std::shared_ptr<const pugi::xml_document>> fDocuments;
    std::string fPlatform;
    mutable std::recursive_mutex fMutex;
};
