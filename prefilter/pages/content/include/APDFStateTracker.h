#pragma once
// The two trackers every builder makes for itself: the state tracker keeps the top drawing state up
// to date with the graphics, colour and text state operators, and the mode tracker switches the
// builder between page level, text objects and path objects. Both register first (the path ends
// last), so the other trackers see the state already changed and the path object still open.

#include "APDFColorSpace.h"
#include "APDFContentBuilder.h"

class APDFStateTracker : public APDFCommandTracker {
public:
    // With text state: the text state operators and the colour operators inside text objects too.
    void Enable(bool withTextState);
    void RegisterGraphicsStateOperators();
    void RegisterColorOperators(int32_t mode);
    void EnableTextState();
    void RegisterTextStateOperators(int32_t mode);

    bool OnSave(const APDFAutoType<APDFCommandData>& command);
    bool OnRestore(const APDFAutoType<APDFCommandData>& command);
    bool OnConcatMatrix(const APDFAutoType<APDFCommandData>& command);
    bool OnLineWidth(const APDFAutoType<APDFCommandData>& command);
    bool OnFillColor(const APDFAutoType<APDFCommandData>& command);
    bool OnStrokeColor(const APDFAutoType<APDFCommandData>& command);
    bool OnFillColorN(const APDFAutoType<APDFCommandData>& command);
    bool OnStrokeColorN(const APDFAutoType<APDFCommandData>& command);
    bool OnFillGray(const APDFAutoType<APDFCommandData>& command);
    bool OnFillRGB(const APDFAutoType<APDFCommandData>& command);
    bool OnFillCMYK(const APDFAutoType<APDFCommandData>& command);
    bool OnStrokeGray(const APDFAutoType<APDFCommandData>& command);
    bool OnStrokeRGB(const APDFAutoType<APDFCommandData>& command);
    bool OnStrokeCMYK(const APDFAutoType<APDFCommandData>& command);
    bool OnFillColorSpace(const APDFAutoType<APDFCommandData>& command);
    bool OnStrokeColorSpace(const APDFAutoType<APDFCommandData>& command);
    // The colour a space starts with once selected; empty for none (a pattern, an unknown name).
    static APDFColorValue InitialColor(const APDFAutoType<APDFColorSpace>& space, double alpha);
    bool OnRenderingIntent(const APDFAutoType<APDFCommandData>& command);
    bool OnGraphicsState(const APDFAutoType<APDFCommandData>& command);
    bool OnCharSpacing(const APDFAutoType<APDFCommandData>& command);
    bool OnWordSpacing(const APDFAutoType<APDFCommandData>& command);
    bool OnHorizontalScaling(const APDFAutoType<APDFCommandData>& command);
    bool OnLeading(const APDFAutoType<APDFCommandData>& command);
    bool OnFont(const APDFAutoType<APDFCommandData>& command);
    bool OnRenderMode(const APDFAutoType<APDFCommandData>& command);
    bool OnRise(const APDFAutoType<APDFCommandData>& command);
    bool OnMoveSetLeading(const APDFAutoType<APDFCommandData>& command);
    bool OnSpacingShowText(const APDFAutoType<APDFCommandData>& command);

private:
    // A colour of the leading number operands, with the alpha of the colour it replaces.
    static APDFColorValue ColorOf(const APDFCommandData& command, double alpha);
};

class APDFModeTracker : public APDFCommandTracker {
public:
    // Also makes and attaches the form tracker, so every builder with a mode tracker runs forms.
    bool Attach(APDFContentBuilder* builder);

    virtual void RegisterTextModeCommands();
    virtual void RegisterPathModeCommands();
    virtual bool BeginText(const APDFAutoType<APDFCommandData>& command);
    virtual bool EndText(const APDFAutoType<APDFCommandData>& command);
    virtual bool BeginPath(const APDFAutoType<APDFCommandData>& command);
    virtual bool EndPath(const APDFAutoType<APDFCommandData>& command);
};
