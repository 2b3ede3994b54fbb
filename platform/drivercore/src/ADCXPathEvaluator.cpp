/*
 * Evaluates XPath on pugixml trees and adds two predicates, qv-matches for POSIX regular
 * expressions and qv-has-word for whole words. An expression that mentions neither goes to pugixml
 * in one piece. Otherwise Evaluate splits the path into steps, lets Compiler turn each into a base
 * query and a predicate list, and filters node by node, feeding the nodes of one step into the
 * next. Both routes return nodes in document order without duplicates. A failure gives an empty
 * result, with the first message in the error string.
 */
#include "ADCXPathEvaluator.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <regex.h>

namespace {

constexpr std::string_view kMatchesFunction = "qv-matches";
constexpr std::string_view kHasWordFunction = "qv-has-word";

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Admits names that can be written after a dollar sign in an expression; a colon or a leading
// digit is refused.
bool IsVariableName(std::string_view name) {
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) {
        return false;
    }
    for (char c : name) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) {
            return false;
        }
    }
    return true;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Splits text at top-level occurrences of a separator, outside brackets, parentheses and quotes.
std::optional<std::vector<std::string_view>> SplitTopLevel(std::string_view text, char separator) {
    // With '/' as separator, "a[b='x/y']/c" gives "a[b='x/y']" and "c". Empty parts are kept, so
    // "a//b" gives three; Evaluate relies on that to recognise "//". Unbalanced text gives
    // nullopt.
    std::vector<std::string_view> parts;
    int depth = 0;
    char quote = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quote) {
            if (c == quote) {
                quote = 0;
            }
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '[' || c == '(') {
            ++depth;
        } else if (c == ']' || c == ')') {
            // A closing bracket before its opening one is an error at once, even if the totals
            // would balance later.
            if (--depth < 0) {
                return std::nullopt;
            }
        } else if (c == separator && depth == 0) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (quote || depth != 0) {
        return std::nullopt;
    }
    parts.push_back(text.substr(start));
    return parts;
}

// Whether the text holds a name outside string literals.
bool Mentions(std::string_view text, std::string_view name) {
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quote) {
            if (c == quote) {
                quote = 0;
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (text.substr(i, name.size()) == name) {
            return true;
        }
    }
    return false;
}

// Chooses the route in Evaluate and also finds own functions buried inside a larger predicate.
bool UsesOwnFunctions(std::string_view text) {
    return Mentions(text, kMatchesFunction) || Mentions(text, kHasWordFunction);
}

// One compiled filter of a step. A plain predicate leaves argument null; the other two kinds need
// both queries.
struct Predicate {
    enum Kind { kPlain, kMatches, kHasWord } kind = kPlain;
    std::unique_ptr<pugi::xpath_query> expression; // plain predicate, or the first argument
    std::unique_ptr<pugi::xpath_query> argument;   // the pattern or the word
};

// One part of a path. The base runs from each context node, and the predicates then narrow its
// result in the order written.
struct Step {
    std::unique_ptr<pugi::xpath_query> base;
    std::vector<Predicate> predicates;
};

// Turns the text of steps and predicates into pugixml queries and reports what cannot be compiled.
// The queries are bound to the variable set, which therefore has to outlive them.
class Compiler {
public:
    Compiler(pugi::xpath_variable_set& variables, std::string* error)
        : fVariables(variables), fError(error) {}

    std::unique_ptr<pugi::xpath_query> Compile(std::string_view text) {
        try {
            auto query = std::make_unique<pugi::xpath_query>(std::string(text).c_str(), &fVariables);
            // Bad syntax can arrive as a failed query or as an exception, depending on how pugixml
            // was built. Both end in Fail and a null result.
            if (!*query) {
                Fail(std::string("invalid XPath \"") + std::string(text) +
                     "\": " + query->result().description());
                return nullptr;
            }
            return query;
        } catch (const pugi::xpath_exception& e) {
            Fail(std::string("invalid XPath \"") + std::string(text) + "\": " + e.what());
        } catch (const std::exception& e) {
            Fail(e.what());
        }
        return nullptr;
    }

