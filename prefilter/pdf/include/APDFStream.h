#pragma once
// A stream as a typed object: the chain of filters named by "Filter", the decoded bytes made once,
// and new decoded bytes encoded through the same chain with "Filter", "DecodeParms" and "Length"
// kept right.

#include "APDFObject.h"
#include "APDFStreamFilter.h"
#include "TPDFCFHolder.h"

#include <corefoundation/CFData.h>

#include <string>

class APDFArrayData;
class APDFStreamData;

class APDFStream : public APDFObject {
public:
    APDFStream() = default;
    ~APDFStream() override;

    // APDFObject::Init, then the stream data of the value (a reference is followed); false when the
    // value is no stream (a plain dictionary is still kept as the dictionary).
    bool Init(const APDFAutoType<APDFData>& value);
    const APDFAutoType<APDFStreamData>& GetStreamData() const { return fStreamData; }
    // A data over the raw bytes, not copied; empty without stream data.
    TPDFCFHolder<CFDataRef> CopyRawData() const;
    // "Filter" as an array (a single name becomes one element), built on first call.
    const APDFAutoType<APDFArrayData>& GetFilterNames();
    // "DecodeParms" as an array, cached only when it has one element per filter name; may be empty.
    const APDFAutoType<APDFArrayData>& GetDecodeParmsArray();
    // What "Filter" is written as: empty, the one name or the names array.
    APDFAutoType<APDFData> GetFilterValue();
    // What "DecodeParms" is written as: empty, the one element or the array.
    APDFAutoType<APDFData> GetDecodeParmsValue();
    // The first filter of the chain, built on first call; empty without names.
    // AQVNotFoundException for a name that is no name or that no filter knows.
    const APDFAutoType<APDFStreamFilter>& GetFilterChain();

    // The raw bytes decoded through the chain, first filter first, made once. Without filters the
    // raw bytes themselves. AQVNotReadyException when Init found no stream; filter errors pass on
    // and nothing is cached.
    virtual const TPDFCFHolder<CFDataRef>& GetDecodedData();
    // Encodes the bytes through the chain (last filter first), stores them and updates the
    // dictionary. Empty data change nothing. AQVNotReadyException when Init found no stream.
    virtual void SetDecodedData(const TPDFCFHolder<CFDataRef>& data);
    // A new filter for the name: Flate, ASCII85, ASCIIHex or RunLength by long or short name;
    // empty when it cannot be allocated; AQVNotFoundException for any other name.
    virtual APDFAutoType<APDFStreamFilter> CreateFilter(const std::string& name);

    // The filter and those linked behind it become the chain; names and parameters follow it.
    // The dictionary follows at the next SetDecodedData.
    void SetFilter(const APDFAutoType<APDFStreamFilter>& filter);

private:
    // An array of the value's elements when it is an array (that array itself), else of the value.
    APDFAutoType<APDFArrayData> ArrayOf(const std::string& key);
    // Sets the entry to the value (not null); an array built here first becomes its elements' owner.
    void StoreEntry(const std::string& key, const APDFAutoType<APDFData>& value);

    APDFAutoType<APDFStreamData> fStreamData;
    APDFAutoType<APDFStreamFilter> fFilterChain;
    APDFAutoType<APDFArrayData> fFilterNames;
    APDFAutoType<APDFArrayData> fDecodeParms;
    TPDFCFHolder<CFDataRef> fDecodedData;
    // SetFilter gave the stream a chain of its own; "DecodeParms" then follows that chain alone.
    bool fChainReplaced = false;
};
