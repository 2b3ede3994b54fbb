#pragma once
// The framework's extensions of arrays, data, dictionaries, errors, strings and XML nodes. On the
// platform they are methods added to those classes; here each is a free function whose first argument
// is the receiver and whose name is the selector's first part (so `com_qv_dmf_insertObject` is
// com_qv_dmf_insertObject:usingSortFunction:context:). Objects answered are autoreleased; a null
// receiver answers null, NO or 0.

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSCharacterSet.h>
#include <foundation/NSObject.h>

#include <cstdint>

class ADMInfo;
class NSXMLDocument;
class NSXMLElement;

// ---- mutable arrays ----
// Inserts object before the first element e for which sortFunction(e, object, context) answers
// kCFCompareGreaterThan; appends it when there is none (equal elements stay before it).
void com_qv_dmf_insertObject(CFMutableArrayRef array, id object, CFComparatorFunction sortFunction,
                             void* context);

// ---- data ----
CFDataRef com_qv_dmf_base64Data(CFDataRef data);     // RFC 4648 text, "=" padding, no line breaks
CFStringRef com_qv_dmf_base64String(CFDataRef data); // the same text as a string
// The MD5 digest's bytes 0-7 and 8-15, each read least significant byte first, combined by exclusive or.
uint64_t com_qv_dmf_MD5Hash(CFDataRef data);
bool com_qv_dmf_hasNULLTermination(CFDataRef data);                     // YES when any byte is 0
CFStringRef com_qv_dmf_hexadecimalRepresentationString(CFDataRef data); // upper case, no separators

// ---- dictionaries ----
// Every key of other is in the receiver with a matching value: arrays contain the other's element(s),
// dictionaries match recursively (a plain other value standing for {key: value}), others are equal.
bool com_qv_dmf_containsObjectsFromDictionary(CFDictionaryRef receiver, CFDictionaryRef other);
// The receiver holds, for every child of the information node, the child's text (stringValue) under the
// child's "name" property, its own values read as text; NO for a null node, and when the receiver has
// fewer entries than the node has children. A node without children matches.
bool com_qv_dmf_matchesModelInfoAlert(CFDictionaryRef receiver, ADMInfo* node);

// ---- errors ----
// The value under key in the error's user information.
id objectForKey(CFErrorRef error, CFStringRef key);

// ---- strings ----
CFStringRef com_qv_dmf_treatKeyStringAsFileName(CFStringRef s); // "_" for the empty string, else hex UTF-8
CFStringRef com_qv_dmf_treatFileNameStringAsKey(CFStringRef s); // the reverse; null for invalid hex
CFStringRef com_qv_dmf_hexadecimalRepresentationString(CFStringRef s); // of the UTF-8 bytes, upper case
// Pairs of hexadecimal digits (a final single digit is ignored); null for any other character.
CFDataRef com_qv_dmf_dataFromHexadecimalRepresentation(CFStringRef s);
CFStringRef com_qv_dmf_stringFromHexadecimalRepresentation(CFStringRef s); // null unless valid UTF-8
// The date the text gives in a calendar format (see NSDate), or null.
CFDateRef com_qv_dmf_dateUsingFormat(CFStringRef s, CFStringRef format);
uint64_t com_qv_dmf_MD5Hash(CFStringRef s);           // of the UTF-8 bytes
bool com_qv_dmf_isIPv4Adress(CFStringRef s);          // contains "."
bool com_qv_dmf_isIPv6Adress(CFStringRef s);          // contains ":"
bool com_qv_dmf_isIPv6LinkLocalAdress(CFStringRef s); // begins with "FE80::", any case
// Percent escapes of the UTF-8 bytes, also of ";/?:@&=+,".
CFStringRef com_qv_dmf_stringByEncodingToURLNotation(CFStringRef s);
CFStringRef com_qv_dmf_trimCharactersInSet(CFStringRef s, NSCharacterSet* set);
// Base64 text (white space anywhere) back to bytes; null for anything RFC 4648 does not allow.
CFDataRef com_qv_dmf_dataDecodedWithBase64(CFStringRef s);

// Data-store paths: an optional domain step domain[@name="..."] and item steps item[@key="..."] joined
// by "/".
CFStringRef com_qv_dmf_dataStoreDomainName(CFStringRef path);
CFArrayRef com_qv_dmf_dataStoreKeyList(CFStringRef path);
CFStringRef com_qv_dmf_stringByAppendingDataStorePathComponent(CFStringRef path, CFStringRef key);
CFStringRef com_qv_dmf_stringByConvertingToDataStoreItemPath(CFStringRef key);
CFStringRef com_qv_dmf_stringByConvertingToDataStoreDomainName(CFStringRef name);
bool com_qv_dmf_isValidDataStoreKey(CFStringRef key); // 1 to 100 characters

// ---- XML ----
// Parses as is, then once more repairing the markup; null (and *error when asked, owned by the caller)
// when neither gives a document.
NSXMLDocument* com_qv_dmf_DocumentWithData(CFDataRef data, CFErrorRef* error);
NSXMLDocument* com_qv_dmf_DocumentWithXMLString(CFStringRef text, CFErrorRef* error);
NSXMLElement* com_qv_dmf_elementForName(NSXMLElement* element, CFStringRef name);
NSXMLElement* com_qv_dmf_elementForLocalName(NSXMLElement* element, CFStringRef localName, CFStringRef URI);
// Child elements whose local name is localName, in any namespace, in document order.
CFArrayRef com_qv_dmf_elementsForLocalName(NSXMLElement* element, CFStringRef localName);
NSXMLElement* com_qv_dmf_elementForLocalName(NSXMLElement* element, CFStringRef localName);
// Sets the text of the child element of that local name, or adds such a child as the last one.
void DMFSetStringValue(NSXMLElement* element, CFStringRef value, CFStringRef localName);
