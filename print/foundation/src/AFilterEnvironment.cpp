// The PPD interface is deprecated in libcups but is what CUPS filters are given.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#include "host/AFilterEnvironment.h"

#include "host/DriverCoreValues.h"

#include "host/AURL.h"

#include <drivercore/ADCSystemInfo.h>

#include <foundation/NSAutoreleasePool.h>

#include <qv_config.h>

#include <cups/ppd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Positions on the command line CUPS gives a filter, with the program itself at 0. The file name
// is present only when the argument count is 7; with 6 the job data comes on standard input.
enum EArgument : CFIndex {
    kJobIDArgument = 1,
    kUserNameArgument = 2,
    kTitleArgument = 3,
    kCopiesArgument = 4,
    kOptionsArgument = 5,
    kFileNameArgument = 6,
};

// Packed the way CUPSVersionFromSoftware packs its numbers, so it equals the result for
// "CUPS/1.2.0".
constexpr int32_t kUnknownCUPSVersion = 0x120;

// The leading integer of the text in the manner of "%d": blanks, a sign, digits; 0 without digits.
int32_t IntegerValue(const AQVString& text) {
    // The UTF-8 copy is a named string because strtol reads through its pointer on a later line.
    std::string bytes = UTF8String(text);
    char* end = nullptr;
    long value = std::strtol(bytes.c_str(), &end, 10);
    // Text beyond the 32-bit range is clamped instead of wrapping: "3000000000" gives INT32_MAX
    // where long has 64 bits.
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// One "%d" of sscanf: reads blanks, an optional sign and digits at position; false without digits.
bool ScanNumber(const std::string& text, size_t& position, long& number) {
    // Works on a local index, so position and number keep their values when no digits follow.
    size_t start = position;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start])))
        ++start;
    size_t digits = start;
    if (digits < text.size() && (text[digits] == '+' || text[digits] == '-'))
        ++digits;
    // Checked before strtol because strtol reports 0 both for the text "0" and for text without a
    // number.
    if (digits >= text.size() || !std::isdigit(static_cast<unsigned char>(text[digits])))
        return false;
    char* end = nullptr;
    number = std::strtol(text.c_str() + start, &end, 10);
    // Leaves position on the first character after the digits; for "2.3" read from 0 that is 1,
    // the dot.
    position = static_cast<size_t>(end - text.c_str());
    return true;
}

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

// Reads the status and line libcups kept from its latest PPD call, so it must run before another
// PPD is opened.
std::string ParseProblem(const char* what) {
    int line = 0;
    ppd_status_t status = ppdLastError(&line);
    return std::string(what) + ppdErrorString(status) + " on line " + std::to_string(line);
}

// The errors a strict reading gives for a file that ends where it should not.
bool IsCutShort(ppd_status_t status) {
    return status == PPD_MISSING_VALUE || status == PPD_MISSING_CLOSE_UI || status == PPD_MISSING_CLOSE_GROUP;
}

// libcups reads a PPD from a descriptor of its own, which it closes; the copy shares the offset.
ppd_file_t* ReadPPDFrom(int descriptor) {
    // The offset is shared with the copy libcups read to its end, so without the rewind the
    // second, strict reading would start at the end of the file.
    if (::lseek(descriptor, 0, SEEK_SET) != 0)
        return nullptr;
    // The lowest number allowed is 3, which keeps the copy off the standard descriptors even if
    // one of them is closed.
    int copy = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    return copy >= 0 ? ppdOpenFd(copy) : nullptr;
}

