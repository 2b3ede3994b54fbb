// Configuration infos and their XML database.

#include <ovkcommon/OVKInfo.h>

#include "OVKSupport.h"

#include <pugixml.hpp>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

// Keeps a printer's configuration as a tree of named infos and loads such a tree from an XML
// database. configForDataBasePath() reads the file, finds the device entry for a model and
// connection type, follows the configuration's chain of bases and lays their infos over one
// another, with MakeInfo() building each subtree. Failures give null, with a code and a
// description in the caller's dictionary.
const CFStringRef kOVKConfigErrorCodeKey = CFSTR("OVKConfigErrorCode");
const CFStringRef kOVKConfigErrorDescriptionKey = CFSTR("OVKConfigErrorDescription");

const NSClass& OVKInfo::classObject() {
    static const NSClass c = NSClass::make<OVKInfo, NSObject>("OVKInfo");
    return c;
}
QV_REGISTER_CLASS(OVKInfo);

OVKInfo::OVKInfo()
    : properties_(NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
          nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks))) {}

OVKInfo::~OVKInfo() = default;

OVKInfo* OVKInfo::initWithName(CFStringRef name, CFStringRef value) {
    // A null name becomes an empty one, because infoNamed() and replaceOrAddInfo() pass names to
    // CFEqual(), which does not take null. A null value stays null, so "no value" can be told from
    // an empty value.
    name_ = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, name ? name : CFSTR("")));
    if (value != nullptr) {
        value_ = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, value));
    }
    return this;
}

CFNumberRef OVKInfo::numberValue() const {
    std::string text = qv::cf::UTF8(value_.get());
    size_t begin = text.find_first_not_of(" \t\r\n");
    size_t end = text.find_last_not_of(" \t\r\n");
    if (begin == std::string::npos) {
        return nullptr;
    }
    text = text.substr(begin, end - begin + 1);
    errno = 0;
    char* stop = nullptr;
    double d = std::strtod(text.c_str(), &stop);
    // The whole trimmed text must be a finite decimal number: " 12.5 " gives 12.5, but "12mm",
    // "1e400" and "inf" give null. The search for x and p rejects hexadecimal, as strtod() would
    // read "0x10" as 16.
    if (stop == text.c_str() || *stop != '\0' || errno == ERANGE || !std::isfinite(d) ||
        text.find_first_of("xXpP") != std::string::npos) {
        return nullptr;
    }
    return static_cast<CFNumberRef>(CFAutorelease(CFNumberCreate(nullptr, kCFNumberDoubleType, &d)));
}

OVKInfo* OVKInfo::infoNamed(CFStringRef name) const {
    if (name == nullptr) {
        return nullptr;
    }
    // Searches the direct children, not the whole tree, and returns the first match. The caller
    // gets a borrowed pointer.
    for (const auto& child : children_) {
        if (CFEqual(child->name(), name)) {
            return child.get();
        }
    }
    return nullptr;
}

CFArrayRef OVKInfo::allInfos() const {
    CFMutableArrayRef out =
        CFArrayCreateMutable(nullptr, static_cast<CFIndex>(children_.size()), &kCFTypeArrayCallBacks);
    for (const auto& child : children_) {
        CFArrayAppendValue(out, NSId(child.get()));
    }
    return static_cast<CFArrayRef>(CFAutorelease(out));
}

void OVKInfo::setProperty(CFStringRef key, CFStringRef value) {
    if (key != nullptr) {
        // A null value is stored as an empty string, since the dictionary's callbacks retain
        // values and cannot take null.
        CFDictionarySetValue(properties_, key, value ? value : CFSTR(""));
    }
}

void OVKInfo::addInfo(OVKInfo* info) {
    if (info != nullptr) {
        // Keeps a reference of its own, which is why MakeInfo() and configForDataBasePath()
        // release theirs right after adding. Duplicate names are not checked for here.
        children_.emplace_back(info);
    }
}

void OVKInfo::replaceOrAddInfo(OVKInfo* info) {
    for (auto& child : children_) {
        if (CFEqual(child->name(), info->name())) {
            // The new info takes the old one's position and replaces it whole, children included;
            // nothing is merged.
            child = info;
            return;
        }
    }
    addInfo(info);
}

CFStringRef OVKInfo::copyDescription() const {
    return CFStringCreateWithFormat(nullptr, nullptr, CFSTR("<OVKInfo %@ (%ld children)>"), name_.get(),
                                    static_cast<long>(children_.size()));
}

const NSClass& OVKXMLConfigInfoProvider::classObject() {
    static const NSClass c = NSClass::make<OVKXMLConfigInfoProvider, NSObject>("OVKXMLConfigInfoProvider");
    return c;
}
QV_REGISTER_CLASS(OVKXMLConfigInfoProvider);

namespace {

// A database larger than this, or nested deeper, is not one of ours.
constexpr size_t kMaxFileSize = 4 * 1024 * 1024;
// Bounds the recursion of MakeInfo(). Top-level infos have depth 1, so 32 levels are accepted and
// the 33rd fails.
constexpr int kMaxDepth = 32;
constexpr int kMaxBaseChain = 8;

void SetError(CFMutableDictionaryRef error, int code, const std::string& text) {
    if (error == nullptr) {
        return;
    }
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberIntType, &code);
    CFDictionarySetValue(error, kOVKConfigErrorCodeKey, n);
    // The dictionary has retained the number, so our own reference is given up.
    CFRelease(n);
    CFDictionarySetValue(error, kOVKConfigErrorDescriptionKey, ovk::String(text));
}

