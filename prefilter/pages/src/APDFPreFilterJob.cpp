#include "APDFPreFilterJob.h"

#include "ACUPSLogger.h"
#include "AJobCFSupport.h"
#include "APDFContentComposer.h"
#include "APDFDocument.h"
#include "APDFPreFilter.h"
#include "APDFStreamWriter.h"
#include "AQVException.h"

#include <corefoundation/CFArray.h>
#include <corefoundation/CFBundle.h>
#include <corefoundation/CFURL.h>

#include <cerrno>
#include <unistd.h>

namespace {

bool WriteAll(int fd, const uint8_t* bytes, size_t length) {
    while (length != 0) {
        const ssize_t written = write(fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

bool APDFPreFilterJob::HasImageEnhancerFor(const std::string& imagerName) {
    CFBundleRef bundle = CFBundleGetMainBundle();
    TPDFCFHolder<CFStringRef> name = jobcf::MakeString(imagerName);
    if (!bundle || !name)
        return false;
    TPDFCFHolder<CFURLRef> folder = TPDFCFHolder<CFURLRef>::Adopt(CFBundleCopyBuiltInPlugInsURL(bundle));
    if (!folder)
        return false;
    TPDFCFHolder<CFArrayRef> plugIns =
        TPDFCFHolder<CFArrayRef>::Adopt(CFBundleCreateBundlesFromDirectory(nullptr, folder.Get(), nullptr));
    for (CFIndex i = 0; plugIns && i < CFArrayGetCount(plugIns.Get()); ++i) {
        CFBundleRef plugIn =
            static_cast<CFBundleRef>(const_cast<void*>(CFArrayGetValueAtIndex(plugIns.Get(), i)));
        CFTypeRef imagers = CFBundleGetValueForInfoDictionaryKey(plugIn, CFSTR("SupportedImagers"));
        if (imagers && CFGetTypeID(imagers) == CFArrayGetTypeID()) {
            CFArrayRef list = static_cast<CFArrayRef>(imagers);
            if (CFArrayContainsValue(list, CFRangeMake(0, CFArrayGetCount(list)), name.Get()))
                return true;
        }
    }
    return false;
}

void APDFPreFilterJob::Compose(ACommandLineJobInfo& jobInfo, APDFMemoryWriter& output) {
    const TPDFCFHolder<CFDataRef> input = TPDFCFHolder<CFDataRef>::Retain(jobInfo.GetInputData());
    if (!input)
        throw AQVNotReadyException();
    try {
        // The stages come with the page engine; until then a job that asks for one gets its
        // document through unchanged.
        const bool imageStage = HasImageEnhancerFor(jobInfo.GetImagerName());
        const bool colorStage = jobInfo.IsReduceKChannelEnabled() || jobInfo.IsBlackExtractionEnabled();
        if (imageStage || colorStage)
            ACUPSLogger(ACUPSLogger::kDebug, STDERR_FILENO)
                .Log("Page processing (%s%s%s) is not available; the document passes unchanged",
                     imageStage ? "image enhancement" : "", imageStage && colorStage ? ", " : "",
                     colorStage ? "colour patching" : "");

        APDFAutoType<APDFDocument> document = APDFPreFilter::CreateDocument(input.Get());
        APDFContentComposer composer(&output, false, true);
        composer.WriteData(document);
    } catch (const std::exception&) {
        output.Clear();
        const CFIndex length = CFDataGetLength(input.Get());
        if (length > 0 && output.Write(CFDataGetBytePtr(input.Get()), static_cast<uint64_t>(length)) !=
                              static_cast<uint64_t>(length))
            throw AQVInternalException();
    }
}

void APDFPreFilterJob::Run(ACommandLineJobInfo& jobInfo) {
    if (!jobInfo.GetInputData())
        throw AQVNotReadyException();
    APDFMemoryWriter output;
    Compose(jobInfo, output);
    if (!WriteAll(STDOUT_FILENO, output.GetBytes().data(), output.GetBytes().size()))
        throw AQVInternalException();
}