    // Compiles the text between the square brackets. "qv-has-word(@class, 'a')" becomes kHasWord
    // with @class as the expression and 'a' as the argument.
    std::optional<Predicate> CompilePredicate(std::string_view text) {
        Predicate predicate;
        text = Trim(text);
        std::string_view name;
        if (text.starts_with(kMatchesFunction)) {
            name = kMatchesFunction;
            predicate.kind = Predicate::kMatches;
        } else if (text.starts_with(kHasWordFunction)) {
            name = kHasWordFunction;
            predicate.kind = Predicate::kHasWord;
        }
        if (!name.empty()) {
            std::string_view rest = Trim(text.substr(name.size()));
            // An own function has to fill the predicate, because its result is computed here and
            // cannot be handed to a surrounding XPath expression.
            if (!rest.starts_with('(') || !rest.ends_with(')')) {
                Fail(std::string(name) + " must make up a whole predicate");
                return std::nullopt;
            }
            // Splitting also catches what the parenthesis test lets through. In
            // "qv-matches(@a,'x') and (@b)" the stripped text closes a parenthesis it never
            // opened, so it is refused. Commas inside quotes, as in 'a{1,2}', do not separate
            // arguments.
            auto args = SplitTopLevel(rest.substr(1, rest.size() - 2), ',');
            if (!args || args->size() != 2) {
                Fail(std::string(name) + " takes two arguments");
                return std::nullopt;
            }
            predicate.expression = Compile(Trim((*args)[0]));
            predicate.argument = Compile(Trim((*args)[1]));
            if (!predicate.expression || !predicate.argument) {
                return std::nullopt;
            }
            return predicate;
        }
        // pugixml does not know these functions, so forms such as "not(qv-matches(@a,'x'))" are
        // refused here with a clearer message.
        if (UsesOwnFunctions(text)) {
            Fail("qv-matches and qv-has-word must make up a whole predicate");
            return std::nullopt;
        }
        // Predicates are evaluated node by node here, so the context size is not known.
        if (Mentions(text, "last(") || Mentions(text, "position(")) {
            Fail("position() and last() cannot be used in a query with qv-matches or qv-has-word");
            return std::nullopt;
        }
        predicate.expression = Compile(text);
        if (!predicate.expression) {
            return std::nullopt;
        }
        return predicate;
    }

    // Splits a part such as "printer[@a][2]" into the base "printer" and the predicates "@a" and
    // "2", and compiles each of them.
    std::optional<Step> CompileStep(std::string_view text) {
        Step step;
        std::size_t open = std::string_view::npos;
        {
            // Finds the first bracket outside quotes. If there is none, open stays npos, the whole
            // text is the base and the predicate loop is skipped.
            char quote = 0;
            for (std::size_t i = 0; i < text.size(); ++i) {
                char c = text[i];
                if (quote) {
                    if (c == quote) {
                        quote = 0;
                    }
                } else if (c == '\'' || c == '"') {
                    quote = c;
                } else if (c == '[') {
                    open = i;
                    break;
                }
            }
        }
        std::string_view base = Trim(text.substr(0, open));
        if (base.empty()) {
            Fail("empty location step");
            return std::nullopt;
        }
        step.base = Compile(base);
        if (!step.base) {
            return std::nullopt;
        }
        std::size_t i = open;
        while (i != std::string_view::npos && i < text.size()) {
            if (IsSpace(text[i])) {
                ++i;
                continue;
            }
            // Only blanks may stand between or after predicates.
            if (text[i] != '[') {
                Fail("unexpected text after a predicate");
                return std::nullopt;
            }
            // Finds the matching bracket by counting nested ones, so "[a[1]]" is one predicate.
            // Brackets inside quotes do not count.
            int depth = 0;
            char quote = 0;
            std::size_t end = i;
            for (; end < text.size(); ++end) {
                char c = text[end];
                if (quote) {
                    if (c == quote) {
                        quote = 0;
                    }
                } else if (c == '\'' || c == '"') {
                    quote = c;
                } else if (c == '[') {
                    ++depth;
                } else if (c == ']' && --depth == 0) {
                    break;
                }
            }
            if (end >= text.size()) {
                Fail("unclosed predicate");
                return std::nullopt;
            }
            auto predicate = CompilePredicate(text.substr(i + 1, end - i - 1));
            if (!predicate) {
                return std::nullopt;
            }
            step.predicates.push_back(std::move(*predicate));
            // Continues behind the closing bracket, where a further predicate may follow.
            i = end + 1;
        }
        return step;
    }

    void Fail(std::string message) {
        // Keeps the first message, which is closest to the cause. This relies on Evaluate clearing
        // the string before anything is compiled.
        if (fError && fError->empty()) {
            *fError = std::move(message);
        }
        fFailed = true;
    }
    bool Failed() const { return fFailed; }

private:
    pugi::xpath_variable_set& fVariables;
    std::string* fError;
    bool fFailed = false;
};

