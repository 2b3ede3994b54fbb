#pragma once
// XPath evaluation with the predicate functions that pugixml lacks.

#include "drivercore/ADCXMLManager.h"

#include <pugixml.hpp>

class ADCXPathEvaluator {
public:
    // The nodes selected from the context, in document order, without duplicates.
    static std::vector<ADCXMLNode> Evaluate(const ADCXMLNode& context, std::string_view xpath,
                                            const ADCXPathVariables& variables, std::string* error);

    static pugi::xpath_node ToPugi(const ADCXMLNode& node);
    static ADCXMLNode FromPugi(const std::shared_ptr<const pugi::xml_document>& document,
                               const pugi::xpath_node& node);

    // Whether word occurs in text with white space or an end of text on both sides.
    static bool HasWord(std::string_view text, std::string_view word);
};
