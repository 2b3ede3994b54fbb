#pragma once
// The XML and binary property-list readers and writers. The readers take bytes from anywhere: they
// never abort, never recurse deeper than kQVPlistMaxDepth, never make an unbounded number of values,
// and answer a value only when every part of it is held exactly (else null and a reason).

#include "CFInternal.h"

#include <string>
#include <vector>

// The deepest nesting of arrays and dictionaries read or written.
constexpr int kQVPlistMaxDepth = 512;

CFPropertyListRef QVReadXMLPropertyList(const UInt8* bytes, size_t length, CFOptionFlags options,
                                        std::string& error);
CFPropertyListRef QVReadBinaryPropertyList(const UInt8* bytes, size_t length, CFOptionFlags options,
                                           std::string& error);

bool QVWriteXMLPropertyList(CFPropertyListRef plist, std::vector<UInt8>& out, std::string& error);
bool QVWriteBinaryPropertyList(CFPropertyListRef plist, std::vector<UInt8>& out, std::string& error);

// Why a string cannot be written in the format (empty when it can): U+0000 and lone surrogates in
// any format; in XML also the other characters XML 1.0 cannot hold.
std::string QVPlistStringProblem(CFStringRef s, bool xml);
// Why a date cannot be written in the format (empty when it can): not a number; in XML a year
// outside 0001 to 9999.
std::string QVPlistDateProblem(CFAbsoluteTime t, bool xml);

// ---- shared by both readers

// A string value from UTF-8 or UTF-16 (null when not valid).
CFStringRef QVPlistMakeString(const char* utf8, size_t length, bool isMutable);
CFDataRef QVPlistMakeData(const UInt8* bytes, size_t length, bool isMutable);
// {"CF$UID" = n}: a keyed archive's reference.
CFDictionaryRef QVPlistMakeUID(SInt64 n, bool isMutable);
// Marks a container made mutable while it was filled as what the options ask for.
void QVPlistSetMutable(CFTypeRef container, bool isMutable);

// Seconds from 2001-01-01T00:00:00Z to the start of the civil day.
SInt64 QVPlistSecondsOfDay(int year, unsigned month, unsigned day);
// The civil date and time of whole seconds from 2001-01-01T00:00:00Z.
void QVPlistCivilTime(SInt64 seconds, int& year, unsigned& month, unsigned& day, unsigned& hour,
                      unsigned& minute, unsigned& second);
