// Forms are drawn by many pages, and each page decides on its own: a form a page repaints is written
// as a copy that only that page draws, so that every other page still prints the form as it was.

#include "APDFColorPatchingHelper.h"

#include "APDFContentComposer.h"
#include "APDFContentScanner.h"
#include "APDFDocument.h"
#include "APDFNumberData.h"
#include "APDFPageNode.h"
#include "APDFStreamData.h"
#include "APDFStreamWriter.h"
#include "APDFString.h"
#include "AQVException.h"

namespace {

// A dictionary of its own with the entries of the original, written out and read back: nothing of
// the original (whose values go when the page's resolved values are released) is shared.
APDFAutoType<APDFDictionaryData> CopyOf(const APDFAutoType<APDFDictionaryData>& original) {
    APDFAutoType<APDFDictionaryData> copy;
    if (original) {
        APDFMemoryWriter writer;
        APDFContentComposer composer(&writer, false, false);
        composer.WriteData(original);
        const std::vector<uint8_t>& bytes = writer.GetBytes();
        APDFContentScanner scanner(bytes.data(), bytes.size());
        APDFAutoType<APDFData> value = scanner.ScanValue();
        copy = value ? value->AsDictionary() : nullptr;
    } else {
        copy = APDFAutoType<APDFDictionaryData>::Create();
    }
    if (!copy)
        throw AQVInternalException();
    return copy;
}

} // namespace

APDFAutoType<APDFDictionaryData>& APDFColorPatchingHelper::PageXObjects() {
    if (fPageXObjects)
        return fPageXObjects;
    APDFGraphicsProcessor* processor = GetProcessor();
    const APDFAutoType<APDFPage> page = processor ? processor->GetCurrentPage() : nullptr;
    if (!page)
        throw AQVInternalException();
    // The page gets resources of its own: those it had (maybe from the pages tree above it), with an
    // XObject dictionary of its own.
    const APDFAutoType<APDFResource> resources = page->GetResources();
    APDFAutoType<APDFDictionaryData> own =
        CopyOf(resources ? resources->GetDictionary() : APDFAutoType<APDFDictionaryData>());
    fPageXObjects = CopyOf(resources ? resources->GetXObjects() : APDFAutoType<APDFDictionaryData>());
    own->SetValue("XObject", fPageXObjects);
    page->GetDictionary()->SetValue("Resources", own);
    return fPageXObjects;
}

APDFColorPatchingHelper::PageCopy&
APDFColorPatchingHelper::CopyForPage(const APDFAutoType<APDFDrawableContent>& content) {
    const uint64_t number = content->GetReference().GetNumber();
    auto found = fPageCopies.find(number);
    if (found != fPageCopies.end())
        return found->second;
    APDFGraphicsProcessor* processor = GetProcessor();
    const APDFAutoType<APDFDocument> document = processor ? processor->GetDocument() : nullptr;
    const APDFAutoType<APDFStream>& original = content->GetStream();
    if (!document || !original)
        throw AQVInternalException();

    // The dictionary without what describes the old bytes; the copy's bytes are Flate-compressed.
    APDFAutoType<APDFDictionaryData> dictionary = CopyOf(original->GetDictionary());
    for (const char* key : {"Length", "Filter", "DecodeParms", "DL", "F", "FFilter", "FDecodeParms"})
        dictionary->GetContentRef().erase(key);
    APDFAutoType<APDFNameData> flate = APDFAutoType<APDFNameData>::Create();
    if (!flate)
        throw AQVInternalException();
    flate->SetContent("FlateDecode");
    dictionary->SetValue("Filter", flate);
    APDFAutoType<APDFStreamData> data = APDFAutoType<APDFStreamData>::Create();
    if (!data)
        throw AQVInternalException();
    data->SetDictionary(dictionary);
    APDFAutoType<APDFReferenceData> reference = document->AddObject(data);
    PageCopy copy;
    copy.stream = APDFAutoType<APDFStream>::Create();
    if (!reference || !copy.stream || !copy.stream->Init(data))
        throw AQVInternalException();
    copy.reference = reference->GetReferenceValue();
    copy.stream->SetDecodedData(content->GetDecodedData());
    fPageCopies.emplace(number, copy);

    // What drew it names the copy from now on, for this page only: every drawing of the form on
    // the page, which all take the page's one decision.
    std::vector<APDFAutoType<APDFDrawableContent>> drawings = {content};
    auto drawn = fPageDrawings.find(number);
    if (drawn != fPageDrawings.end())
        drawings.insert(drawings.end(), drawn->second.begin(), drawn->second.end());
    for (const APDFAutoType<APDFDrawableContent>& drawing : drawings) {
        APDFAutoType<APDFReferenceData> name = APDFAutoType<APDFReferenceData>::Create();
        if (!name)
            throw AQVInternalException();
        name->SetContent(APDFReferenceValue(copy.reference.GetNumber(), copy.reference.GetGeneration()));
        if (APDFAutoType<APDFDictionaryData> xobjects = XObjectsOf(drawing->GetDrawer()))
            xobjects->SetValue(drawing->GetDrawnName(), name);
    }
    return fPageCopies.find(number)->second;
}

void APDFColorPatchingHelper::NoteDrawing(const APDFAutoType<APDFDrawableContent>& content) {
    if (!content || !content->GetDrawer())
        return;
    // One entry for each drawer and name the form is drawn by on this page.
    std::vector<APDFAutoType<APDFDrawableContent>>& drawings =
        fPageDrawings[content->GetReference().GetNumber()];
    for (const APDFAutoType<APDFDrawableContent>& drawing : drawings)
        if (drawing.Get() == content.Get() || (drawing->GetDrawer().Get() == content->GetDrawer().Get() &&
                                               drawing->GetDrawnName() == content->GetDrawnName()))
            return;
    drawings.push_back(content);
}

APDFAutoType<APDFDictionaryData>
APDFColorPatchingHelper::XObjectsOf(const APDFAutoType<APDFDrawableContent>& drawer) {
    // The page's content, and a form without resources, draw with the page's names.
    if (!drawer || !drawer->GetDrawer() || !drawer->HasOwnResources())
        return PageXObjects();
    const APDFAutoType<APDFResource>& resources = drawer->GetResources();
    // Resources without XObjects name no form that a viewer would draw: nothing to point elsewhere.
    if (!resources || !resources->GetXObjects())
        return {};
    PageCopy& copy = CopyForPage(drawer);
    if (!copy.xobjects) {
        APDFAutoType<APDFDictionaryData> copyDictionary = copy.stream->GetDictionary();
        APDFAutoType<APDFDictionaryData> own =
            CopyOf(resources ? resources->GetDictionary() : APDFAutoType<APDFDictionaryData>());
        copy.xobjects = CopyOf(resources ? resources->GetXObjects() : APDFAutoType<APDFDictionaryData>());
        own->SetValue("XObject", copy.xobjects);
        copyDictionary->SetValue("Resources", own);
    }
    return copy.xobjects;
}

void APDFColorPatchingHelper::PatchForm(const APDFAutoType<APDFDrawableContent>& content,
                                        const TPDFCFHolder<CFDataRef>& patched) {
    CopyForPage(content).stream->SetDecodedData(patched);
}
