/*
 * Tracks whether the page's current fill and stroke colours come out black or white in the output
 * space. Colour operators only mark a side as stale; Judge later reads the drawing state, works
 * out the answer and marks that side evaluated. Answers are also kept in a small table keyed by
 * space, intent and colour, so a colour that returns is not converted again. The output space
 * comes from the stage given to Attach, and it also supplies the blue probe level, which is
 * searched for once and then reused.
 */
#include "APDFColorStateTracker.h"

#include "APDFColorPatchingHelper.h"
#include "APDFReplacementColor.h"
#include "AQVException.h"

#include <cmath>

namespace {

// A component converted to 8 bits rounds to 255 from here up.
constexpr double kWhiteLevel = 254.5 / 255.0;

} // namespace

// A null stage is refused before anything is stored or the base class attaches.
bool APDFColorStateTracker::Attach(APDFColorPatchingHelper* stage, APDFContentBuilder* builder) {
    if (!stage)
        return false;
    fStage = stage;
    return APDFCommandTracker::Attach(builder);
}

void APDFColorStateTracker::RegisterCommands() {
    // Q brings back an older colour on both sides.
    Register(APDFContentBuilder::kPageMode, "Q", &APDFColorStateTracker::InvalidateFill);
    // Both sides are dropped because a restore does not tell which colour it changed. It is
    // registered for page mode only, as PDF does not allow Q inside a text object.
    Register(APDFContentBuilder::kPageMode, "Q", &APDFColorStateTracker::InvalidateStroke);
    RegisterColorOperators(APDFContentBuilder::kPageMode);
    RegisterColorOperators(APDFContentBuilder::kTextMode);
}

// Called once per mode because PDF allows these operators both inside and outside text objects.
// Lower-case operators set the fill colour and upper-case ones the stroke colour.
void APDFColorStateTracker::RegisterColorOperators(int32_t mode) {
    Register(mode, "sc", &APDFColorStateTracker::InvalidateFill);
    Register(mode, "SC", &APDFColorStateTracker::InvalidateStroke);
    Register(mode, "rg", &APDFColorStateTracker::InvalidateFill);
    Register(mode, "RG", &APDFColorStateTracker::InvalidateStroke);
    Register(mode, "k", &APDFColorStateTracker::InvalidateFill);
    Register(mode, "K", &APDFColorStateTracker::InvalidateStroke);
    Register(mode, "g", &APDFColorStateTracker::InvalidateFill);
    Register(mode, "G", &APDFColorStateTracker::InvalidateStroke);
    Register(mode, "scn", &APDFColorStateTracker::InvalidateFill);
    Register(mode, "SCN", &APDFColorStateTracker::InvalidateStroke);
    Register(mode, "cs", &APDFColorStateTracker::InvalidateFill);
    Register(mode, "CS", &APDFColorStateTracker::InvalidateStroke);
    // The intent and a parameter dictionary can change what both colours convert to.
    Register(mode, "ri", &APDFColorStateTracker::InvalidateStroke);
    Register(mode, "ri", &APDFColorStateTracker::InvalidateFill);
    Register(mode, "gs", &APDFColorStateTracker::InvalidateStroke);
    Register(mode, "gs", &APDFColorStateTracker::InvalidateFill);
}

// Nothing is converted here, so a run of colour changes with no Judge between them costs only flag
// writes.
bool APDFColorStateTracker::InvalidateFill(const APDFAutoType<APDFCommandData>&) {
    fFillEvaluated = false;
    return true;
}

bool APDFColorStateTracker::InvalidateStroke(const APDFAutoType<APDFCommandData>&) {
    fStrokeEvaluated = false;
    return true;
}

// Emptied slots can no longer match, since Judge searches the table only with a non-null space.
// The probe level is left alone: it depends on the output space, not on the page.
void APDFColorStateTracker::Reset() {
    fFillEvaluated = false;
    fStrokeEvaluated = false;
    // A page's spaces go with it.
    for (Judged& judged : fJudged)
        judged.space = nullptr;
}

