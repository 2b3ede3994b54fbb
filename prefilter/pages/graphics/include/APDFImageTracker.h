#pragma once
// Drawn image XObjects and painted shadings as graphic objects, at page level. Forms are the form
// tracker's; inline images are not followed.

#include "APDFContentBuilder.h"
#include "APDFGraphicObject.h"
#include "APDFXObject.h"

class APDFImageTracker : public APDFObjectTracker {
public:
    // "sh" and "Do" in the page-level table.
    void RegisterCommands() override;

    virtual bool OnShading(const APDFAutoType<APDFCommandData>& command);
    // True for an XObject that is no image, or a name the resources lack.
    virtual bool OnDo(const APDFAutoType<APDFCommandData>& command);
    virtual bool BuildImageObject(const APDFAutoType<APDFImage>& image);
};
