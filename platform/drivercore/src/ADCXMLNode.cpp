/*
 * Gives read access to a node of a parsed description, whether element, attribute or text, and
 * turns it into strings, bytes or dictionaries. An attribute is held together with its owning
 * element, so methods test fAttribute before fNode. XPath queries go to ADCXPathEvaluator, while
 * the child and attribute lookups read the pugixml tree directly. Nodes made here pass on
 * fDocument along with the raw pointers.
 */
#include "drivercore/ADCXMLManager.h"

#include "ADCXPathEvaluator.h"

#include <corefoundation/QVHexDigits.h>

#include <algorithm>
#include <cstdlib>

namespace {

} // namespace

bool ADCXMLNode::IsElement() const {
    // For an attribute, fNode is the owning element, so the node type alone would give the wrong
    // answer.
    return fNode && !fAttribute && pugi::xml_node(fNode).type() == pugi::node_element;
}

std::string ADCXMLNode::Name() const {
    if (fAttribute) {
        return pugi::xml_attribute(fAttribute).name();
    }
    return fNode ? pugi::xml_node(fNode).name() : "";
}

std::string ADCXMLNode::StringValue() const {
    if (fAttribute) {
        return pugi::xml_attribute(fAttribute).value();
    }
    if (!fNode) {
        return {};
    }
    pugi::xml_node node(fNode);
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
        return node.value();
    }
    // Joins only the element's direct text and CDATA. Text inside child elements is left out, so
    // "x", a child holding "y", then "z" gives "xz".
    std::string text;
    for (pugi::xml_node child : node.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            text += child.value();
        }
    }
    return text;
}

// Decodes text into bytes: a doubled backslash stands for one, and a backslash, x and two hex
// digits for that byte, so \x41 becomes 65. Anything else is copied as it is, including a
// backslash that starts no valid escape.
std::vector<std::uint8_t> ADCXMLNode::DataValue() const {
    std::string text = StringValue();
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            // Must come before the hex test: with a doubled backslash in front, x41 is plain text,
            // not an escape.
            if (text[i + 1] == '\\') {
                bytes.push_back('\\');
                ++i;
                continue;
            }
            // The last digit sits at i + 3, so that index is checked before either digit is read.
            if (text[i + 1] == 'x' && i + 3 < text.size() && QVHexDigitValue(text[i + 2]) >= 0 &&
                QVHexDigitValue(text[i + 3]) >= 0) {
                bytes.push_back(
                    std::uint8_t(QVHexDigitValue(text[i + 2]) * 16 + QVHexDigitValue(text[i + 3])));
                i += 3;
                continue;
            }
        }
        bytes.push_back(std::uint8_t(c));
    }
    return bytes;
}

std::vector<ADCXMLNode> ADCXMLNode::NodesForXPath(std::string_view xpath, std::string* error) const {
    return ADCXPathEvaluator::Evaluate(*this, xpath, {}, error);
}

std::vector<ADCXMLNode> ADCXMLNode::NodesForXPath(std::string_view xpath, const ADCXPathVariables& variables,
                                                  std::string* error) const {
    return ADCXPathEvaluator::Evaluate(*this, xpath, variables, error);
}

// Sorts numerically when both values are numbers, so 9 comes before 10, and as text otherwise.
// Nodes with equal values keep their document order.
std::vector<ADCXMLNode> ADCXMLNode::NodesForXPathSortedByValuesOfAttributeWithName(std::string_view xpath,
                                                                                   std::string_view attribute,
                                                                                   bool ascending,
                                                                                   std::string* error) const {
    std::vector<ADCXMLNode> nodes = NodesForXPath(xpath, error);
    auto isNumber = [](const std::string& text) {
        if (text.empty()) {
            return false;
        }
        char* end = nullptr;
        std::strtod(text.c_str(), &end);
        // The whole text has to be consumed, so "10mm" is treated as text.
        return end && *end == '\0';
    };
    std::stable_sort(nodes.begin(), nodes.end(), [&](const ADCXMLNode& a, const ADCXMLNode& b) {
        auto va = a.ValueOfAttributeForLocalName(attribute);
        auto vb = b.ValueOfAttributeForLocalName(attribute);
        if (!va || !vb) {
            // Decided before the direction is looked at, so nodes without the attribute come last
            // in both orders.
            return va.has_value() && !vb.has_value();
        }
        bool less;
        bool greater;
        if (isNumber(*va) && isNumber(*vb)) {
            double da = DCStringDoubleValue(*va);
            double db = DCStringDoubleValue(*vb);
            less = da < db;
            greater = db < da;
        } else {
            less = *va < *vb;
            greater = *vb < *va;
        }
        // Descending order uses greater, not the opposite of less: equal values must compare false
        // both ways, as the sort requires.
        return ascending ? less : greater;
    });
    return nodes;
}

