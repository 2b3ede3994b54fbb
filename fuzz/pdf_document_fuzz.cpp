// Opens the input as a PDF document, resolves every listed object, writes it unchanged (which must
// give the input back when nothing was recorded as changed), then changes the catalog, adds an
// object and writes both kinds of update.

#include "APDFCatalog.h"
#include "APDFContentComposer.h"
#include "APDFDictionaryData.h"
#include "APDFDocument.h"
#include "APDFNumberData.h"
#include "APDFStreamWriter.h"
#include "APDFXRefTable.h"
#include "AQVException.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

namespace {

void Write(APDFDocument& document, bool writeAll, bool release, APDFMemoryWriter& sink) {
    APDFContentComposer composer(&sink, writeAll, release);
    composer.WriteData(APDFAutoType<APDFDocument>(&document));
}

void ResolveAll(APDFDocument& document) {
    std::set<uint64_t> done;
    for (APDFXRefTable* section = document.GetXRefTable().Get(); section;
         section = section->GetPrev().Get()) {
        section->ForEachEntry([&](uint64_t number, const APDFReferenceValue& entry) {
            if (!done.insert(number).second)
                return;
            APDFAutoType<APDFElement> element =
                document.Resolve(APDFReferenceValue(number, entry.GetGeneration()));
            try {
                if (element)
                    element->GetData();
            } catch (const AQVException&) {
            }
        });
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    APDFAutoType<APDFDocument> document = APDFAutoType<APDFDocument>::Create();
    document->SetData(APDFDataProxy(data, size));
    try {
        APDFAutoType<APDFCatalog> catalog = document->GetCatalog();
        ResolveAll(*document);
        APDFMemoryWriter unchanged;
        Write(*document, false, false, unchanged);
        if (document->GetChangedRanges().empty() &&
            (unchanged.GetBytes().size() != size ||
             (size != 0 && std::memcmp(unchanged.GetBytes().data(), data, size) != 0)))
            std::abort();
        if (!catalog)
            return 0;
        APDFAutoType<APDFNumberData> mark = APDFAutoType<APDFNumberData>::Create();
        catalog->GetDictionary()->SetValue("QVFuzz", mark);
        APDFAutoType<APDFDictionaryData> added = APDFAutoType<APDFDictionaryData>::Create();
        catalog->GetDictionary()->SetValue("QVAdded", document->AddObject(added));
        APDFMemoryWriter changed, full;
        Write(*document, false, false, changed);
        Write(*document, true, true, full);
    } catch (const AQVException&) {
        // Damaged input: a clean failure is the expected outcome.
    }
    return 0;
}
