#pragma once
// What the raster stream reports about the page it is on: the job settings keep the two answers
// beside the job's own settings.

class IPageSettings {
public:
    virtual bool IsDuplex() = 0;
    virtual bool IsTumble() = 0;
    virtual ~IPageSettings() = default;
};
