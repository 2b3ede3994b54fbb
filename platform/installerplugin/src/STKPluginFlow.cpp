// A setup flow driven without a window.

#include <installerplugin/STKPluginFlow.h>

#include <foundation/NSAutoreleasePool.h>

namespace {

using qv::cf::UTF8;

const char* YesNo(bool b) {
    return b ? "YES" : "NO";
}

} // namespace

STKPluginFlow::STKPluginFlow(CFMutableDictionaryRef model, const std::string& pluginsFolder)
    : model_(model), folder_(pluginsFolder) {
    CFRetain(model_);
}

STKPluginFlow::~STKPluginFlow() {
    for (Step& s : steps_) {
        if (s.plugin != nullptr) {
            s.plugin->release();
        }
    }
    CFRelease(model_);
}

void STKPluginFlow::log(const std::string& call, const std::string& answer) {
    std::string name = index_ >= 0 && index_ < static_cast<long>(steps_.size()) ? steps_[index_].name : "";
    calls_.push_back(name + " " + call + " -> " + answer);
}

std::vector<std::string> STKPluginFlow::steps() const {
    std::vector<std::string> names;
    for (const Step& s : steps_) {
        names.push_back(s.name);
    }
    return names;
}

bool STKPluginFlow::start(const std::vector<std::string>& bundleFileNames) {
    for (const std::string& n : bundleFileNames) {
        Step s;
        s.name = n;
        steps_.push_back(s);
    }
    show(0, 1);
    return current() != nullptr;
}

STKBasePlugin* STKPluginFlow::current() const {
    return index_ >= 0 && index_ < static_cast<long>(steps_.size()) && !finished_ ? steps_[index_].plugin
                                                                                  : nullptr;
}

std::string STKPluginFlow::currentName() const {
    return current() ? steps_[index_].name : "";
}

STKBasePlugin* STKPluginFlow::pluginAt(size_t index) {
    Step& step = steps_[index];
    if (step.plugin != nullptr || step.refused) {
        return step.plugin;
    }
    step.refused = true;
    NSAutoreleasePool pool;
    std::string path = folder_ + "/" + step.name;
    CFStringRef p = CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, p, kCFURLPOSIXPathStyle, true);
    CFRelease(p);
    CFBundleRef bundle = url ? CFBundleCreate(nullptr, url) : nullptr;
    if (url != nullptr) {
        CFRelease(url);
    }
    if (bundle == nullptr || !CFBundleLoadExecutable(bundle)) {
        return nullptr;
    }
    const void* name = CFDictionaryGetValue(CFBundleGetInfoDictionary(bundle), CFSTR("NSPrincipalClass"));
    const NSClass* cls = name && CFGetTypeID(name) == CFStringGetTypeID()
                             ? NSClassFromString(static_cast<CFStringRef>(name))
                             : nullptr;
    if (cls == nullptr || !cls->isSubclassOfClass(&STKBasePlugin::classObject())) {
        return nullptr;
    }
    long saved = index_;
    index_ = static_cast<long>(index);
    bool can = STKBasePlugin::canLoadPlugin(model_);
    log("canLoadPlugin:", YesNo(can));
    STKBasePlugin* plugin = nullptr;
    if (can) {
        auto* made = NSObjectCast<STKBasePlugin>(NSId(cls->alloc()));
        STKBasePlugin::setCurrentHost(this);
        plugin = made ? made->initWithModel(model_) : nullptr;
        STKBasePlugin::setCurrentHost(nullptr);
        log("initWithModel:", plugin ? (plugin->isPluginValid() ? "plug-in" : "plug-in, not valid") : "nil");
        if (plugin != nullptr && !plugin->isPluginValid()) {
            plugin->release();
            plugin = nullptr;
        }
    }
    index_ = saved;
    if (plugin != nullptr) {
        step.plugin = plugin;
        step.refused = false;
    }
    return plugin;
}

