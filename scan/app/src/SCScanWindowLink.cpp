// The one link to the scan window.

#include <scandesk/SCScanWindowLink.h>

namespace {
class NoWindow final : public SCScanWindowLink {};
NoWindow gNoWindow;
SCScanWindowLink* gLink = nullptr;
} // namespace

void SCSetScanWindowLink(SCScanWindowLink* link) {
    gLink = link;
}

SCScanWindowLink* SCGetScanWindowLink() {
    return gLink != nullptr ? gLink : &gNoWindow;
}