// The job's PPD, or null with the reason in problem. Besides what libcups refuses, a file that is
// empty, ends inside an option or a quoted value, or lacks the options through which the job tells
// the rasteriser what raster it needs is refused: printing with it would not print the job.
ppd_file_t* OpenCheckedPPD(const std::string& path, std::string& problem) {
    // The problem string must come in empty: later steps treat any text in it as a refusal. On
    // return either the PPD is non-null and problem is empty, or the PPD is null and problem has
    // the reason.
    if (path.empty()) {
        problem = "The queue has no PPD file (PPD is not set)";
        return nullptr;
    }
    // Opened without blocking: a FIFO in the PPD's place would hold the job for ever.
    int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        problem = "The PPD file " + Quoted(path) + " cannot be opened: " + std::strerror(errno);
        return nullptr;
    }
    struct stat status = {};
    ppd_file_t* ppd = nullptr;
    // The structure starts zeroed, so after a failed fstat S_ISDIR is false and the message takes
    // its text from errno. For a directory fstat succeeds and sets no errno, so EISDIR is named
    // directly.
    if (fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode)) {
        problem = "The PPD file " + Quoted(path) +
                  " cannot be read: " + std::strerror(S_ISDIR(status.st_mode) ? EISDIR : errno);
    } else if (!S_ISREG(status.st_mode)) {
        // Devices, sockets and FIFOs end here, before anything is read from them.
        problem = "The PPD file " + Quoted(path) + " is not a regular file";
    } else if (fcntl(descriptor, F_SETFL, O_RDONLY) != 0) {
        // Clears O_NONBLOCK now that the file is known to be regular; the flag was needed only for
        // the open.
        problem = "The PPD file " + Quoted(path) + " cannot be read: " + std::strerror(errno);
    } else if (status.st_size == 0) {
        problem = "The PPD file " + Quoted(path) + " is empty";
    } else if (!(ppd = ReadPPDFrom(descriptor))) {
        problem = ParseProblem(("The PPD file " + Quoted(path) + " cannot be read: ").c_str());
    } else {
        // The second reading is strict only to detect truncation. Other strict complaints are
        // ignored, so a PPD that is merely untidy is still accepted in its relaxed form.
        ppdSetConformance(PPD_CONFORM_STRICT);
        ppd_file_t* strict = ReadPPDFrom(descriptor);
        // Asked before the conformance is put back and before another PPD call, while the last
        // error still belongs to the strict reading.
        if (!strict && IsCutShort(ppdLastError(nullptr)))
            problem = ParseProblem(("The PPD file " + Quoted(path) + " is cut short or damaged: ").c_str());
        if (strict)
            ppdClose(strict);
        // The conformance setting outlives this call, so a later reading would be strict as well
        // without this.
        ppdSetConformance(PPD_CONFORM_RELAXED);
    }
    ::close(descriptor);
    if (ppd && problem.empty()) {
        // Resolution may be a user option or just a fixed default attribute, for a printer with a
        // single resolution. PageSize and ColorModel must be real options.
        bool hasResolution =
            ppdFindOption(ppd, "Resolution") || ppdFindAttr(ppd, "DefaultResolution", nullptr);
        // Names the first one missing in this order: a file without PageSize and ColorModel is
        // reported for PageSize alone.
        const char* missing = !ppdFindOption(ppd, "PageSize")     ? "PageSize"
                              : !ppdFindOption(ppd, "ColorModel") ? "ColorModel"
                              : !hasResolution                    ? "Resolution"
                                                                  : nullptr;
        if (missing)
            problem = "The PPD file " + Quoted(path) + " has no " + missing + " option: it is cut short or " +
                      "not made for this printer";
    }
    if (ppd && !problem.empty()) {
        // A PPD that parsed but failed a later check is closed here, so the caller gets ownership
        // only of an accepted one.
        ppdClose(ppd);
        ppd = nullptr;
    }
    return ppd;
}

} // namespace

// Without process info the answer is an empty string, the same as for an empty argument.
AQVString IFilterEnvironment::GetArgument(CFIndex index) {
    IProcessInfo* processInfo = GetProcessInfo();
    return processInfo ? processInfo->GetArgument(index) : AQVString();
}

AQVString IFilterEnvironment::GetVariable(const char* name) {
    IProcessInfo* processInfo = GetProcessInfo();
    return processInfo ? processInfo->GetEnvironmentValue(AQVString(name)) : AQVString();
}

AQVString IFilterEnvironment::GetJobIDString() {
    return GetArgument(kJobIDArgument);
}
AQVString IFilterEnvironment::GetUserName() {
    return GetArgument(kUserNameArgument);
}
AQVString IFilterEnvironment::GetTitle() {
    return GetArgument(kTitleArgument);
}
AQVString IFilterEnvironment::GetCopiesString() {
    return GetArgument(kCopiesArgument);
}
AQVString IFilterEnvironment::GetOptionsString() {
    return GetArgument(kOptionsArgument);
}
AQVString IFilterEnvironment::GetFileName() {
    return GetArgument(kFileNameArgument);
}
// Text that does not start with a number gives 0, so 0 also stands for a missing or unreadable job
// ID.
int32_t IFilterEnvironment::GetJobID() {
    return IntegerValue(GetJobIDString());
}
int32_t IFilterEnvironment::GetCopies() {
    return IntegerValue(GetCopiesString());
}