void STKPluginFlow::show(long index, int direction) {
    for (; index >= 0 && index < static_cast<long>(steps_.size()); index += direction) {
        if (!steps_[index].needToLoad) {
            continue;
        }
        STKBasePlugin* plugin = pluginAt(static_cast<size_t>(index));
        if (plugin == nullptr) {
            continue;
        }
        index_ = index;
        bool has = plugin->hasPluginView();
        log("hasPluginView", YesNo(has));
        if (!has) {
            continue;
        }
        plugin->didEnterPluginView();
        log("didEnterPluginView", "-");
        // Its sub-plug-ins come after it, once.
        if (steps_[index].subPlugins.empty()) {
            CFArrayRef entries = plugin->getSubPlugins();
            CFIndex n = entries ? CFArrayGetCount(entries) : 0;
            log("getSubPlugins", std::to_string(n) + " entries");
            std::vector<Step> added;
            for (CFIndex i = 0; i < n; ++i) {
                auto e = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(entries, i));
                if (e == nullptr || CFGetTypeID(e) != CFDictionaryGetTypeID()) {
                    continue;
                }
                Step s;
                s.name = UTF8(static_cast<CFStringRef>(CFDictionaryGetValue(e, kSTKSetupStepPluginName)));
                s.needToLoad = CFDictionaryGetValue(e, kSTKSetupStepNeedToLoad) != kCFBooleanFalse;
                if (!s.name.empty()) {
                    steps_[index].subPlugins.push_back(s.name);
                    added.push_back(s);
                }
            }
            steps_.insert(steps_.begin() + index + 1, added.begin(), added.end());
        }
        return;
    }
    // Ran out: past the last plug-in the flow is done; before the first no plug-in is current (a move
    // backwards then enters the plug-in it left again).
    finished_ = direction > 0;
    if (!finished_) {
        index_ = -1;
    }
}

SInt32 STKPluginFlow::press(int button) {
    STKBasePlugin* plugin = current();
    if (plugin == nullptr || button < 1 || button > 4 || button == 3 || plugin->isButtonHidden(button) ||
        !plugin->isButtonEnabled(button)) {
        return kPluginResultStay;
    }
    acting_ = true;
    SInt32 result = button == 1   ? plugin->performButton1Action()
                    : button == 2 ? plugin->performButton2Action()
                                  : plugin->performButton4Action();
    acting_ = false;
    log("performButton" + std::to_string(button) + "Action", std::to_string(result));
    if (pendingMove_ == 0 && result == kPluginResultContinue && button != 4) {
        pendingMove_ = button == 1 ? 1 : -1;
    }
    applyPendingMove();
    return result;
}

void STKPluginFlow::applyPendingMove() {
    int move = pendingMove_;
    pendingMove_ = 0;
    if (move == 1) {
        show(index_ + 1, 1);
    } else if (move == -1) {
        // Nothing with a page before it: the plug-in that was left is entered again.
        long from = index_;
        show(index_ - 1, -1);
        if (index_ == -1 && from >= 0) {
            show(from, 1);
        }
    } else if (move == 2) {
        for (size_t i = 0; i < steps_.size(); ++i) {
            if (steps_[i].name == pendingName_) {
                show(static_cast<long>(i), 1);
                return;
            }
        }
    }
}

CFDictionaryRef STKPluginFlow::showQuitSheet() {
    STKBasePlugin* plugin = current();
    if (plugin == nullptr) {
        return nullptr;
    }
    plugin->willShowQuitSheet();
    log("willShowQuitSheet", "-");
    CFDictionaryRef texts = plugin->stringsForQuitSheet();
    log("stringsForQuitSheet",
        texts ? UTF8(static_cast<CFStringRef>(CFDictionaryGetValue(texts, kSTKQuitSheetTitle))) : "nil");
    return texts;
}

void STKPluginFlow::endQuitSheet(bool cancelled) {
    if (STKBasePlugin* plugin = current()) {
        plugin->didExitQuitSheet(cancelled ? 1 : 0);
        log("didExitQuitSheet:", cancelled ? "1" : "0");
        if (!cancelled) {
            finished_ = true;
        }
    }
}

void STKPluginFlow::pluginPageDidChange(STKBasePlugin*) {}

void STKPluginFlow::pluginGotoNext(STKBasePlugin*) {
    pendingMove_ = 1;
    if (!acting_) {
        applyPendingMove();
    }
}

void STKPluginFlow::pluginGotoPrevious(STKBasePlugin*) {
    pendingMove_ = -1;
    if (!acting_) {
        applyPendingMove();
    }
}

void STKPluginFlow::pluginLoadNamed(STKBasePlugin*, CFStringRef bundleFileName) {
    pendingMove_ = 2;
    pendingName_ = UTF8(bundleFileName);
    if (!acting_) {
        applyPendingMove();
    }
}
