#pragma once
// One content stream of a page or a form, with the resources its names are looked up in and the
// colour spaces and fonts those names gave, kept per name for as long as the content lives.

#include "APDFColorSpace.h"
#include "APDFExtGState.h"
#include "APDFFont.h"
#include "APDFMatrix.h"
#include "APDFReferenceData.h"
#include "APDFResource.h"
#include "APDFStream.h"

#include <map>
#include <string>

class APDFDrawableContent : public IPDFSharedBase {
public:
    ~APDFDrawableContent() override;

    // The stream the reference leads to and the resources its names are looked up in (may be
    // empty). False, keeping nothing, for an empty reference or one that leads to no stream.
    bool Init(const APDFAutoType<APDFReferenceData>& reference, const APDFAutoType<APDFResource>& resources);

    const APDFReferenceValue& GetReference() const { return fReference; }
    const APDFAutoType<APDFStream>& GetStream() const { return fStream; }
    const APDFAutoType<APDFResource>& GetResources() const { return fResources; }
    const APDFMatrix& GetMatrix() const { return fMatrix; }
    void SetMatrix(const APDFMatrix& matrix) { fMatrix = matrix; }

    // The stream's bytes through its filters, decoded once; AQVNotReadyException before Init.
    const TPDFCFHolder<CFDataRef>& GetDecodedData();
    // New decoded bytes; the stream then counts as changed for the update.
    void SetDecodedData(const TPDFCFHolder<CFDataRef>& data);

    // The other content's resources become the parent of this content's resources, so a kind of
    // resource this content has no dictionary for is looked up there. The other content is held, so
    // the parent resources stay alive as long as this content does.
    void SetParentResources(const APDFAutoType<APDFDrawableContent>& other);

    // The space the name stands for in the resources, else the device space of that name; empty
    // results are remembered too.
    APDFAutoType<APDFColorSpace> GetColorSpace(const std::string& name);
    // The font of the name, or empty (remembered either way). A font the resources refer to is
    // taken from the document's fonts when they have it, and kept there when made.
    APDFAutoType<APDFFont> GetFont(const std::string& name);
    // The document's fonts, not held: whoever runs the content owns them and outlives it.
    void SetFontCache(APDFFontCache* cache) { fFontCache = cache; }
    // A new parameter object for each call; empty when the name or a usable dictionary is missing.
    APDFAutoType<APDFExtGState> GetExtGState(const std::string& name);
    // The entry as stored, usually a reference; not cached.
    APDFAutoType<APDFData> FindXObject(const std::string& name);

    // The content that drew this one (a form) by an XObject name; whether the form has resources
    // of its own (else its names are the page's).
    void SetDrawnBy(const APDFAutoType<APDFDrawableContent>& drawer, const std::string& name,
                    bool ownResources) {
        fDrawer = drawer;
        fDrawnName = name;
        fOwnResources = ownResources;
    }
    // Empty for a page's content.
    const APDFAutoType<APDFDrawableContent>& GetDrawer() const { return fDrawer; }
    const std::string& GetDrawnName() const { return fDrawnName; }
    bool HasOwnResources() const { return fOwnResources; }

    // By the object number of the stream.
    bool operator<(const APDFDrawableContent& other) const { return fReference < other.fReference; }

private:
    APDFReferenceValue fReference;
    APDFAutoType<APDFStream> fStream;
    APDFAutoType<APDFResource> fResources;
    std::map<std::string, APDFAutoType<APDFColorSpace>> fColorSpaces;
    std::map<std::string, APDFAutoType<APDFFont>> fFonts;
    APDFFontCache* fFontCache = nullptr;
    APDFMatrix fMatrix;
    APDFAutoType<APDFDrawableContent> fParent;
    APDFAutoType<APDFDrawableContent> fDrawer;
    std::string fDrawnName;
    bool fOwnResources = true;
};
