#pragma once
// Reader of the old text property-list format (and of ".strings" files).

#include "CFInternal.h"

// Decodes the bytes of a text property list: UTF-16 with a byte-order mark, else UTF-8, else Latin-1.
bool QVDecodeTextPropertyList(const UInt8* bytes, CFIndex length, std::u16string& text);
// One value, or a bare list of "key = value;" entries (an empty text gives an empty dictionary);
// null with a reason on malformed input.
CFPropertyListRef QVParseTextPropertyList(const std::u16string& text, CFOptionFlags options,
                                          std::string& error);
