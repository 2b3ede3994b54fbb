// Prints the merged information trees of models, as the tests compare them with what the fixture
// database's script expects:
//     dmmodelinfo_driver [--register TABLE=FOLDER]... (TABLE MODEL)...
// TABLE "private" is the framework's private table. Dictionary entries of property lists are printed in
// key order, XML children in document order; a tree that cannot be found prints "(none)". The model
// infos stay alive until the end, so files are read once, as in a running client.

#include <devicemodel/ADMModelInfoImp.h>
#include <devicemodel/ADMModelInfoManager.h>
#include <devicemodel/ADMPlistInfoElement.h>
#include <devicemodel/ADMXMLElementImp.h>
#include <devicemodel/DMConstants.h>

#include <foundation/NSAutoreleasePool.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using qv::cf::UTF8;

CFStringRef String(const std::string& s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8)));
}

std::string Scalar(id v) {
    if (v == nullptr) {
        return "";
    }
    if (CFGetTypeID(v) == CFBooleanGetTypeID()) {
        return CFBooleanGetValue(static_cast<CFBooleanRef>(v)) ? "true" : "false";
    }
    if (CFGetTypeID(v) == CFNumberGetTypeID()) {
        long long n = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberLongLongType, &n);
        return std::to_string(n);
    }
    if (CFGetTypeID(v) == CFStringGetTypeID()) {
        return "\"" + UTF8(static_cast<CFStringRef>(v)) + "\"";
    }
    CFStringRef d = CFCopyDescription(v);
    std::string out = UTF8(d);
    CFRelease(d);
    return out;
}

void PrintPlist(ADMPlistInfoElement* node, int depth) {
    std::string line(static_cast<size_t>(2 * depth), ' ');
    line += node->name() ? UTF8(node->name()) : "-";
    if (!node->isDictionary() && !node->isArray()) {
        std::printf("%s = %s\n", line.c_str(), Scalar(node->value()).c_str());
        return;
    }
    std::printf("%s\n", line.c_str());
    std::vector<ADMPlistInfoElement*> children;
    CFArrayRef all = node->allInfos();
    for (CFIndex i = 0; all != nullptr && i < CFArrayGetCount(all); ++i) {
        children.push_back(NSObjectCast<ADMPlistInfoElement>(CFArrayGetValueAtIndex(all, i)));
    }
    if (node->isDictionary()) {
        std::sort(children.begin(), children.end(), [](ADMPlistInfoElement* a, ADMPlistInfoElement* b) {
            return UTF8(a->name()) < UTF8(b->name());
        });
    }
    for (ADMPlistInfoElement* child : children) {
        PrintPlist(child, depth + 1);
    }
}

void PrintXML(ADMXMLElementImp* node, int depth) {
    std::string line(static_cast<size_t>(2 * depth), ' ');
    line += UTF8(node->name());
    CFDictionaryRef attributes = node->attributes();
    if (attributes != nullptr && CFDictionaryGetCount(attributes) > 0) {
        CFIndex n = CFDictionaryGetCount(attributes);
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(attributes, keys.data(), values.data());
        std::vector<std::pair<std::string, std::string>> pairs;
        for (CFIndex i = 0; i < n; ++i) {
            pairs.emplace_back(UTF8(static_cast<CFStringRef>(keys[i])),
                               UTF8(static_cast<CFStringRef>(values[i])));
        }
        std::sort(pairs.begin(), pairs.end());
        line += " [";
        for (size_t i = 0; i < pairs.size(); ++i) {
            line += (i ? " " : "") + pairs[i].first + "=\"" + pairs[i].second + "\"";
        }
        line += "]";
    }
    if (node->isLeaf() && node->stringValue() != nullptr) {
        line += " = \"" + UTF8(node->stringValue()) + "\"";
    }
    std::printf("%s\n", line.c_str());
    CFArrayRef all = node->allInfos();
    for (CFIndex i = 0; all != nullptr && i < CFArrayGetCount(all); ++i) {
        PrintXML(NSObjectCast<ADMXMLElementImp>(CFArrayGetValueAtIndex(all, i)), depth + 1);
    }
}

} // namespace

int main(int argc, char** argv) {
    NSAutoreleasePool pool;
    ADMPrivateModelInfoManager* manager = ADMPrivateModelInfoManager::sharedManager();
    CFMutableArrayRef keep = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    int i = 1;
    for (; i + 1 < argc && std::string(argv[i]) == "--register"; i += 2) {
        std::string spec = argv[i + 1];
        size_t eq = spec.find('=');
        if (eq == std::string::npos ||
            !manager->registerTable(String(spec.substr(0, eq)), String(spec.substr(eq + 1)))) {
            std::fprintf(stderr, "dmmodelinfo_driver: cannot register %s\n", spec.c_str());
            return 2;
        }
    }
    if ((argc - i) % 2 != 0) {
        std::fprintf(stderr, "usage: dmmodelinfo_driver [--register TABLE=FOLDER]... (TABLE MODEL)...\n");
        return 2;
    }
    for (; i + 1 < argc; i += 2) {
        NSAutoreleasePool each;
        std::string table = argv[i], model = argv[i + 1];
        std::printf("== %s %s\n", table.c_str(), model.c_str());
        ADMModelInfoImp* info = manager->modelInfoWithModelName(String(model));
        CFArrayAppendValue(keep, NSId(info));
        ADMInfo* root = info->infoFromTable(table == "private" ? kDMFTableName : String(table));
        if (auto* plist = dynamic_cast<ADMPlistInfoElement*>(root)) {
            PrintPlist(plist, 0);
        } else if (auto* xml = dynamic_cast<ADMXMLElementImp*>(root)) {
            PrintXML(xml, 0);
        } else {
            std::printf("(none)\n");
        }
    }
    std::fflush(stdout);
    CFRelease(keep);
    return 0;
}
