#pragma once
// A resolution in dots per inch, horizontal first.

struct AResolution {
    double x = 0;
    double y = 0;

    bool operator==(const AResolution&) const = default;
};