// Remembers the last compiled pattern, since the same one is usually applied to many nodes in a
// row. A pointer from Get is good only until Get is called with another pattern.
class RegexCache {
public:
    ~RegexCache() {
        if (fCompiled) {
            regfree(&fRegex);
        }
    }
    // Null when the pattern does not compile.
    const regex_t* Get(const std::string& pattern) {
        // After a failed compilation fPattern still holds the older text, so it counts only while
        // fCompiled is set.
        if (fCompiled && pattern == fPattern) {
            return &fRegex;
        }
        if (fCompiled) {
            regfree(&fRegex);
            // Cleared before compiling, so that after a failure neither the next call nor the
            // destructor frees the old expression again.
            fCompiled = false;
        }
        // Callers only ask whether the text matches, so no group positions are recorded.
        if (regcomp(&fRegex, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
            return nullptr;
        }
        fCompiled = true;
        fPattern = pattern;
        return &fRegex;
    }

private:
    regex_t fRegex{};
    bool fCompiled = false;
    std::string fPattern;
};

// Sorting into document order puts copies of the same node side by side, so comparing with the
// last one kept is enough to drop duplicates.
void SortAndUnique(pugi::xpath_node_set& nodes, std::vector<pugi::xpath_node>& out) {
    nodes.sort(false);
    out.clear();
    for (const auto& node : nodes) {
        if (out.empty() || !(out.back() == node)) {
            out.push_back(node);
        }
    }
}

} // namespace

// The blanks of [[:space:]] in the C locale.
static bool IsWordSeparator(char c) {
    return IsSpace(c) || c == '\v' || c == '\f';
}

// Finds word where it is bounded by blanks or by the ends of the text. An empty word matches
// nothing.
bool ADCXPathEvaluator::HasWord(std::string_view text, std::string_view word) {
    if (word.empty() || word.size() > text.size()) {
        return false;
    }
    // A hit inside a longer word does not end the search. For "ab" in "abc ab" the hit at 0 is
    // followed by c, so the search resumes at 1 and succeeds at 4.
    for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        bool startOk = at == 0 || IsWordSeparator(text[at - 1]);
        std::size_t end = at + word.size();
        bool endOk = end == text.size() || IsWordSeparator(text[end]);
        if (startOk && endOk) {
            return true;
        }
    }
    return false;
}

// An attribute travels with its owning element, so that steps such as the parent axis work from
// it.
pugi::xpath_node ADCXPathEvaluator::ToPugi(const ADCXMLNode& node) {
    pugi::xml_node element(node.fNode);
    if (node.fAttribute) {
        return pugi::xpath_node(pugi::xml_attribute(node.fAttribute), element);
    }
    return pugi::xpath_node(element);
}

ADCXMLNode ADCXPathEvaluator::FromPugi(const std::shared_ptr<const pugi::xml_document>& document,
                                       const pugi::xpath_node& node) {
    // For an attribute node, node() is null and parent() is the owning element, which restores the
    // pair ToPugi took apart.
    if (node.attribute()) {
        return ADCXMLNode(document, node.parent().internal_object(), node.attribute().internal_object());
    }
    return ADCXMLNode(document, node.node().internal_object(), nullptr);
}

