#pragma once
// Runs the form XObjects a content draws as nested content, under the form's matrix and clipped to
// its bounding box, so that every tracker of the builder sees what forms paint.

#include "APDFContentBuilder.h"
#include "APDFXObject.h"

class APDFFormTracker : public APDFCommandTracker {
public:
    // "Do" at page level, first of its handlers.
    void RegisterCommands() override;
    // True for anything that is no form.
    virtual bool OnDo(const APDFAutoType<APDFCommandData>& command);
    virtual bool RunForm(const APDFAutoType<APDFXForm>& form);
};
