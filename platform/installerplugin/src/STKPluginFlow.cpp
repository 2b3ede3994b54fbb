// A setup flow driven without a window.

#include <installerplugin/STKPluginFlow.h>

#include <foundation/NSAutoreleasePool.h>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace {

using qv::cf::UTF8;

const char* YesNo(bool b) {
    return b ? "YES" : "NO";
}

// stat follows symbolic links, so a link to a folder counts. A path that cannot be examined does
// not.
bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A bundle file name of a plug-in folder: no path, nothing hidden, no NUL.
bool IsPlainBundleName(const std::string& name) {
    return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// A CFString carries its length and can hold a NUL inside, which could cut a name short once it is
// used as a C string. Null has none.
bool HasNUL(CFStringRef s) {
    for (CFIndex i = 0; s != nullptr && i < CFStringGetLength(s); ++i) {
        if (CFStringGetCharacterAtIndex(s, i) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

// The model must not be null, as it is retained at once. The flow, its plug-ins and the caller
// share this one dictionary.
STKPluginFlow::STKPluginFlow(CFMutableDictionaryRef model, const std::vector<std::string>& pluginFolders,
                             STKHostApplication application)
    : model_(model), folders_(pluginFolders), application_(application) {
    CFRetain(model_);
}

STKPluginFlow::~STKPluginFlow() {
    // The plug-ins go first, while the model and the log file still exist.
    for (Step& s : steps_) {
        if (s.plugin != nullptr) {
            s.plugin->release();
        }
    }
    CFRelease(model_);
    if (log_ != nullptr) {
        std::fclose(log_);
    }
}

bool STKPluginFlow::setLogFile(const std::string& path) {
    // The new file is opened before the old one is closed, so a failure leaves the current log in
    // use. Existing content is kept, as the mode appends.
    FILE* f = std::fopen(path.c_str(), "ae");
    if (f == nullptr) {
        return false;
    }
    if (log_ != nullptr) {
        std::fclose(log_);
    }
    log_ = f;
    return true;
}

void STKPluginFlow::writeLog(const char* line) {
    FILE* out = log_ ? log_ : stderr;
    std::fputs(line, out);
    // Flushed at each write, so the last lines are there even if a plug-in brings the process
    // down.
    std::fflush(out);
}

void STKPluginFlow::hostLog(const std::string& line) {
    writeLog(("setuphost: " + line + "\n").c_str());
}

// The entry is filed under the step at index_. Methods that work on another step therefore set
// index_ for a while and put it back.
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

// Nothing is loaded while the steps are listed; show() does that when it reaches them. The result
// is false when the flow ran to its end without stopping at a plug-in.
bool STKPluginFlow::start(const std::vector<std::string>& bundles) {
    for (const std::string& b : bundles) {
        Step s;
        // Steps are inserted and erased later, which shifts positions, so ownership is recorded by
        // this id.
        s.id = nextId_++;
        if (b.find('/') != std::string::npos) {
            // Given by path on the host's command line.
            char real[PATH_MAX];
            // The resolved path supplies the bundle's name: "/x/A.bundle" gives "A.bundle". If it
            // cannot be resolved, the path is used as given.
            s.path = realpath(b.c_str(), real) ? real : b;
            s.name = s.path.substr(s.path.rfind('/') + 1);
        } else {
            s.name = b;
        }
        steps_.push_back(s);
    }
    show(0, 1);
    return current() != nullptr;
}

// Null before the first step, past the last one and once the flow is finished.
STKBasePlugin* STKPluginFlow::current() const {
    return index_ >= 0 && index_ < static_cast<long>(steps_.size()) && !finished_ ? steps_[index_].plugin
                                                                                  : nullptr;
}

std::string STKPluginFlow::currentName() const {
    return current() ? steps_[index_].name : "";
}

// The folders are searched in their given order and the first match wins. An empty answer means
// the step is left out.
std::string STKPluginFlow::find(const std::string& name) {
    if (!IsPlainBundleName(name)) {
        hostLog("the step \"" + name + "\" names a path, not a plug-in of the host's folders; left out");
        return "";
    }
    for (const std::string& folder : folders_) {
        std::string path = folder + "/" + name;
        if (IsFolder(path)) {
            return path;
        }
    }
    hostLog("no plug-in \"" + name + "\" in the host's plug-in folders; left out");
    return "";
}

// Makes the plug-in the first time its step is reached and returns the same one afterwards. The
// step keeps the reference.
STKBasePlugin* STKPluginFlow::pluginAt(size_t index) {
    Step& step = steps_[index];
    if (step.plugin != nullptr || step.refused) {
        return step.plugin;
    }
    // Set before the attempt, so that each early return below leaves the step refused and it is
    // not tried again. Success clears it at the end.
    step.refused = true;
    if (step.path.empty()) {
        step.path = find(step.name);
        if (step.path.empty()) {
            return nullptr;
        }
    }
    NSAutoreleasePool pool;
    CFStringRef p =
        CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(step.path.data()),
                                static_cast<CFIndex>(step.path.size()), kCFStringEncodingUTF8, false);
    CFURLRef url = p ? CFURLCreateWithFileSystemPath(nullptr, p, kCFURLPOSIXPathStyle, true) : nullptr;
    if (p != nullptr) {
        CFRelease(p);
    }
    CFBundleRef bundle = url ? CFBundleCreate(nullptr, url) : nullptr;
    if (url != nullptr) {
        CFRelease(url);
    }
    CFErrorRef error = nullptr;
    if (bundle == nullptr || !CFBundleLoadExecutableAndReturnError(bundle, &error)) {
        CFStringRef why = error ? CFErrorCopyDescription(error) : nullptr;
        hostLog("the plug-in " + step.path + " cannot be loaded" + (why ? ": " + UTF8(why) : std::string()));
        if (why != nullptr) {
            CFRelease(why);
        }
        if (error != nullptr) {
            CFRelease(error);
        }
        return nullptr;
    }
    const void* name = CFDictionaryGetValue(CFBundleGetInfoDictionary(bundle), CFSTR("NSPrincipalClass"));
    const NSClass* cls = name && CFGetTypeID(name) == CFStringGetTypeID()
                             ? NSClassFromString(static_cast<CFStringRef>(name))
                             : nullptr;
    // Checked before an object is made, because everything later calls the methods of
    // STKBasePlugin on it.
    if (cls == nullptr || !cls->isSubclassOfClass(&STKBasePlugin::classObject())) {
        hostLog("the plug-in " + step.path + " has no principal class of a setup plug-in");
        return nullptr;
    }
    // While the plug-in is being asked and made, index_ names its step: the log entries and
    // pluginHasPrevious rely on it.
    long saved = index_;
    index_ = static_cast<long>(index);
    // The class methods: with the model (the base's YES unless the class lists its own), then the form
    // without an argument when the class lists it.
    bool can = QVPerformClassSelector(cls, QV_SEL("canLoadPlugin:"), model_) == kCFBooleanTrue;
    log("canLoadPlugin:", YesNo(can));
    if (can && QVClassRespondsToSelector(cls, QV_SEL("canLoadPlugin"))) {
        can = QVPerformClassSelector(cls, QV_SEL("canLoadPlugin")) == kCFBooleanTrue;
        log("canLoadPlugin", YesNo(can));
    }
    STKBasePlugin* plugin = nullptr;
    if (can) {
        auto* made = NSObjectCast<STKBasePlugin>(NSId(cls->alloc()));
        // The host is set only around the initializer, so a plug-in can reach the flow while it is
        // being made.
        STKBasePlugin::setCurrentHost(this);
        plugin = made ? made->initWithModel(model_) : nullptr;
        STKBasePlugin::setCurrentHost(nullptr);
        log("initWithModel:", plugin ? (plugin->isPluginValid() ? "plug-in" : "plug-in, not valid") : "nil");
        // An invalid plug-in is treated like nil: released here, and its step stays refused.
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

// Walks from index in the given direction until a page is entered, a plug-in without a page keeps
// the flow, or the steps run out. Steps that need no loading or whose plug-in cannot be made are
// passed over.
void STKPluginFlow::show(long index, int direction) {
    waiting_ = false;
    for (; index >= 0 && index < static_cast<long>(steps_.size()) && !finished_; index += direction) {
        if (!steps_[index].needToLoad) {
            continue;
        }
        STKBasePlugin* plugin = pluginAt(static_cast<size_t>(index));
        if (plugin == nullptr) {
            continue;
        }
        index_ = index;
        bool page = steps_[index].hasUI;
        // A step listed as having no UI is not asked; otherwise the plug-in has the last word.
        if (page) {
            page = plugin->hasPluginView();
            log("hasPluginView", YesNo(page));
        }
        if (!page) {
            if (direction < 0) {
                continue; // passed over backwards without an action
            }
            // While this is set, a move asked for by the plug-in is only noted. Carried out at
            // once, it would change the steps in the middle of the plug-in's own call.
            acting_ = true;
            SInt32 result = plugin->performPluginAction();
            acting_ = false;
            log("performPluginAction", std::to_string(result));
            int move = pendingMove_;
            pendingMove_ = 0;
            // A move the plug-in asked for itself comes before its result; the result counts only
            // when there was none.
            if (move == 0 && result == kPluginResultContinue) {
                move = 1;
            }
            if (move == 1) {
                // Sub-steps are put in right behind this one, so the next round of the loop starts
                // with them.
                leaveForwards(static_cast<size_t>(index));
                continue;
            }
            if (move != 0) {
                // A move backwards or to a named step runs show() again by itself, so this walk
                // has to end here.
                pendingMove_ = move;
                applyPendingMove();
                return;
            }
            // It keeps the flow (a sheet of its own is up) until it moves on by itself.
            waiting_ = true;
            return;
        }
        if (direction < 0) {
            removeSubSteps(static_cast<size_t>(index)); // back on its page: asked anew on the way on
        }
        steps_[index].shown = true;
        plugin->willEnterPluginView();
        log("willEnterPluginView", "-");
        plugin->didEnterPluginView();
        log("didEnterPluginView", "-");
        return;
    }
    if (finished_) {
        return;
    }
    // Ran out: past the last plug-in the flow is done; before the first no plug-in is current (a move
    // backwards then enters the plug-in it left again).
    finished_ = direction > 0;
    if (!finished_) {
        // The value applyPendingMove looks for to see that a move backwards found no page.
        index_ = -1;
    }
}

// Takes what the plug-in leaves behind: its sub-plug-ins become steps and its own model joins the
// shared one. Called before the step after it is looked up.
void STKPluginFlow::leaveForwards(size_t index) {
    long saved = index_;
    index_ = static_cast<long>(index);
    STKBasePlugin* plugin = steps_[index].plugin;
    // The steps from an earlier pass go first, or leaving the same plug-in twice would list them
    // twice.
    removeSubSteps(index);
    CFArrayRef entries = plugin->getSubPlugins();
    CFIndex n = entries && CFGetTypeID(entries) == CFArrayGetTypeID() ? CFArrayGetCount(entries) : 0;
    log("getSubPlugins", std::to_string(n) + " entries");
    std::vector<Step> added;
    for (CFIndex i = 0; i < n; ++i) {
        auto e = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(entries, i));
        if (e == nullptr || CFGetTypeID(e) != CFDictionaryGetTypeID()) {
            continue;
        }
        auto nameValue = static_cast<CFStringRef>(CFDictionaryGetValue(e, kSTKSetupStepPluginName));
        Step s;
        s.id = nextId_++;
        s.owner = steps_[index].id;
        s.name = UTF8(nameValue);
        // Only kCFBooleanFalse itself switches these off. A missing key gives null and so counts
        // as yes.
        s.needToLoad = CFDictionaryGetValue(e, kSTKSetupStepNeedToLoad) != kCFBooleanFalse;
        s.hasUI = CFDictionaryGetValue(e, kSTKSetupStepHasUI) != kCFBooleanFalse;
        // An entry without a name is passed over silently; a name that is present but not plain is
        // also logged.
        if (s.name.empty() || HasNUL(nameValue) || !IsPlainBundleName(s.name)) {
            if (!s.name.empty() || nameValue != nullptr) {
                hostLog("the step \"" + s.name +
                        "\" names a path, not a plug-in of the host's folders; left out");
            }
            continue;
        }
        added.push_back(s);
    }
    // The order of the entries is kept. With two entries at index 2 they become steps 3 and 4, and
    // the old step 3 becomes 5.
    steps_.insert(steps_.begin() + static_cast<long>(index) + 1, added.begin(), added.end());
    // What the plug-in gathered in a model of its own joins the shared one (its sub-plug-in list too).
    CFDictionaryRef theirs = plugin->model();
    // A plug-in working on the shared model has nothing to copy. From a separate one each entry is
    // set, replacing a shared value under the same key.
    if (theirs != nullptr && theirs != model_ && CFGetTypeID(theirs) == CFDictionaryGetTypeID()) {
        CFIndex count = CFDictionaryGetCount(theirs);
        std::vector<const void*> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
        CFDictionaryGetKeysAndValues(theirs, keys.data(), values.data());
        for (CFIndex i = 0; i < count; ++i) {
            CFDictionarySetValue(model_, keys[i], values[i]);
        }
        log("model", "a model of its own, " + std::to_string(count) + " entries taken");
    }
    index_ = saved;
}

// Tells the plug-in that its sub-plug-ins go and erases their steps. A step that owns none is left
// alone, and its plug-in is not called.
void STKPluginFlow::removeSubSteps(size_t index) {
    long owner = steps_[index].id;
    bool any = false;
    for (const Step& s : steps_) {
        any = any || s.owner == owner;
    }
    if (!any) {
        return;
    }
    long saved = index_;
    index_ = static_cast<long>(index);
    CFArrayRef back = steps_[index].plugin ? steps_[index].plugin->removeSubPlugins() : nullptr;
    log("removeSubPlugins",
        std::to_string(back && CFGetTypeID(back) == CFArrayGetTypeID() ? CFArrayGetCount(back) : 0) +
            " entries");
    index_ = saved;
    // Its steps go, with the steps they put in in turn.
    std::vector<long> owners{owner};
    // One pass is enough, as sub-steps stand behind their owner and owners grows on the way. For
    // owner 1, step 4 owned by 1 goes, then step 6 owned by 4. After an erase i stays, because the
    // next step has moved into its place.
    for (size_t i = index + 1; i < steps_.size();) {
        bool owned = false;
        for (long o : owners) {
            owned = owned || steps_[i].owner == o;
        }
        if (!owned) {
            ++i;
            continue;
        }
        // Noted before the erase, which destroys the step and its id.
        owners.push_back(steps_[i].id);
        if (steps_[i].plugin != nullptr) {
            steps_[i].plugin->release();
        }
        steps_.erase(steps_.begin() + static_cast<long>(i));
    }
}

// Button 1 leads on, 2 leads back and 4 only runs its action. Other numbers, hidden or disabled
// buttons and a flow without a current plug-in give kPluginResultStay, and no action is called.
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
    // The default move applies only if the plug-in asked for none of its own during the action.
    if (pendingMove_ == 0 && result == kPluginResultContinue && button != 4) {
        pendingMove_ = button == 1 ? 1 : -1;
    }
    applyPendingMove();
    return result;
}

void STKPluginFlow::applyPendingMove() {
    int move = pendingMove_;
    // Cleared before the move is made, since the plug-ins entered on the way can ask for a new
    // one. With no step at index_ the move is dropped.
    pendingMove_ = 0;
    if (finished_ || index_ < 0 || index_ >= static_cast<long>(steps_.size())) {
        return;
    }
    if (move == 1) {
        // This comes first so that index_ + 1 is already the first sub-step, if there are any.
        leaveForwards(static_cast<size_t>(index_));
        show(index_ + 1, 1);
    } else if (move == -1) {
        // Nothing with a page before it: the plug-in that was left is entered again.
        long from = index_;
        show(index_ - 1, -1);
        // From step 2, with no page at 1 or 0, the walk ends at -1 and step 2 is entered again,
        // with its two enter calls.
        if (index_ == -1 && from >= 0) {
            show(from, 1);
        }
    } else if (move == 2) {
        if (!IsPlainBundleName(pendingName_)) {
            hostLog("the step \"" + pendingName_ + "\" names a path, not a plug-in of the host's folders");
            return;
        }
        // The whole list is searched, so the named step may lie before the current one. The first
        // match is shown, and an unknown name changes nothing.
        for (size_t i = 0; i < steps_.size(); ++i) {
            if (steps_[i].name == pendingName_) {
                show(static_cast<long>(i), 1);
                return;
            }
        }
    }
}

// Without a current plug-in the flow ends at once; without need of a sheet the quit is tried right
// away. As the texts can be null in either case, needsSheet is what tells the caller whether to
// show one.
CFDictionaryRef STKPluginFlow::showQuitSheet(bool* needsSheet) {
    STKBasePlugin* plugin = current();
    if (needsSheet != nullptr) {
        *needsSheet = false;
    }
    if (plugin == nullptr) {
        finished_ = true;
        return nullptr;
    }
    bool need = plugin->needToShowQuitSheet();
    log("needToShowQuitSheet", YesNo(need));
    if (!need) {
        quitPending_ = true;
        retryQuit();
        return nullptr;
    }
    if (needsSheet != nullptr) {
        *needsSheet = true;
    }
    plugin->willShowQuitSheet();
    log("willShowQuitSheet", "-");
    CFDictionaryRef texts = plugin->stringsForQuitSheet();
    log("stringsForQuitSheet",
        texts ? UTF8(static_cast<CFStringRef>(CFDictionaryGetValue(texts, kSTKQuitSheetTitle))) : "nil");
    return texts;
}

// Cancelling only informs the plug-in, and the flow goes on. Otherwise the quit is tried now.
void STKPluginFlow::endQuitSheet(bool cancelled) {
    if (STKBasePlugin* plugin = current()) {
        plugin->didExitQuitSheet(cancelled ? 1 : 0);
        log("didExitQuitSheet:", cancelled ? "1" : "0");
        if (!cancelled) {
            quitPending_ = true;
            retryQuit();
        }
    }
}

// While the plug-in answers no, quitPending_ stays set, so a later call asks again. Without a
// pending quit this does nothing.
void STKPluginFlow::retryQuit() {
    if (!quitPending_) {
        return;
    }
    STKBasePlugin* plugin = current();
    bool can = true;
    if (plugin != nullptr) {
        can = plugin->canTerminatePluginNow();
        log("canTerminatePluginNow", YesNo(can));
    }
    if (can) {
        quitPending_ = false;
        finished_ = true;
    }
}

// Ends the flow directly, without the questions that showQuitSheet and retryQuit put to the
// plug-in.
void STKPluginFlow::quitApplication() {
    log("quitApplication", "-");
    finished_ = true;
}

void STKPluginFlow::pluginPageDidChange(STKBasePlugin*) {}

bool STKPluginFlow::pluginHasPrevious(STKBasePlugin* plugin) {
    // A plug-in being made is not in its step yet: it is the one at the index.
    long at = index_;
    for (size_t i = 0; i < steps_.size(); ++i) {
        if (steps_[i].plugin == plugin) {
            at = static_cast<long>(i);
        }
    }
    // Only steps whose page has been entered count, so a plug-in behind steps without pages has no
    // previous one.
    for (long i = 0; i < at && i < static_cast<long>(steps_.size()); ++i) {
        if (steps_[static_cast<size_t>(i)].shown) {
            return true;
        }
    }
    return false;
}

// Called within an action, this and the two requests below only leave a note for press() or show()
// to pick up. At other times, such as when a plug-in's own sheet has ended, the move is made at
// once.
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
    // A name with a NUL inside is replaced by "/", which IsPlainBundleName rejects, so it cannot
    // match a step by a shortened form.
    pendingName_ = HasNUL(bundleFileName) ? std::string("/") : UTF8(bundleFileName);
    if (!acting_) {
        applyPendingMove();
    }
}
