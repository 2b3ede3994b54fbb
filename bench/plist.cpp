// Reading and writing a preferences-like property list (300 presets of 16 values, about 380 KB in
// XML, 150 KB binary) in both formats, ours against libplist's on the same bytes. Before timing, both
// readers must find the same number of values, and libplist must read what ours writes back to the
// same count.

#include <corefoundation/CoreFoundation.h>

#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Builds one tree, serialises it once as XML and once as binary, and times both libraries reading
// those bytes and writing the tree. Get() owns the tree and both serialised forms for the life of
// the process, and main calls it first, so building them is never timed. main then parses each
// form with both readers and compares value counts, and starts the benchmarks only if they agree.
// Each benchmark takes one argument, 1 for XML and 0 for binary.
CFDictionaryRef Sample() {
    CFMutableArrayRef presets = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (int i = 0; i < 300; ++i) {
        CFMutableDictionaryRef p = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
        for (int k = 0; k < 12; ++k) {
            char key[32], text[64];
            std::snprintf(key, sizeof key, "scanSetting%02d", k);
            // The characters < and & have to be escaped in XML, so the XML runs include escaping
            // and unescaping, which the binary format does not need.
            std::snprintf(text, sizeof text, "value %d of preset %d <&>", k, i);
            CFStringRef ks = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
            CFStringRef vs = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
            CFDictionarySetValue(p, ks, vs);
            // The dictionary's callbacks retain the key and value, so releasing here leaves the
            // dictionary as owner. The numbers, date, data and presets below follow the same
            // pattern; CFSTR constants are not released.
            CFRelease(ks);
            CFRelease(vs);
        }
        SInt64 n = i * 37;
        double r = i * 0.25;
        CFNumberRef ni = CFNumberCreate(nullptr, kCFNumberSInt64Type, &n);
        CFNumberRef nr = CFNumberCreate(nullptr, kCFNumberFloat64Type, &r);
        // Seconds counted from 1 January 2001, so each preset has its own date, one second after
        // the last.
        CFDateRef d = CFDateCreate(nullptr, 600000000.0 + i);
        // The last byte makes the data differ between presets until the cast wraps: preset 256
        // gets 0 again, the same bytes as preset 0.
        const UInt8 bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, static_cast<UInt8>(i)};
        CFDataRef data = CFDataCreate(nullptr, bytes, 16);
        CFDictionarySetValue(p, CFSTR("scanResolution"), ni);
        CFDictionarySetValue(p, CFSTR("gamma"), nr);
        CFDictionarySetValue(p, CFSTR("creationDate"), d);
        CFDictionarySetValue(p, CFSTR("thumbnail"), data);
        CFRelease(ni);
        CFRelease(nr);
        CFRelease(d);
        CFRelease(data);
        CFArrayAppendValue(presets, p);
        CFRelease(p);
    }
    CFMutableDictionaryRef root = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(root, CFSTR("UserPresets"), presets);
    CFRelease(presets);
    return root;
}

// Counts the value itself plus everything below it, containers included and dictionary keys left
// out. The sample gives 1 root + 1 array + 300 x (1 dictionary + 16 values) = 5,102.
size_t CountCF(CFTypeRef v) {
    size_t n = 1;
    if (CFGetTypeID(v) == CFArrayGetTypeID()) {
        for (CFIndex i = 0; i < CFArrayGetCount(static_cast<CFArrayRef>(v)); ++i) {
            n += CountCF(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(v), i));
        }
    } else if (CFGetTypeID(v) == CFDictionaryGetTypeID()) {
        auto d = static_cast<CFDictionaryRef>(v);
        std::vector<const void*> keys(static_cast<size_t>(CFDictionaryGetCount(d))), values(keys.size());
        CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        for (const void* x : values) {
            n += CountCF(x);
        }
    }
    return n;
}

// Has to follow the same counting rule as CountCF, since main compares the two totals for
// equality.
size_t CountPlist(plist_t node) {
    size_t n = 1;
    if (plist_get_node_type(node) == PLIST_ARRAY) {
        for (uint32_t i = 0; i < plist_array_get_size(node); ++i) {
            n += CountPlist(plist_array_get_item(node, i));
        }
    } else if (plist_get_node_type(node) == PLIST_DICT) {
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        char* key = nullptr;
        plist_t value = nullptr;
        // A null value marks the end of the dictionary. Each step hands over a newly allocated
        // key, which is freed here, while the value still belongs to the node and must not be
        // freed.
        for (plist_dict_next_item(node, it, &key, &value); value != nullptr;
             plist_dict_next_item(node, it, &key, &value)) {
            std::free(key);
            n += CountPlist(value);
        }
        std::free(it);
    }
    return n;
}