AQVString IFilterEnvironment::GetSoftware() {
    return GetVariable("SOFTWARE");
}
AQVString IFilterEnvironment::GetProcessPath() {
    return GetVariable("CFProcessPath");
}
AQVString IFilterEnvironment::GetPPDPath() {
    return GetVariable("PPD");
}
AQVString IFilterEnvironment::GetCharset() {
    return GetVariable("CHARSET");
}
AQVString IFilterEnvironment::GetDeviceURI() {
    return GetVariable("DEVICE_URI");
}
AQVString IFilterEnvironment::GetPrinterName() {
    return GetVariable("PRINTER");
}
// APPLE_LANGUAGE has priority; LANG is used only when it is unset or empty.
AQVString IFilterEnvironment::GetLanguage() {
    AQVString language = GetVariable("APPLE_LANGUAGE");
    return language.IsEmpty() ? GetVariable("LANG") : language;
}

// Empty covers three cases: no usable PPD, no such attribute, and an attribute without a value. A
// caller that must tell them apart asks GetPPD itself, as GetPrinterInformation does. The first
// call may open and check the PPD.
AQVString IFilterEnvironment::GetPPDAttribute(const char* name) {
    ppd_file_t* ppd = GetPPD();
    if (!ppd || !name)
        return AQVString();
    ppd_attr_t* attribute = ppdFindAttr(ppd, name, nullptr);
    if (!attribute || !attribute->value)
        return AQVString();
    return MakeQVString(attribute->value);
}

AQVString IFilterEnvironment::GetProductName() {
    return GetPPDAttribute("QVProductName");
}

AQVString IFilterEnvironment::GetPrinterFileName() {
    return GetPPDAttribute("QVPrinterFile");
}

// Returns an object whose reference the caller owns, or null. Exceptions during set-up also end as
// null, and the shared pointer then releases the half-built object.
IFilterEnvironment* AFilterEnvironment::Create(IProcessInfo* processInfo) {
    ASharedPtr<IFilterEnvironment> environment(ASharedObject<AFilterEnvironment>::Create());
    try {
        if (!environment || !environment->Initialize(processInfo))
            return nullptr;
    } catch (...) {
        return nullptr;
    }
    return environment.Detach();
}

AFilterEnvironment::~AFilterEnvironment() {
    // The PPD handed out by GetPPD lives exactly as long as this object; whoever keeps that
    // pointer must keep the environment too.
    if (fPPD)
        ppdClose(fPPD);
}

bool AFilterEnvironment::Initialize(IProcessInfo* processInfo) {
    if (!processInfo)
        return false;
    // The count includes the program name: 6 is a job on standard input, 7 a job with a file name.
    CFIndex count = processInfo->GetArgumentCount();
    if (count != 6 && count != 7)
        return false;
    fProcessInfo.Reset(processInfo, true);

    AQVString charset = GetCharset();
    if (!charset.IsEmpty()) {
        CFStringEncoding encoding = CFStringConvertIANACharSetNameToEncoding(charset.GetCFString());
        // A character set name that Core Foundation does not know leaves the encoding at its
        // initial value and does not fail the job.
        if (encoding != kCFStringEncodingInvalidId)
            fCharsetEncoding = encoding;
    }

    // The executable sits in <bundle>/Contents/MacOS.
    AQVString processPath = GetProcessPath();
    // The bundle is optional: with no process path, or no bundle around the executable,
    // fFilterBundle stays unset and initialisation goes on.
    if (!processPath.IsEmpty()) {
        AURL executable(processPath, kCFURLPOSIXPathStyle, false);
        AURL bundle = executable.GetEnclosingBundleURL();
        if (!bundle.IsEmpty() && bundle.GetCFURL()) {
            // CFBundleCreate returns a reference already owned by the caller, hence false here,
            // where the borrowed process info above is passed with true.
            if (CFBundleRef created = CFBundleCreate(nullptr, bundle.GetCFURL()))
                fFilterBundle.Reset(created, false);
        }
    }

    NSAutoreleasePool pool;
    fCUPSOptions = ADCCUPSOptions::OptionsWithString(UTF8String(GetOptionsString()));
    return true;
}

