// Service URIs and archived service infos. The first byte chooses: even, the rest is a URI that is
// parsed; a service info is made from it and its standard and universal URIs are generated and parsed
// again. Odd, the rest is an archive read back into a service info, whose URIs are then asked for.

#include <devicemodel/ADMServiceInfoImp.h>
#include <devicemodel/ADMServiceURI.h>
#include <devicemodel/DMConstants.h>

#include <cstddef>
#include <cstdint>

namespace {

void Exercise(ADMServiceInfoImp* info) {
    if (info == nullptr) {
        return;
    }
    CFStringRef standard = info->uri();
    CFStringRef universal = info->universalURIWithScheme(CFSTR("fuzz"));
    for (CFStringRef uri : {standard, universal}) {
        if (uri != nullptr) {
            NSRef<ADMServiceURIParser*> again =
                NSRef<ADMServiceURIParser*>::adopt(ADMServiceURIParser::alloc()->initWithURI(uri));
            again->parse();
        }
    }
    info->hash();
    info->dataRepresentation();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) {
        return 0;
    }
    NSAutoreleasePool pool;
    if (data[0] % 2 == 0) {
        CFStringRef text = CFStringCreateWithBytes(nullptr, data + 1, static_cast<CFIndex>(size - 1),
                                                   kCFStringEncodingUTF8, false);
        if (text == nullptr) {
            return 0;
        }
        NSRef<ADMServiceURIParser*> parser =
            NSRef<ADMServiceURIParser*>::adopt(ADMServiceURIParser::alloc()->initWithURI(text));
        if (parser->parse()) {
            parser->isStandardURI();
            NSRef<ADMServiceInfoImp*> info = NSRef<ADMServiceInfoImp*>::adopt(
                ADMServiceInfoImp::alloc()->initWithSpec(parser->components()));
            Exercise(info);
        }
        CFRelease(text);
    } else {
        CFDataRef archive = CFDataCreate(nullptr, data + 1, static_cast<CFIndex>(size - 1));
        Exercise(ADMServiceInfoImp::serviceInfoWithData(archive));
        CFRelease(archive);
    }
    return 0;
}
