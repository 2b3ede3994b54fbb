/*
 * Holds what the simulated printer's handlers share: null-tolerant helpers over Core Foundation
 * dictionaries, one process-wide state object, and the registries that map requests to handlers.
 * Static initialisers in the feature files fill the registries, and lookups then hand back
 * pointers or references into them. A handler reads its request with the typed getters and builds
 * its answer with the setters. Records go through KeepReceived, which takes the state's lock and
 * rewrites the received file.
 */
#include "Sim.h"

#include <algorithm>

#include <corefoundation/CFString.h>

#include <cstdio>
#include <fstream>
#include <map>

namespace printersim {

Dict NewDict() {
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

void Set(Dict d, CFStringRef key, const void* value) {
    // A null value would crash the dictionary's retain callback. Skipping it lets a caller copy an
    // optional key straight from Get, and an absent key stays absent.
    if (value != nullptr) {
        CFDictionarySetValue(d, key, value);
    }
}

// The dictionary retains the value, so the release drops only the caller's reference. Pass
// something just created, not a borrowed result of Get.
void Put(Dict d, CFStringRef key, CFTypeRef value) {
    Set(d, key, value);
    if (value != nullptr) {
        CFRelease(value);
    }
}

CFNumberRef Num(long n) {
    return CFNumberCreate(nullptr, kCFNumberLongType, &n);
}

CFStringRef Str(const std::string& s) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                   static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false);
}

// A null dictionary reads as an empty one, so lookups can be chained without checking each step.
const void* Get(CFDictionaryRef d, CFStringRef key) {
    return d ? CFDictionaryGetValue(d, key) : nullptr;
}

CFArrayRef ArrayAt(CFDictionaryRef d, CFStringRef key) {
    const void* v = Get(d, key);
    return v && CFGetTypeID(v) == CFArrayGetTypeID() ? static_cast<CFArrayRef>(v) : nullptr;
}

CFDictionaryRef DictAt(CFDictionaryRef d, CFStringRef key) {
    const void* v = Get(d, key);
    return v && CFGetTypeID(v) == CFDictionaryGetTypeID() ? static_cast<CFDictionaryRef>(v) : nullptr;
}

// Only a real boolean counts: a number 1 under the key still gives the fallback.
bool BoolAt(CFDictionaryRef d, CFStringRef key, bool fallback) {
    const void* v = Get(d, key);
    return v && CFGetTypeID(v) == CFBooleanGetTypeID() ? CFBooleanGetValue(static_cast<CFBooleanRef>(v))
                                                       : fallback;
}

long LongAt(CFDictionaryRef d, CFStringRef key) {
    const void* v = Get(d, key);
    long n = 0;
    if (v && CFGetTypeID(v) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberLongType, &n);
    }
    return n;
}

std::string StringAt(CFDictionaryRef d, CFStringRef key) {
    return qv::cf::UTF8(Get(d, key));
}

std::string OptionValue(const std::string& name) {
    for (const auto& [key, value] : TheSim().options) {
        if (key == name) {
            return value;
        }
    }
    return "";
}

Sim& TheSim() {
    static Sim sim;
    return sim;
}

void KeepReceived(CFDictionaryRef request) {
    Sim& sim = TheSim();
    // The mutex is recursive, so a handler already holding it can call this.
    std::lock_guard<std::recursive_mutex> hold(sim.lock);
    CFArrayAppendValue(sim.received, request);
    CFDataRef data =
        CFPropertyListCreateData(nullptr, sim.received, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    std::string tmp = sim.receivedPath + ".tmp";
    {
        // The inner scope closes and flushes the stream before the rename, so a reader finds
        // either the previous complete list or the new one.
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), CFDataGetLength(data));
    }
    std::rename(tmp.c_str(), sim.receivedPath.c_str());
    CFRelease(data);
}

namespace {
// A function-local static is built on first use, so registration works whichever file's
// initialisers run first.
std::map<long, SettingsHandler>& Handlers() {
    static std::map<long, SettingsHandler> handlers;
    return handlers;
}
std::map<std::string, SettingsHandler>& Questions() {
    static std::map<std::string, SettingsHandler> questions;
    return questions;
}
std::vector<std::pair<std::string, ServiceStart>>& ServiceList() {
    static std::vector<std::pair<std::string, ServiceStart>> services;
    return services;
}
} // namespace

std::vector<ReplyOverride>& OverrideList() {
    static std::vector<ReplyOverride> overrides;
    return overrides;
}

bool RegisterReplyOverride(ReplyOverride override) {
    OverrideList().push_back(std::move(override));
    return true;
}

const std::vector<ReplyOverride>& ReplyOverrides() {
    return OverrideList();
}

bool RegisterSettingsType(long type, SettingsHandler handler) {
    // The first handler for a type stays; a second registration of 17, say, changes nothing and
    // returns false.
    return Handlers().emplace(type, std::move(handler)).second;
}

bool RegisterQuestion(const std::string& name, SettingsHandler handler) {
    return Questions().emplace(name, std::move(handler)).second;
}

const SettingsHandler* QuestionFor(const std::string& name) {
    auto found = Questions().find(name);
    // Map entries don't move on insertion, so the pointer outlasts later registrations.
    return found == Questions().end() ? nullptr : &found->second;
}

namespace {
std::vector<std::string>& MaskedQuestions() {
    static std::vector<std::string> names;
    return names;
}
} // namespace

bool RegisterMaskedQuestion(const std::string& name) {
    MaskedQuestions().push_back(name);
    return true;
}

bool IsMaskedQuestion(const std::string& name) {
    const auto& names = MaskedQuestions();
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool RegisterService(const char* name, ServiceStart start) {
    ServiceList().emplace_back(name, std::move(start));
    return true;
}

const SettingsHandler* HandlerFor(long type) {
    auto found = Handlers().find(type);
    return found == Handlers().end() ? nullptr : &found->second;
}

const std::vector<std::pair<std::string, ServiceStart>>& Services() {
    return ServiceList();
}

} // namespace printersim
