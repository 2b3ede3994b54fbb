#pragma once
// Who hears the renderer's events (codes of ERendererEvent); the job turns them into status events.
#include <cstdint>

class IRendererEventObserver {
public:
    virtual void OnRendererEvent(int32_t code) = 0;
    virtual ~IRendererEventObserver() = default;
};
