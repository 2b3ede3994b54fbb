#pragma once
// The simulated printer's shared state and its registry of request handlers. Each feature of the
// printer (the Wi-Fi setup requests, device details, later services) lives in a file of its own that
// registers its handlers at start-up, so that a new feature adds a file rather than editing the others.

#include <corefoundation/CoreFoundation.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace printersim {

using Dict = CFMutableDictionaryRef;

Dict NewDict();
void Set(Dict d, CFStringRef key, const void* value);
// Sets and releases.
void Put(Dict d, CFStringRef key, CFTypeRef value);
CFNumberRef Num(long n);
CFStringRef Str(const std::string& s);
const void* Get(CFDictionaryRef d, CFStringRef key);
CFArrayRef ArrayAt(CFDictionaryRef d, CFStringRef key);
CFDictionaryRef DictAt(CFDictionaryRef d, CFStringRef key);
bool BoolAt(CFDictionaryRef d, CFStringRef key, bool fallback);
long LongAt(CFDictionaryRef d, CFStringRef key);
// A string value as UTF-8 ("" when absent or not a string).
std::string StringAt(CFDictionaryRef d, CFStringRef key);

struct Sim {
    // Held by every handler and service while it reads or changes the state below.
    std::recursive_mutex lock;
    CFDictionaryRef scenario = nullptr;
    std::string address;
    int port = 0;
    std::string receivedPath;
    CFMutableArrayRef received = nullptr;
    // Command-line options other than the common ones, for the services that read them.
    std::vector<std::pair<std::string, std::string>> options;
    // The addresses the printer has on networks it was set up on (besides its own), as it answers
    // discoveries by address.
    std::vector<std::string> networkAddresses;
};

// The value of a command-line option ("" when it was not given).
std::string OptionValue(const std::string& name);

Sim& TheSim();

// Appends one request (or any record a service wants the tests to see) to the "received" file.
void KeepReceived(CFDictionaryRef request);

// Answers one device setup request of its settings type: fills the answer and returns the error code.
using SettingsHandler = std::function<long(CFDictionaryRef request, Dict answer)>;
bool RegisterSettingsType(long type, SettingsHandler handler);

// Answers a setup request in its own way instead of its settings type's handler (a broken answer, say):
// true when it has answered on the connection.
using ReplyOverride = std::function<bool(int connection, CFDictionaryRef request)>;
bool RegisterReplyOverride(ReplyOverride override);
const std::vector<ReplyOverride>& ReplyOverrides();

// Answers one question of the device setup plug-in that is no settings type (its "Device Question"):
// the same form as a settings type's handler.
bool RegisterQuestion(const std::string& name, SettingsHandler handler);

// Questions whose requests carry secrets: the received file keeps them with the secrets masked.
bool RegisterMaskedQuestion(const std::string& name);
bool IsMaskedQuestion(const std::string& name);

// A service started once the setup port listens (another listener on a thread of its own, a timer);
// it returns false when it cannot start, which ends the program before "listening" is printed.
using ServiceStart = std::function<bool(Sim&)>;
bool RegisterService(const char* name, ServiceStart start);

// For the setup loop.
const SettingsHandler* HandlerFor(long type);
const SettingsHandler* QuestionFor(const std::string& name);
const std::vector<std::pair<std::string, ServiceStart>>& Services();

} // namespace printersim
