#pragma once
// Helpers of the value tests: an in-memory sink, writing a value to text, scanning text, and a
// stand-in for the document at the top of an owner chain.

#include "APDFContentComposer.h"
#include "APDFContentScanner.h"
#include "APDFData.h"
#include "APDFReferenceData.h"
#include "APDFStreamWriter.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace values_test {

class StringSink : public IPDFWriter {
public:
    uint64_t Write(const void* bytes, uint64_t count) override {
        text.append(static_cast<const char*>(bytes), count);
        return count;
    }
    std::string text;
};

// The written form, with "\n" as the line end unless another is given.
inline std::string Written(const APDFAutoType<APDFElement>& element, const std::string& eol = "\n") {
    StringSink sink;
    APDFContentComposer composer(&sink, false, false);
    composer.SetEOL(eol);
    composer.WriteData(element);
    return sink.text;
}

// The scanner points into the text, which must outlive it.
inline APDFContentScanner ScannerOver(const std::string& text) {
    return APDFContentScanner(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}
APDFContentScanner ScannerOver(std::string&& text) = delete;
inline APDFContentScanner ScannerOver(const char* text) {
    return APDFContentScanner(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

// What is left in the scanner's window.
inline std::string Rest(const APDFDataProxy& window) {
    return std::string(reinterpret_cast<const char*>(window.GetBytes()), window.GetLength());
}

// Stands for a cross-reference entry: answers its object's value.
class FakeEntry : public APDFElement {
public:
    APDFAutoType<APDFData> GetData() override { return value; }
    void Write(APDFContentComposer&) override {}
    APDFAutoType<APDFData> value;
};

// Stands for the document: resolves object numbers to entries and records every change report.
class FakeDocument : public APDFElement {
public:
    APDFAutoType<APDFElement> Resolve(const APDFReferenceValue& reference) override {
        ++resolveCount;
        auto found = entries.find(reference.GetNumber());
        if (found == entries.end())
            return {};
        return found->second;
    }
    void ChildChanged(APDFElement* child) override { changedChildren.push_back(child); }
    void Write(APDFContentComposer&) override {}

    // Makes object number n with the given value, owned by an entry under this document.
    void AddObject(uint64_t number, const APDFAutoType<APDFData>& value) {
        auto entry = APDFAutoType<FakeEntry>::Create();
        entry->value = value;
        entry->SetOwner(this);
        if (value)
            value->SetOwner(entry.Get());
        entries[number] = entry;
    }

    std::map<uint64_t, APDFAutoType<FakeEntry>> entries;
    std::vector<APDFElement*> changedChildren;
    int resolveCount = 0;
};

} // namespace values_test