// The info of an <info> element and its children; null when nested too deep.
OVKInfo* MakeInfo(const pugi::xml_node& node, int depth) {
    if (depth > kMaxDepth) {
        return nullptr;
    }
    pugi::xml_attribute valueAttribute = node.attribute("value");
    CFStringRef value = nullptr;
    // The attribute wins over text, and an empty attribute gives an empty value, not null. Text
    // counts just as the first child; pugixml drops whitespace between elements by default, so
    // indentation is not taken for a value.
    if (valueAttribute) {
        value = ovk::String(valueAttribute.value());
    } else if (node.first_child().type() == pugi::node_pcdata ||
               node.first_child().type() == pugi::node_cdata) {
        value = ovk::String(node.first_child().value());
    }
    OVKInfo* info = OVKInfo::alloc()->initWithName(ovk::String(node.attribute("name").value()), value);
    for (pugi::xml_node child : node.children()) {
        if (std::string(child.name()) == "property" && child.attribute("key")) {
            info->setProperty(ovk::String(child.attribute("key").value()),
                              ovk::String(child.attribute("value").value()));
        } else if (std::string(child.name()) == "info") {
            OVKInfo* sub = MakeInfo(child, depth + 1);
            if (sub == nullptr) {
                // Releasing the parent also lets go of the children added so far. On success the
                // caller owns the result and must release it.
                info->release();
                return nullptr;
            }
            info->addInfo(sub);
            sub->release();
        }
    }
    return info;
}

} // namespace

OVKInfo* OVKXMLConfigInfoProvider::configForDataBasePath(CFStringRef path, CFStringRef deviceModel,
                                                         int connectionType, CFMutableDictionaryRef error) {
    std::string file = qv::cf::UTF8CString(path).value_or("");
    std::ifstream in(file, std::ios::binary);
    std::string bytes;
    if (in) {
        in.seekg(0, std::ios::end);
        std::streamoff size = in.tellg();
        in.seekg(0);
        // A file that is too large leaves bytes empty and so ends in the same "cannot be read"
        // error as a missing one.
        if (size >= 0 && static_cast<size_t>(size) <= kMaxFileSize) {
            bytes.resize(static_cast<size_t>(size));
            in.read(bytes.data(), size);
        }
    }
    // The nodes held in configurations and chain are handles into this document, so it must
    // outlive them.
    pugi::xml_document doc;
    pugi::xml_node root;
    if (!bytes.empty() &&
        doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf8)) {
        root = doc.child("configurationDatabase");
    }
    if (!root) {
        SetError(error, kOVKConfigErrorUnreadable, "The configuration database " + file + " cannot be read.");
        return nullptr;
    }
    std::string model = qv::cf::UTF8(deviceModel);
    std::string configId;
    bool found = false;
    for (pugi::xml_node device : root.children("device")) {
        // The first entry that matches both exactly is taken. A missing connectionType reads as
        // -1.
        if (deviceModel != nullptr && model == device.attribute("model").value() &&
            device.attribute("connectionType").as_int(-1) == connectionType) {
            configId = device.attribute("configuration").value();
            found = true;
            break;
        }
    }
    if (!found) {
        SetError(error, kOVKConfigErrorNoDevice,
                 "The configuration database has no entry for \"" + model + "\" on connection type " +
                     std::to_string(connectionType) + ".");
        return nullptr;
    }
    std::map<std::string, pugi::xml_node> configurations;
    for (pugi::xml_node c : root.children("configuration")) {
        // emplace() keeps the first of several configurations with the same id.
        configurations.emplace(c.attribute("id").value(), c);
    }
    // The chain of bases, the configuration's own last.
    std::vector<pugi::xml_node> chain;
    std::set<std::string> seen;
    for (std::string id = configId; !id.empty();) {
        auto it = configurations.find(id);
        // Fails on an unknown id, on one already visited (A based on B based on A), and on a ninth
        // link, since a chain holds at most 8. An empty id ends the walk normally.
        if (it == configurations.end() || !seen.insert(id).second || chain.size() >= kMaxBaseChain) {
            SetError(error, kOVKConfigErrorBadEntry,
                     "The configuration \"" + id + "\" is missing or its bases loop.");
            return nullptr;
        }
        // Inserting at the front puts the deepest base first: for C based on B based on A the
        // chain is A, B, C.
        chain.insert(chain.begin(), it->second);
        id = it->second.attribute("base").value();
    }
    OVKInfo* config = OVKInfo::alloc()->initWithName(ovk::String(configId), nullptr);
    // Autoreleased at once, so the error return below needs no cleanup.
    NSAutorelease(config);
    for (const pugi::xml_node& c : chain) {
        for (pugi::xml_node node : c.children("info")) {
            OVKInfo* info = MakeInfo(node, 1);
            if (info == nullptr) {
                SetError(error, kOVKConfigErrorUnreadable,
                         "The configuration \"" + configId + "\" is nested too deep.");
                return nullptr;
            }
            // Later links override earlier ones by name. If a base has an info "Trays" with three
            // children and the configuration has one with a single child, just that child remains.
            config->replaceOrAddInfo(info);
            info->release();
        }
    }
    return config;
}