std::vector<ADCXMLNode> ADCXPathEvaluator::Evaluate(const ADCXMLNode& context, std::string_view xpath,
                                                    const ADCXPathVariables& variables, std::string* error) {
    std::vector<ADCXMLNode> result;
    // Starting from an empty string lets callers tell a failure from a query that simply selected
    // nothing.
    if (error) {
        error->clear();
    }
    if (context.IsNull()) {
        if (error) {
            *error = "no context node";
        }
        return result;
    }
    pugi::xpath_variable_set variableSet;
    for (const auto& [name, value] : variables) {
        // Variables are bound as strings. Their values are not parsed as XPath, so quotes in them
        // need no escaping.
        pugi::xpath_variable* variable =
            IsVariableName(name) ? variableSet.add(name.c_str(), pugi::xpath_type_string) : nullptr;
        if (!variable || !variable->set(value.c_str())) {
            if (error) {
                *error = "invalid XPath variable \"" + name + "\"";
            }
            return result;
        }
    }
    Compiler compiler(variableSet, error);
    std::vector<pugi::xpath_node> current;

    try {
        if (!UsesOwnFunctions(xpath)) {
            auto query = compiler.Compile(xpath);
            if (!query) {
                return result;
            }
            // An expression such as count(//a) yields a number, and asking it for a node set would
            // fail.
            if (query->return_type() != pugi::xpath_type_node_set) {
                compiler.Fail("the XPath does not select nodes");
                return result;
            }
            pugi::xpath_node_set nodes = query->evaluate_node_set(ToPugi(context));
            SortAndUnique(nodes, current);
        } else {
            std::string_view path = Trim(xpath);
            current.push_back(ToPugi(context));
            if (path.starts_with('/')) {
                // An absolute path starts at the document node whatever the context is. For an
                // attribute context, fNode is its owner, which leads to the same root.
                current.front() = pugi::xpath_node(pugi::xml_node(context.fNode).root());
                path.remove_prefix(1);
                if (path.empty()) {
                    return {FromPugi(context.fDocument, current.front())};
                }
            }
            auto parts = SplitTopLevel(path, '/');
            if (!parts) {
                compiler.Fail("unbalanced brackets, parentheses or quotes in XPath");
                return result;
            }
            RegexCache regexCache;
            // Each part works on the nodes the previous one left in current. After the leading
            // slash is removed, "//b" splits into an empty part and "b": first all descendants,
            // then their b children.
            for (std::string_view part : *parts) {
                // An empty part comes from "//".
                std::string stepText = Trim(part).empty() ? "descendant-or-self::node()" : std::string(part);
                auto step = compiler.CompileStep(stepText);
                if (!step) {
                    return result;
                }
                std::vector<pugi::xpath_node> collected;
                // Predicates are applied separately for each context node, because positions count
                // within the candidates of one context, not across the merged result.
                for (const auto& contextNode : current) {
                    pugi::xpath_node_set found = step->base->evaluate_node_set(contextNode);
                    std::vector<pugi::xpath_node> candidates;
                    SortAndUnique(found, candidates);
                    for (const auto& predicate : step->predicates) {
                        std::vector<pugi::xpath_node> kept;
                        for (std::size_t i = 0; i < candidates.size(); ++i) {
                            const auto& node = candidates[i];
                            bool keep = false;
                            switch (predicate.kind) {
                            case Predicate::kPlain:
                                if (predicate.expression->return_type() == pugi::xpath_type_number) {
                                    // A number selects by position among the candidates still
                                    // left. If an earlier predicate kept the second and fourth,
                                    // [2] now picks the original fourth, at index 1.
                                    keep = predicate.expression->evaluate_number(node) == double(i + 1);
                                } else {
                                    keep = predicate.expression->evaluate_boolean(node);
                                }
                                break;
                            case Predicate::kMatches: {
                                std::string text = predicate.expression->evaluate_string(node);
                                // The pattern is itself an expression evaluated on the node, so it
                                // may differ from node to node; the cache recompiles only when it
                                // changes.
                                std::string pattern = predicate.argument->evaluate_string(node);
                                const regex_t* regex = regexCache.Get(pattern);
                                if (!regex) {
                                    compiler.Fail("invalid regular expression \"" + pattern + "\"");
                                    // A bad pattern ends the whole query, and nodes that matched
                                    // before it are not returned.
                                    return result;
                                }
                                // The match may lie anywhere in the text; a pattern needs ^ and $
                                // to cover all of it.
                                keep = regexec(regex, text.c_str(), 0, nullptr, 0) == 0;
                                break;
                            }
                            case Predicate::kHasWord:
                                keep = HasWord(predicate.expression->evaluate_string(node),
                                               predicate.argument->evaluate_string(node));
                                break;
                            }
                            if (keep) {
                                kept.push_back(node);
                            }
                        }
                        // The next predicate sees only the survivors, so its positions start again
                        // from 1.
                        candidates = std::move(kept);
                    }
                    collected.insert(collected.end(), candidates.begin(), candidates.end());
                }
                pugi::xpath_node_set merged(collected.data(), collected.data() + collected.size());
                // Different context nodes can reach the same node, for instance through
                // overlapping descendants, so the combined list is sorted and made unique again.
                SortAndUnique(merged, current);
                // Nothing can follow from an empty set. Later steps are then not compiled, so a
                // mistake in them goes unreported.
                if (current.empty()) {
                    break;
                }
            }
        }
    } catch (const std::exception& e) {
        compiler.Fail(std::string("XPath evaluation failed: ") + e.what());
        return result;
    }
    result.reserve(current.size());
    for (const auto& node : current) {
        // The results carry the context's document pointer, as they refer to nodes in that same
        // tree.
        result.push_back(FromPugi(context.fDocument, node));
    }
    return result;
}
