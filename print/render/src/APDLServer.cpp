/*
 * Provides the common ground for command servers: creating one by class name, caching command
 * templates and filling in their placeholders. Create asks the printer information which class to
 * use, makes it through the registry and initializes it. A derived server then calls one of the
 * ExpandWith helpers, which encode the values as binary bytes or decimal text and pass them with
 * the cached template to ExpandTemplateBytes. An argument number the caller did not supply empties
 * the whole command.
 */
#include "render/APDLServer.h"

#include "host/AJobSettingsServer.h"
#include "host/APrinterInformation.h"
#include "render/AKRXPCLServer.h"
#include "render/APCLServer.h"
#include "render/ARMPCLServer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// A placeholder is a decimal number between these marks, as in $%1%$, and numbers count from 1.
constexpr uint8_t kOpenMark[] = {'$', '%'};
constexpr uint8_t kCloseMark[] = {'%', '$'};

// Index of the first two-byte mark at or after start, or length when there is none.
size_t FindMark(const uint8_t* bytes, size_t length, size_t start, const uint8_t (&mark)[2]) {
    // Comparing i + 1 with the length keeps the second byte of the mark inside the buffer, also
    // when the buffer is empty.
    for (size_t i = start; i + 1 < length; ++i) {
        if (bytes[i] == mark[0] && bytes[i + 1] == mark[1])
            return i;
    }
    return length;
}

ABuffer FormattedArgument(const char* format, ...) __attribute__((format(printf, 1, 2)));

ABuffer FormattedArgument(const char* format, ...) {
    char text[56];
    va_list arguments;
    va_start(arguments, format);
    int count = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (count <= 0)
        return ABuffer();
    // vsnprintf returns the length the full text would have had, not what it wrote, so the count
    // is capped at the 55 characters that fit before the terminator.
    size_t length = static_cast<size_t>(count) < sizeof text ? static_cast<size_t>(count) : sizeof text - 1;
    return ABuffer(reinterpret_cast<const uint8_t*>(text), length);
}

} // namespace

// Replaces each placeholder with the argument of that number: "A$%1%$B" with the argument "5"
// gives "A5B". A number may occur more than once and in any order. Inserted bytes are not scanned
// again, so binary arguments may contain the marks.
ABuffer ExpandTemplateBytes(const ABuffer& commandTemplate, const APDLArguments& arguments) {
    const uint8_t* bytes = commandTemplate.GetBytes();
    size_t length = commandTemplate.GetLength();
    ABuffer result;
    size_t copied = 0; // template bytes up to here are in result
    size_t scan = 0;
    while (scan < length) {
        size_t open = FindMark(bytes, length, scan, kOpenMark);
        if (open == length)
            break;
        size_t digitsStart = open + 2;
        size_t close = FindMark(bytes, length, digitsStart, kCloseMark);
        // An opening mark that is not closed is ordinary data; the rest of the template is copied
        // unchanged.
        if (close == length)
            break;
        bool digitsOnly = true;
        uint64_t number = 0;
        for (size_t i = digitsStart; i < close; ++i) {
            if (bytes[i] < '0' || bytes[i] > '9') {
                digitsOnly = false;
                break;
            }
            // Anything past the argument count empties the command, so saturate instead of wrapping.
            if (number <= arguments.size())
                number = number * 10 + static_cast<uint64_t>(bytes[i] - '0');
        }
        if (!digitsOnly) {
            // Resumes just after the opening mark, not after the closing one, because a real
            // placeholder may start in between. In "$%x$%1%$" the first mark stays as text and
            // $%1%$ is still replaced.
            scan = digitsStart;
            continue;
        }
        // Covers 0, numbers beyond the arguments and the empty form $%%$, which leaves number at
        // 0. A command with a hole in it is dropped whole rather than sent in part.
        if (number == 0 || number > arguments.size())
            return ABuffer();
        result.Append(AByteRange(bytes + copied, open - copied));
        result.Append(arguments[number - 1]);
        copied = close + 2;
        scan = copied;
    }
    // No placeholder was replaced, so the template itself is the answer.
    if (copied == 0)
        return commandTemplate;
    result.Append(AByteRange(bytes + copied, length - copied));
    return result;
}