// Members are initialised in declaration order, so tree has to stay first: the other two serialise
// it.
struct Lists {
    CFDictionaryRef tree = Sample();
    CFDataRef xml = CFPropertyListCreateData(nullptr, tree, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    CFDataRef binary = CFPropertyListCreateData(nullptr, tree, kCFPropertyListBinaryFormat_v1_0, 0, nullptr);
};

Lists& Get() {
    static Lists lists;
    return lists;
}

// The node stays null when parsing fails, which main tests for. Otherwise the caller owns it and
// must call plist_free.
plist_t TheirRead(CFDataRef data, bool xml) {
    plist_t node = nullptr;
    const char* b = reinterpret_cast<const char*>(CFDataGetBytePtr(data));
    uint32_t n = static_cast<uint32_t>(CFDataGetLength(data));
    if (xml) {
        plist_from_xml(b, n, &node);
    } else {
        plist_from_bin(b, n, &node);
    }
    return node;
}

void BM_ReadOurs(benchmark::State& state) {
    CFDataRef data = state.range(0) ? Get().xml : Get().binary;
    for (auto _ : state) {
        CFPropertyListRef p = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
        benchmark::DoNotOptimize(p);
        // The release is inside the timed loop, so the figure covers building and tearing down the
        // tree, as plist_free does in the libplist case.
        CFRelease(p);
    }
    // Bytes are those of the chosen format, so compare rates between libraries for one format;
    // between XML and binary, compare the time per iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * CFDataGetLength(data));
}
BENCHMARK(BM_ReadOurs)->ArgName("xml")->Arg(1)->Arg(0);

void BM_ReadLibplist(benchmark::State& state) {
    CFDataRef data = state.range(0) ? Get().xml : Get().binary;
    for (auto _ : state) {
        plist_t node = TheirRead(data, state.range(0) != 0);
        benchmark::DoNotOptimize(node);
        plist_free(node);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * CFDataGetLength(data));
}
BENCHMARK(BM_ReadLibplist)->ArgName("xml")->Arg(1)->Arg(0);

// No byte count is set, so writers are compared by time per iteration.
void BM_WriteOurs(benchmark::State& state) {
    CFPropertyListFormat f =
        state.range(0) ? kCFPropertyListXMLFormat_v1_0 : kCFPropertyListBinaryFormat_v1_0;
    for (auto _ : state) {
        CFDataRef d = CFPropertyListCreateData(nullptr, Get().tree, f, 0, nullptr);
        benchmark::DoNotOptimize(d);
        CFRelease(d);
    }
}
BENCHMARK(BM_WriteOurs)->ArgName("xml")->Arg(1)->Arg(0);

// libplist writing the same tree (read once from our bytes).
void BM_WriteLibplist(benchmark::State& state) {
    // Parsed outside the loop, so only serialising and freeing the output are timed.
    plist_t node = TheirRead(Get().xml, true);
    for (auto _ : state) {
        char* out = nullptr;
        uint32_t n = 0;
        if (state.range(0)) {
            plist_to_xml(node, &out, &n);
            plist_to_xml_free(out);
        } else {
            plist_to_bin(node, &out, &n);
            plist_to_bin_free(out);
        }
        benchmark::DoNotOptimize(n);
    }
    plist_free(node);
}
BENCHMARK(BM_WriteLibplist)->ArgName("xml")->Arg(1)->Arg(0);

} // namespace

int main(int argc, char** argv) {
    // The peer's reading is checked before any time is trusted.
    Lists& l = Get();
    size_t ours = CountCF(l.tree);
    for (bool xml : {true, false}) {
        plist_t node = TheirRead(xml ? l.xml : l.binary, xml);
        CFPropertyListRef back =
            CFPropertyListCreateWithData(nullptr, xml ? l.xml : l.binary, 0, nullptr, nullptr);
        size_t theirs = node != nullptr ? CountPlist(node) : 0;
        // The null tests come first because CountCF cannot take a null reference; a null node has
        // already been counted as 0, so the message can still print a number.
        if (node == nullptr || back == nullptr || theirs != ours || CountCF(back) != ours) {
            std::fprintf(stderr, "the readers disagree (%s): ours %zu, libplist %zu\n",
                         xml ? "XML" : "binary", ours, theirs);
            return 1;
        }
        plist_free(node);
        CFRelease(back);
    }
    std::printf("%zu values; XML %ld bytes, binary %ld bytes\n", ours,
                static_cast<long>(CFDataGetLength(l.xml)), static_cast<long>(CFDataGetLength(l.binary)));
    // Runs after the check, so a disagreement exits with status 1 before any benchmark starts.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
