#pragma once
// The value base with its typed casts, and the container template every concrete value is built on.

#include "APDFElement.h"

class APDFNumberData;
class APDFBooleanData;
class APDFNameData;
class APDFStringData;
class APDFBinaryStringData;
class APDFArrayData;
class APDFDictionaryData;
class APDFStreamData;
class APDFCommandData;
class APDFReferenceData;

class APDFData : public APDFElement {
public:
    // Every value answers itself.
    APDFAutoType<APDFData> GetData() override;
    // The owner's indirect object when this value is the owner's top-level value, else empty.
    APDFAutoType<APDFIndirectData> GetIndirect() override;

    // Typed casts; the base answers empty. A reference answers most of them for its target.
    virtual APDFAutoType<APDFNumberData> AsNumber();
    virtual APDFAutoType<APDFBooleanData> AsBoolean();
    virtual APDFAutoType<APDFNameData> AsName();
    virtual APDFAutoType<APDFStringData> AsStringData();
    virtual APDFAutoType<APDFBinaryStringData> AsBinaryStringData();
    virtual APDFAutoType<APDFArrayData> AsArray();
    virtual APDFAutoType<APDFDictionaryData> AsDictionary();
    virtual APDFAutoType<APDFStreamData> AsStream();
    virtual APDFAutoType<APDFCommandData> AsCommand();
    virtual APDFAutoType<APDFReferenceData> AsReference();

    // Throwing casts: the cast's holder, or AQVNotFoundException (-43, no message) when it is empty.
    static APDFAutoType<APDFNumberData> RequireNumber(APDFData& data);
    static APDFAutoType<APDFBooleanData> RequireBoolean(APDFData& data);
    static APDFAutoType<APDFNameData> RequireName(APDFData& data);
    static APDFAutoType<APDFStringData> RequireString(APDFData& data);
    static APDFAutoType<APDFBinaryStringData> RequireBinaryString(APDFData& data);
    static APDFAutoType<APDFArrayData> RequireArray(APDFData& data);
    static APDFAutoType<APDFDictionaryData> RequireDictionary(APDFData& data);
    static APDFAutoType<APDFStreamData> RequireStream(APDFData& data);
    static APDFAutoType<APDFCommandData> RequireCommand(APDFData& data);
    static APDFAutoType<APDFReferenceData> RequireReference(APDFData& data);

    // The same on a holder; an empty holder (a null value) throws too.
    static APDFAutoType<APDFNumberData> RequireNumber(const APDFAutoType<APDFData>& data);
    static APDFAutoType<APDFBooleanData> RequireBoolean(const APDFAutoType<APDFData>& data);
    static APDFAutoType<APDFNameData> RequireName(const APDFAutoType<APDFData>& data);
    static APDFAutoType<APDFStringData> RequireString(const APDFAutoType<APDFData>& data);
    static APDFAutoType<APDFBinaryStringData> RequireBinaryString(const APDFAutoType<APDFData>& data);
    static APDFAutoType<APDFArrayData> RequireArray(const APDFAutoType<APDFData>& data);
    static APDFAutoType<APDFDictionaryData> RequireDictionary(const APDFAutoType<APDFData>& data);
    static APDFAutoType<APDFStreamData> RequireStream(const APDFAutoType<APDFData>& data);
    static APDFAutoType<APDFCommandData> RequireCommand(const APDFAutoType<APDFData>& data);
    static APDFAutoType<APDFReferenceData> RequireReference(const APDFAutoType<APDFData>& data);
};

// A value holding one T, value-initialised (0, false, empty). Whoever replaces the value of a
// container that may have an owner calls NotifyChanged first, when the new value differs.
template <class T> class APDFValueContainer : public APDFData {
public:
    using ContentType = T;

    const T& GetContent() const { return fContent; }
    // Direct access; changes through it report nothing.
    T& GetContentRef() { return fContent; }
    // Stores without reporting.
    void SetContent(const T& content) { fContent = content; }
    // Reports the change first (NotifyChanged) when the new content differs, then stores it in
    // every case (a number equal within the tolerance still takes the new form); answers whether
    // it differed.
    bool ChangeContent(const T& content) {
        const bool differs = !(fContent == content);
        if (differs)
            NotifyChanged();
        fContent = content;
        return differs;
    }

protected:
    T fContent{};
};
