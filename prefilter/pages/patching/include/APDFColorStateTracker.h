#pragma once
// Whether the current fill and stroke colours are pure black, or white once converted into the
// output colour space, for the colour-patching stage. The state tracker has already applied each
// colour command when this tracker hears of it, so its handlers only mark the answers stale; the
// answers are worked out when an object asks for them.

#include "APDFColorSpace.h"
#include "APDFContentBuilder.h"

class APDFColorPatchingHelper;

class APDFColorStateTracker : public APDFCommandTracker {
public:
    // False for no stage; else APDFCommandTracker::Attach.
    bool Attach(APDFColorPatchingHelper* stage, APDFContentBuilder* builder);

    // "Q" (fill, then stroke) in the page-level table, the colour operators in the page-level and
    // text tables.
    void RegisterCommands() override;
    void RegisterColorOperators(int32_t mode);

    bool InvalidateFill(const APDFAutoType<APDFCommandData>& command);
    bool InvalidateStroke(const APDFAutoType<APDFCommandData>& command);
    // Both sides stale: at the end of every page.
    void Reset();

    // Inline: every painted object asks, and the side is judged once after each change.
    bool IsBlack(bool fill) {
        Evaluate(fill);
        return fill ? fFillBlack : fStrokeBlack;
    }
    bool IsWhite(bool fill) {
        Evaluate(fill);
        return fill ? fFillWhite : fStrokeWhite;
    }
    // The colour could not be judged: neither black nor white nor colour.
    bool IsUnknown(bool fill) {
        Evaluate(fill);
        return fill ? fFillUnknown : fStrokeUnknown;
    }
    void Evaluate(bool fill) {
        if (!(fill ? fFillEvaluated : fStrokeEvaluated))
            Judge(fill);
    }

    // False for an empty space; else the colour in the output colour space with the top state's
    // rendering intent.
    bool ConvertToOutput(const APDFColorValue& color, const APDFAutoType<APDFColorSpace>& space,
                         APDFColorValue& result);
    // Found by the blue probe in the output colour space on first request; a result of 0 or less is
    // looked for again next time.
    double GetProbeValue();

private:
    // Evaluate for a side that is stale.
    void Judge(bool fill);

    // A judged colour: pages switch back and forth between a few, and judging one converts it.
    struct Judged {
        APDFAutoType<APDFColorSpace> space;
        int32_t intent = 0;
        APDFColorValue color;
        bool black = false;
        bool white = false;
    };
    static constexpr size_t kJudgedKept = 4;

    APDFColorPatchingHelper* fStage = nullptr;
    Judged fJudged[kJudgedKept];
    size_t fJudgedNext = 0;
    double fProbeValue = 0.0;
    bool fFillEvaluated = false;
    bool fStrokeEvaluated = false;
    bool fFillBlack = false;
    bool fFillWhite = false;
    bool fStrokeBlack = false;
    bool fStrokeWhite = false;
    bool fFillUnknown = false;
    bool fStrokeUnknown = false;
};
