#pragma once
// A stream as a value: its dictionary and its raw, still filtered bytes, which stay a range of the
// document's input until the stream is rewritten.

#include "APDFData.h"
#include "APDFDataProxy.h"
#include "TPDFCFHolder.h"

#include <corefoundation/CFData.h>

class APDFContentScanner;
class APDFDictionaryData;
class APDFNumberData;

class APDFStreamData : public APDFData {
public:
    APDFStreamData() = default;
    ~APDFStreamData() override;

    // The dictionary, "stream", the raw bytes, "endstream", each separated by the line end (CR LF
    // after "stream" when the line end is a lone CR).
    void Write(APDFContentComposer& composer) override;
    // The dictionary's count; 0 without one.
    uint64_t ReleaseResolved(bool release) override;
    APDFAutoType<APDFDictionaryData> AsDictionary() override;
    APDFAutoType<APDFStreamData> AsStream() override;

    APDFAutoType<APDFDictionaryData>& GetDictionary() { return fDictionary; }
    // Keeps the new dictionary and becomes its owner.
    void SetDictionary(const APDFAutoType<APDFDictionaryData>& dictionary);
    APDFDataProxy& GetDataProxy() { return fBytes; }
    // "Length" as a number (a reference is followed); set to 0 first when absent.
    // AQVNotFoundException when it is no number.
    APDFAutoType<APDFNumberData> GetLengthEntry();
    // Takes exactly "Length" bytes from the scanner, which stands at the first data byte;
    // AQVNotFoundException, scanner unmoved, when fewer are left.
    void ReadData(APDFContentScanner& scanner);
    // The data become the raw bytes (kept alive here) and "Length" follows; the stream reports a
    // change. AQVInternalException, nothing changed, for data longer than a 32-bit "Length" holds.
    void SetData(const TPDFCFHolder<CFDataRef>& data);
    // The data whose bytes the range covers since the last SetData; empty while they are input bytes.
    const TPDFCFHolder<CFDataRef>& GetBacking() const { return fBacking; }

private:
    APDFAutoType<APDFDictionaryData> fDictionary;
    APDFDataProxy fBytes;
    TPDFCFHolder<CFDataRef> fBacking;
};
