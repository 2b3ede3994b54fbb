/*
 * Loads the XML product descriptions of a folder and looks products up in them by name. Loading
 * keeps the parsed documents in file name order, and both queries walk them in that order under
 * fMutex, leaving the selection to ADCXPathEvaluator. Only an unreadable folder makes loading
 * fail; a file that cannot be used is passed over.
 */
#include "drivercore/ADCXMLManager.h"

#include "ADCXPathEvaluator.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// Product descriptions are a few hundred kilobytes; anything far larger is not one.
constexpr std::uintmax_t kMaximumDescriptionSize = 32u << 20;

} // namespace

ADCXMLManager::~ADCXMLManager() = default;

std::shared_ptr<ADCXMLManager> ADCXMLManager::ManagerWithContentsOfURL(const std::string& folder,
                                                                       std::string_view platform,
                                                                       std::string* error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::path> files;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        if (error) {
            *error = "cannot read the product description folder \"" + folder + "\": " + ec.message();
        }
        return nullptr;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            break;
        }
        const fs::path& path = it->path();
        if (path.extension() == ".xml" && it->is_regular_file(ec)) {
            files.push_back(path);
        }
    }
    // Directory order is unspecified. Sorting makes it predictable which file wins when two
    // describe the same product, because the lookup returns the first match.
    std::sort(files.begin(), files.end());

    std::shared_ptr<ADCXMLManager> manager(new ADCXMLManager());
    manager->fPlatform = std::string(platform);
    for (const fs::path& path : files) {
        std::uintmax_t size = fs::file_size(path, ec);
        // Checked before reading, so an oversized file is not pulled into memory. A file of
        // exactly 32 MiB is still accepted.
        if (ec || size > kMaximumDescriptionSize) {
            continue;
        }
        std::ifstream stream(path, std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
        // Catches a file that could not be opened; reaching the end is the normal outcome.
        if (!stream.good() && !stream.eof()) {
            continue;
        }
        auto document = std::make_shared<pugi::xml_document>();
        // load_buffer parses its own copy, so content may go away while the document lives on.
        pugi::xml_parse_result parsed = document->load_buffer(content.data(), content.size());
        if (!parsed) {
            continue;
        }
        // Documents are shared because the nodes handed out are built with this pointer and refer
        // into the tree.
        manager->fDocuments.push_back(std::move(document));
    }
    return manager;
}

std::optional<ADCXMLElement> ADCXMLManager::InfoForProductName(std::string_view productName,
                                                               std::string* error) const {
    std::lock_guard lock(fMutex);
    for (const auto& document : fDocuments) {
        ADCXMLNode root(document, document->internal_object(), nullptr);
        // Accepts a printer element as the root or directly below it. The name is passed as a
        // variable, so quotes in it cannot break the expression.
        auto found =
            ADCXPathEvaluator::Evaluate(root, "/printer[@name=$product] | /*/printer[@name=$product]",
                                        {{"product", std::string(productName)}}, error);
        if (!found.empty()) {
            return ADCXMLElement::FromNode(found.front());
        }
    }
    if (error) {
        *error = "no product description for \"" + std::string(productName) + "\"";
    }
    return std::nullopt;
}

// Names come in file order, then document order. A name described twice is listed twice.
std::vector<std::string> ADCXMLManager::ProductNames() const {
    std::lock_guard lock(fMutex);
    std::vector<std::string> names;
    for (const auto& document : fDocuments) {
        ADCXMLNode root(document, document->internal_object(), nullptr);
        for (const ADCXMLNode& name :
             ADCXPathEvaluator::Evaluate(root, "/printer/@name | /*/printer/@name", {}, nullptr)) {
            names.push_back(name.StringValue());
        }
    }
    return names;
}