ABuffer PDLTextArgument(const char* text) {
    if (!text)
        return ABuffer();
    return ABuffer(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

ABuffer PDLByteArgument(int value) {
    // Only the low 8 bits are kept: 260 becomes 4 and -1 becomes 255.
    uint8_t byte = static_cast<uint8_t>(value & 0xFF);
    return ABuffer(&byte, 1);
}

ABuffer PDLRealArgument(double value) {
    // Ten significant digits without trailing zeros, so 600.0 is written as "600" and 599.5 as
    // "599.5".
    return FormattedArgument("%.10g", value);
}

ABuffer PDLUnsignedArgument(uint64_t value) {
    return FormattedArgument("%llu", static_cast<unsigned long long>(value));
}

ABuffer PDLSignedArgument(int64_t value) {
    return FormattedArgument("%lld", static_cast<long long>(value));
}

ABuffer PDLBigEndian16Argument(uint32_t value) {
    uint8_t bytes[2] = {static_cast<uint8_t>((value >> 8) & 0xFF), static_cast<uint8_t>(value & 0xFF)};
    return ABuffer(bytes, 2);
}

APDLServer::ARegistry& APDLServer::Registry() {
    // Registered here as well as by the class itself, so that a program that never names the class
    // still links it.
    static ARegistry* registry = [] {
        auto* made = new ARegistry();
        made->Register("APCLServer", &APCLServer::CreateShared);
        made->Register("AKRXPCLServer", &AKRXPCLServer::CreateShared);
        made->Register("ARMPCLServer", &ARMPCLServer::CreateShared);
        return made;
    }();
    return *registry;
}

IPDLServer* APDLServer::Create(IPrinterInformation* printerInfo, IJobSettingsServer* jobSettings,
                               IPDLGenerationJobInfo* renderingInfo) {
    if (!printerInfo)
        return nullptr;
    // The printer information names the class to create; a name that is not registered yields
    // null, just as null printer information does.
    ACreator creator =
        Registry().Find(qv::cf::UTF8(printerInfo->GetClassName(AQVString("APDLServer")).GetCFString()));
    if (!creator)
        return nullptr;
    IPDLServer* server = creator();
    if (server)
        server->Initialize(printerInfo, jobSettings, renderingInfo);
    return server;
}

APDLServer::APDLServer() = default;

APDLServer::~APDLServer() = default;

void APDLServer::SetParameters(const ADictionary& parameters) {
    fParameters.Merge(parameters, true);
}

ABuffer APDLServer::GetCommandBytes(const AQVString& /*commandName*/) {
    return ABuffer();
}

void APDLServer::SetRendererEventObserver(IRendererEventObserver* observer) {
    fRendererEventObserver = observer;
}

void APDLServer::GetRendererEventCodes(std::set<int32_t>& codes) {
    // Codes left in the set by the caller are discarded before the class adds its own.
    codes.clear();
    FillRendererEventCodes(codes);
}

bool APDLServer::Initialize(IPrinterInformation* printerInfo, IJobSettingsServer* jobSettings,
                            IPDLGenerationJobInfo* renderingInfo) {
    // Registration runs before the three sources are stored, so a RegisterCommands override cannot
    // rely on them yet.
    RegisterCommands();
    fPrinterInfo = printerInfo;
    fJobSettings.Reset(jobSettings, true);
    fRenderingInfo = renderingInfo;
    return true;
}

ABuffer APDLServer::GetTemplate(const AQVString& commandName) {
    if (!fPrinterInfo)
        return ABuffer();
    return fPrinterInfo->GetCommandBytes(commandName);
}

// An empty answer is cached too, so a command the printer information does not know is looked up
// only once. For the same reason a request made before Initialize would leave that name empty
// afterwards.
ABuffer APDLServer::GetCachedTemplate(const AQVString& commandName) {
    auto found = fTemplateCache.find(commandName);
    if (found != fTemplateCache.end())
        return found->second;
    ABuffer bytes = GetTemplate(commandName);
    // A private copy, so that nobody who holds the answer changes the cached bytes.
    ABuffer cached(bytes.GetBytes(), bytes.GetLength());
    fTemplateCache.emplace(commandName, cached);
    return cached;
}

ABuffer APDLServer::ExpandTemplate(const AQVString& commandName, const APDLArguments& arguments) {
    return ExpandTemplateBytes(GetCachedTemplate(commandName), arguments);
}

// Sends the value as a raw byte, so 4 becomes 04 hex and not the digit "4"; the unsigned, signed
// and real helpers write decimal text instead.
ABuffer APDLServer::ExpandWithByte(const AQVString& commandName, int value) {
    return ExpandTemplate(commandName, {PDLByteArgument(value)});
}

ABuffer APDLServer::ExpandWithReal(const AQVString& commandName, double value) {
    return ExpandTemplate(commandName, {PDLRealArgument(value)});
}

ABuffer APDLServer::ExpandWithUnsigned(const AQVString& commandName, uint64_t value) {
    return ExpandTemplate(commandName, {PDLUnsignedArgument(value)});
}

ABuffer APDLServer::ExpandWithSigned(const AQVString& commandName, int64_t value) {
    return ExpandTemplate(commandName, {PDLSignedArgument(value)});
}

ABuffer APDLServer::ExpandWithText(const AQVString& commandName, const char* text) {
    return ExpandTemplate(commandName, {PDLTextArgument(text)});
}

ABuffer APDLServer::ExpandWithBytes(const AQVString& commandName, const ABuffer& bytes) {
    return ExpandTemplate(commandName, {bytes});
}

ABuffer APDLServer::ExpandWithTwoBytes(const AQVString& commandName, const ABuffer& first,
                                       const ABuffer& second) {
    return ExpandTemplate(commandName, {first, second});
}

ABuffer APDLServer::ExpandWithFourBytes(const AQVString& commandName, const ABuffer& first,
                                        const ABuffer& second, const ABuffer& third, const ABuffer& fourth) {
    return ExpandTemplate(commandName, {first, second, third, fourth});
}

// The length fills placeholder 1 as decimal text and the data placeholder 2. It is taken as given,
// so the caller must pass the length of these same bytes.
ABuffer APDLServer::ExpandWithLengthAndBytes(const AQVString& commandName, uint64_t length,
                                             const ABuffer& bytes) {
    return ExpandTemplate(commandName, {PDLUnsignedArgument(length), bytes});
}

ABuffer APDLServer::ExpandWithSevenBytes(const AQVString& commandName, const uint8_t (&bytes)[7]) {
    APDLArguments arguments;
    // Each byte becomes an argument of its own, so the template can place the seven values
    // separately.
    for (uint8_t byte : bytes)
        arguments.push_back(PDLByteArgument(byte));
    return ExpandTemplate(commandName, arguments);
}