IPrinterInformation* AFilterEnvironment::GetPrinterInformation() {
    // The lock must be recursive: GetProductName and GetPPD below take it again on the same
    // thread.
    std::lock_guard<std::recursive_mutex> guard(fLazyLock);
    // Only success is kept. After a failure the next call tries everything again and may replace
    // the recorded problem.
    if (!fPrinterInformation) {
        AURL folder = ABundle::GetMainBundle().GetResourcesDirectoryURL();
        if (folder.IsEmpty())
            return nullptr;
        folder.AppendPathComponent(AQVString("XMLData"), true);
        AQVString platform = MakeQVString(ADCSystemInfo::Platform());
        // Reading the product name also loads the PPD, so a PPD failure has already been recorded
        // when the result is examined below.
        AQVString product = GetProductName();
        fPrinterInformation.Reset(APrinterInformation::Create(product, folder, platform));
        if (!fPrinterInformation) {
            if (!GetPPD())
                fProductProblem.clear(); // the PPD's own problem says why
            else if (product.IsEmpty())
                fProductProblem =
                    "The PPD file " + Quoted(UTF8String(GetPPDPath())) + " names no product (QVProductName)";
            else
                fProductProblem = "There is no product description for " + Quoted(UTF8String(product)) +
                                  " in " + UTF8String(folder.GetFileSystemPath());
        }
    }
    return fPrinterInformation.Get();
}

// Reports what earlier GetPPD or GetPrinterInformation calls recorded and opens nothing itself, so
// before them it is empty. A PPD problem comes first because a missing product may merely follow
// from it.
AQVString AFilterEnvironment::GetSetUpProblem() {
    std::lock_guard<std::recursive_mutex> guard(fLazyLock);
    const std::string& problem = !fPPDProblem.empty() ? fPPDProblem : fProductProblem;
    return MakeQVString(problem);
}

// Opened on first use and then kept. A refused PPD is tried again on each call, with the old
// reason cleared first because OpenCheckedPPD needs an empty one. The caller must not close the
// result.
ppd_file_s* AFilterEnvironment::GetPPD() {
    std::lock_guard<std::recursive_mutex> guard(fLazyLock);
    if (!fPPD) {
        fPPDProblem.clear();
        fPPD = OpenCheckedPPD(UTF8String(GetPPDPath()), fPPDProblem);
    }
    return fPPD;
}

int32_t AFilterEnvironment::GetCUPSVersion() {
    std::lock_guard<std::recursive_mutex> guard(fLazyLock);
    // Zero means not worked out yet.
    if (fCUPSVersion == 0)
        fCUPSVersion = CUPSVersionFromSoftware(GetSoftware());
    return fCUPSVersion;
}

// Takes the text as a parameter and uses no member state. "CUPS/2.3.4" gives 0x234, and "CUPS/2.3"
// gives 0x230 because the missing number stays 0. Without the prefix or a first number the result
// is the unknown version.
int32_t AFilterEnvironment::CUPSVersionFromSoftware(const AQVString& software) {
    if (software.IsEmpty())
        return kUnknownCUPSVersion;
    const std::string text = UTF8String(software);
    if (text.empty())
        return kUnknownCUPSVersion;
    // "CUPS/%d%c%d%c%d": any one character separates the numbers; missing numbers are 0.
    static constexpr std::string_view kPrefix = "CUPS/";
    if (text.compare(0, kPrefix.size(), kPrefix) != 0)
        return kUnknownCUPSVersion;
    long numbers[3] = {0, 0, 0};
    size_t position = kPrefix.size();
    if (!ScanNumber(text, position, numbers[0]))
        return kUnknownCUPSVersion;
    // Stops at the first number that cannot be read and keeps those before it, so "CUPS/2.x" gives
    // 0x200.
    for (int i = 1; i < 3; ++i) {
        if (position >= text.size())
            break;
        ++position; // the separator
        if (!ScanNumber(text, position, numbers[i]))
            break;
    }
    // Four bits per number, so versions compare correctly as integers while each number is below
    // 16.
    return static_cast<int32_t>(((numbers[0] & 0xF) << 8) + ((numbers[1] & 0xF) << 4) + (numbers[2] & 0xF));
}

AQVString AFilterEnvironment::GetPreFilterPath() {
    return AQVString(QV_PREFILTER_PATH);
}