std::optional<std::string> ADCXMLNode::ValueOfAttributeForLocalName(std::string_view localName,
                                                                    std::string_view uri) const {
    // pugixml does not resolve namespaces, so a request with a namespace URI finds nothing, and
    // the name is compared as written, prefix included.
    if (!IsElement() || !uri.empty()) {
        return std::nullopt;
    }
    pugi::xml_attribute attribute = pugi::xml_node(fNode).attribute(std::string(localName).c_str());
    if (!attribute) {
        return std::nullopt;
    }
    return std::string(attribute.value());
}

std::vector<ADCXMLNode> ADCXMLNode::Children() const {
    std::vector<ADCXMLNode> children;
    if (!IsElement()) {
        return children;
    }
    for (pugi::xml_node child : pugi::xml_node(fNode).children()) {
        if (child.type() == pugi::node_element) {
            children.push_back(ADCXMLNode(fDocument, child.internal_object(), nullptr));
        }
    }
    return children;
}

// Looks at direct children only and keeps their document order.
std::vector<ADCXMLNode> ADCXMLNode::ElementsForName(std::string_view name) const {
    std::vector<ADCXMLNode> children = Children();
    std::erase_if(children, [&](const ADCXMLNode& child) { return child.Name() != name; });
    return children;
}

std::string ADCXMLNode::AlternativeName() const {
    // An empty name attribute is treated like a missing one, so the tag name is used.
    if (auto name = ValueOfAttributeForLocalName("name"); name && !name->empty()) {
        return *name;
    }
    return Name();
}

ADCValue::Dictionary ADCXMLNode::DictionaryRepresentation() const {
    return DictionaryRepresentation(0);
}

// The depth bound keeps a description nested without end from running the stack out.
ADCValue::Dictionary ADCXMLNode::DictionaryRepresentation(int depth) const {
    ADCValue::Dictionary dictionary;
    if (!IsElement()) {
        return dictionary;
    }
    pugi::xml_node node(fNode);
    for (pugi::xml_attribute attribute : node.attributes()) {
        dictionary.insert_or_assign(attribute.name(), ADCValue(std::string(attribute.value())));
    }
    for (const ADCXMLNode& child : Children()) {
        std::string key = child.Name();
        // An attribute takes precedence over a child element of the same name.
        if (node.attribute(key.c_str())) {
            continue;
        }
        if (child.Children().empty()) {
            // A child without child elements is reduced to its text, and its own attributes are
            // not recorded. With repeated names the last one stays.
            dictionary.insert_or_assign(key, ADCValue(child.StringValue()));
        } else if (depth < kMaximumDictionaryDepth) {
            dictionary.insert_or_assign(key, ADCValue(child.DictionaryRepresentation(depth + 1)));
        }
    }
    return dictionary;
}

// XPath 1.0 literals have no escapes, so the quote that does not occur in the text has to enclose
// it. Text containing both kinds cannot be written as one literal and gives nullopt; passing it as
// a variable avoids this.
std::optional<std::string> ADCXMLNode::QuoteXPathLiteral(std::string_view text) {
    if (text.find('\'') == std::string_view::npos) {
        return "'" + std::string(text) + "'";
    }
    if (text.find('"') == std::string_view::npos) {
        return "\"" + std::string(text) + "\"";
    }
    return std::nullopt;
}

// The checked way into ADCXMLElement: null nodes, attributes and text give nullopt.
std::optional<ADCXMLElement> ADCXMLElement::FromNode(const ADCXMLNode& node) {
    if (!node.IsElement()) {
        return std::nullopt;
    }
    return ADCXMLElement(node);
}