// Fills in the flags of one side. A pattern or a missing space leaves black, white and unknown all
// false, while a failed conversion sets only unknown.
void APDFColorStateTracker::Judge(bool fill) {
    bool& evaluated = fill ? fFillEvaluated : fStrokeEvaluated;
    bool& black = fill ? fFillBlack : fStrokeBlack;
    bool& white = fill ? fFillWhite : fStrokeWhite;
    bool& unknown = fill ? fFillUnknown : fStrokeUnknown;
    black = white = unknown = false;
    APDFDrawingState& state = GetDrawingState();
    if (!(fill ? state.IsFillPattern() : state.IsStrokePattern())) {
        APDFDrawingContext& context = GetDrawingContext();
        const APDFColorValue& color = fill ? state.GetFillColor() : state.GetStrokeColor();
        // A colour that cannot be worked out (a tint transform of a kind not evaluated here, a
        // broken space) is neither black nor colour: its objects stay as they are, and the rest of
        // the page is still judged.
        try {
            APDFAutoType<APDFColorSpace> space =
                fill ? context.GetFillColorSpace() : context.GetStrokeColorSpace();
            if (space) {
                const int32_t code = state.GetRenderingIntentCode();
                const Judged* known = nullptr;
                // The intent is part of the key because the same colour in the same space may
                // convert differently under another intent.
                for (const Judged& judged : fJudged)
                    if (judged.space == space && judged.intent == code && judged.color.HasSameBits(color))
                        known = &judged;
                if (known) {
                    black = known->black;
                    white = known->white;
                } else {
                    const auto intent = static_cast<CGColorRenderingIntent>(code);
                    black = space->IsBlack(color, intent);
                    // White is tested only for a colour that is not black, so the two flags are
                    // never both true and black colours skip the conversion.
                    if (!black) {
                        APDFColorValue converted;
                        ConvertToOutput(color, space, converted);
                        // Every component must reach the level: 0.9981 passes (254.52 of 255),
                        // 0.998 does not (254.49). The negated comparison makes a NaN count as not
                        // white.
                        white = true;
                        for (uint64_t i = 0; i < converted.GetCount(); ++i)
                            if (!(converted.GetComponents()[i] >= kWhiteLevel))
                                white = false;
                    }
                    // Only an answer is kept: a colour that failed is tried again.
                    Judged& note = fJudged[fJudgedNext];
                    // The table is a ring: once full, the next answer overwrites the oldest slot.
                    // The reference taken above still points at the slot being filled.
                    fJudgedNext = (fJudgedNext + 1) % kJudgedKept;
                    note.space = space;
                    note.intent = code;
                    note.color = color;
                    note.black = black;
                    note.white = white;
                }
            }
        } catch (const AQVException&) {
            black = white = false;
            unknown = true;
        }
    }
    // Set after a failure too, so the unknown answer stands until an operator or Reset marks the
    // side stale.
    evaluated = true;
}

bool APDFColorStateTracker::ConvertToOutput(const APDFColorValue& color,
                                            const APDFAutoType<APDFColorSpace>& space,
                                            APDFColorValue& result) {
    // A missing source space is reported by the return value and leaves the result untouched,
    // whereas a missing output space throws.
    if (!space)
        return false;
    APDFAutoType<APDFColorSpace> output =
        fStage ? fStage->GetOutputColorSpace() : APDFAutoType<APDFColorSpace>();
    if (!output)
        throw AQVNotReadyException();
    const auto intent = static_cast<CGColorRenderingIntent>(GetDrawingState().GetRenderingIntentCode());
    space->Convert(color, *output, intent, result);
    return true;
}

double APDFColorStateTracker::GetProbeValue() {
    // NaN counts as found, like any value the comparison below does not reject.
    if (!(fProbeValue <= 0.0))
        return fProbeValue;
    APDFAutoType<APDFColorSpace> output =
        fStage ? fStage->GetOutputColorSpace() : APDFAutoType<APDFColorSpace>();
    if (!output)
        throw AQVNotReadyException();
    // If the search throws, for instance because the output space is CMYK, nothing is stored and
    // the next call searches again.
    fProbeValue = FindSmallestVisibleBlue(*output);
    return fProbeValue;
}
