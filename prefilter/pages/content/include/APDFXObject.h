#pragma once
// The streams a content draws by name with "Do": image and form XObjects as typed streams. Entries
// are read from the dictionary when asked for; a required entry that is missing or mistyped raises
// AQVNotFoundException.

#include "APDFColorSpace.h"
#include "APDFMatrix.h"
#include "APDFResource.h"
#include "APDFStream.h"

#include <coregraphics/CGGeometry.h>

#include <cstdint>
#include <string>

class APDFXObject : public APDFStream {
public:
    // A stream whose "Type" is "XObject" or that has no "Type".
    bool Init(const APDFAutoType<APDFData>& value);
};

class APDFImage : public APDFXObject {
public:
    ~APDFImage() override;

    // An XObject whose "Subtype" is "Image".
    bool Init(const APDFAutoType<APDFData>& value);

    uint64_t GetWidth() const;
    uint64_t GetHeight() const;
    // 1 when absent.
    uint64_t GetBitsPerComponent() const;
    // Made from "ColorSpace" while none is held; empty when absent or not usable.
    const APDFAutoType<APDFColorSpace>& GetColorSpace();
    // 1 without a colour space.
    uint64_t GetComponentCount();
    uint64_t GetBitsPerPixel();
    uint64_t GetBytesPerRow();
    bool IsImageMask() const;
    bool HasMask() const;
    bool HasColorKeyMask() const;
    bool HasStencilMask() const;
    bool HasSoftMask() const;
    // The last filter is the JPEG one.
    bool IsDCTEncoded();

    // Change the existing entry in place (reporting the change) when the value differs.
    void SetWidth(int32_t width);
    void SetHeight(int32_t height);

    // New raw samples: a JPEG image's chain loses its DCT filter (Flate takes its place, never
    // twice) before the bytes are encoded.
    void SetDecodedData(const TPDFCFHolder<CFDataRef>& data) override;
    // The DCT filter too.
    APDFAutoType<APDFStreamFilter> CreateFilter(const std::string& name) override;

private:
    uint64_t ReadUnsigned(const char* key) const;
    void SetDimension(const char* key, int32_t value);

    APDFAutoType<APDFColorSpace> fColorSpace;
};

class APDFXForm : public APDFXObject {
public:
    ~APDFXForm() override;

    // An XObject whose "Subtype" is "Form".
    bool Init(const APDFAutoType<APDFData>& value);

    // "Resources", made once; empty when the form has none (it then uses the page's).
    const APDFAutoType<APDFResource>& GetResources();
    // "Matrix" (at least six numbers) once read; the identity while it is absent.
    const APDFMatrix& GetMatrix();
    // "BBox" (required, at least four numbers) as origin and size, not standardised; read once.
    CGRect GetBBox();
    // The name of the XObject resource it was drawn by.
    const std::string& GetDrawnName() const { return fDrawnName; }
    void SetDrawnName(const std::string& name) { fDrawnName = name; }

private:
    APDFAutoType<APDFResource> fResources;
    APDFMatrix fMatrix;
    bool fMatrixRead = false;
    bool fBBoxRead = false;
    CGRect fBBox = CGRectZero;
    std::string fDrawnName;
};
