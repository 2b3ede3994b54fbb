#pragma once
// What the panel's files share: localised texts, numbers in arrays and sizes of crop items.

#include <capturekit/SCICPresetUIController.h>

namespace qv::panel {

CFStringRef L(CFStringRef key); // the framework's text for key (the key when missing); autoreleased
CFNumberRef Num(long value);    // autoreleased
long IntAt(CFArrayRef array, CFIndex index, long fallback = 0);
CFIndex IndexOfInt(CFArrayRef array, long value); // -1 when absent
long IntValue(id number, long fallback = 0);
bool SizeIsZero(NSSize s);
bool SameSize(NSSize a, NSSize b);
NSSize ItemSize(NSMenuItem* item);          // the size text it represents; zero for none
CFStringRef ItemSizeText(NSMenuItem* item); // null for none

} // namespace qv::panel
