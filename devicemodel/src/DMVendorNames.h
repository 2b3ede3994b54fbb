#pragma once
// The maker's vendor names: the installation setting "DMVendorNames" (an array of texts), else the
// build's default list. Names compare in lower case.

#include <corefoundation/CoreFoundation.h>

namespace qv::dm {

extern const CFStringRef kDMVendorNamesSetting; // "DMVendorNames"

// The names in lower case (autoreleased).
CFArrayRef MakerVendorNames();
// YES when name, lower-cased, is one of them; NO for null.
bool IsMakerVendorName(CFStringRef name);

} // namespace qv::dm
