#pragma once
// The one renderer of an item: source image (the item's, or its whole page after a reset), the
// file's orientation, the colour settings, then the geometric edits oldest first. A render takes
// everything it needs in one request and keeps nothing afterwards, so renders for the canvas, the
// thumbnails, printing and saving never see each other's inputs.

#include <scandesk/SCImage.h>
#include <scandesk/SCImageEditingAttributes.h>
#include <scandesk/SCImageProcessingAttributes.h>
#include <scandesk/SCImageProperties.h>

#include <mutex>

struct SCRenderRequest {
    SCImage* inputImage = nullptr;                    // displayed, or the full-resolution file when saving
    SCImage* inputOriginalImage = nullptr;            // the whole page the item was cut from
    SCImage* inputTransparentOriginalImage = nullptr; // that page with its background removed
    SCImageEditingAttributes* editing = nullptr;
    SCImageProcessingAttributes* processing = nullptr;
    SCImageProperties* properties = nullptr;
    bool isSaving = false;
};

// The colour settings on one image. Each step works on the image it is given: a save render adjusts
// the full-resolution image, a display render the reduced one.
class SCMColorAdjustFilters {
public:
    // The settings that apply, in order: white balance (temperature and tint), exposure, then
    // brightness, contrast and saturation. With nothing applied the answer is the image itself.
    static NSRef<SCImage*> apply(SCImage* image, SCImageProcessingAttributes* processing);

    // Slider units (-100 to 100) to the contrast factor: 1 + 3v/100 above 0, 1 + 0.75v/100 below.
    static double getConvertedContrastValue(double slider);

    // Defaults of the white-balance step (what a setting that does not apply is set back to).
    static constexpr double kNeutralTemperature = 5733.5;
    static constexpr double kNeutralTint = 0;

    // The steps on their own; each value's neutral (0 EV; temperature 5733.5 with tint 0; brightness 0,
    // contrast factor 1, saturation 1) leaves every sample as it was.
    static void whiteBalance(cv::Mat& pixels, double temperature, double tint);
    static void exposure(cv::Mat& pixels, double ev);
    static void colorControls(cv::Mat& pixels, double brightness, double contrast, double saturation);
};

class SCGraphicsPipeline {
public:
    static SCGraphicsPipeline& defaultGraphicsPipeline();

    // Renders the request; null when it has no source image.
    NSRef<SCImage*> process(const SCRenderRequest& request) const;
    // The whole page, turned by the page file's orientation.
    NSRef<SCImage*> processOriginalImage(SCImage* originalImage, SCImageProperties* pageProperties) const;

    // The EXIF orientation (1 to 8) of an image of extent w x h as a transform; the identity for 1.
    static SCAffineTransform imageTransform(int orientation, double width, double height);
    static SCAffineTransform imageTransformForImage(const SCImage* image, SCImageProperties* properties);

    // Fitted into 256 on its longer side: q = width / height; q < 1: (256 q, 256); q > 1: (256, 256 / q).
    static NSSize thumbnailSize(NSSize extent);
    static NSRef<SCImage*> thumbnailRepresentation(SCImage* image);

private:
    SCGraphicsPipeline() = default;
};
