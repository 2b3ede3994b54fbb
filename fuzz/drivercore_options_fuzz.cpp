// The job's options argument: parsed, written back and parsed again, which must give the same
// dictionary (less the names that cannot be written). The input is the argument, then optionally a
// NUL byte and NUL-separated name/value pairs: a dictionary set by code (as the filters do before
// starting a child), which must also come back unchanged once written.

#include <drivercore/ADCCUPSOptions.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Dump(const char* title, const ADCCUPSOptions::Dictionary& options) {
    std::fprintf(stderr, "%s:\n", title);
    for (const auto& [name, value] : options)
        std::fprintf(stderr, "  [%s] = [%s]\n", name.c_str(), value.c_str());
}

// Writes the options, reads them back and checks that the representable ones are all there.
void CheckRoundTrip(const ADCCUPSOptions& options) {
    ADCCUPSOptions::Dictionary expected;
    for (const auto& [name, value] : options.DictionaryRepresentation()) {
        if (ADCCUPSOptions::IsRepresentableName(name))
            expected.emplace(name, value);
    }
    const std::string written = options.StringRepresentation();
    const ADCCUPSOptions again = ADCCUPSOptions::OptionsWithString(written);
    if (again.DictionaryRepresentation() != expected) {
        std::fprintf(stderr, "written [%s]\n", written.c_str());
        Dump("options", expected);
        Dump("read back", again.DictionaryRepresentation());
        std::abort();
    }
    // Writing is stable once the names are representable.
    if (again.StringRepresentation() != written)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The command line cannot carry a NUL; libcups stops at the first one.
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t end = input.find('\0');
    CheckRoundTrip(ADCCUPSOptions::OptionsWithString(input.substr(0, end)));

    if (end != std::string::npos) {
        ADCCUPSOptions options;
        std::string_view pairs = std::string_view(input).substr(end + 1);
        while (!pairs.empty()) {
            const size_t split = pairs.find('\0');
            const std::string name(pairs.substr(0, split));
            pairs = split == std::string_view::npos ? std::string_view() : pairs.substr(split + 1);
            const size_t next = pairs.find('\0');
            options.DictionaryRepresentation()[name] = std::string(pairs.substr(0, next));
            pairs = next == std::string_view::npos ? std::string_view() : pairs.substr(next + 1);
        }
        CheckRoundTrip(options);
    }
    return 0;
}
