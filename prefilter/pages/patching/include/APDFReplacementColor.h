#pragma once
// The colour a repainted black becomes when the job names none: the smallest blue level, red and
// green 0, that does not come out pure black in the output colour space.

#include "APDFColorSpace.h"

// A blue level between 0 and 1 that comes out visible in the space (DeviceRGB, DeviceGray, CalGray,
// CalRGB, or an ICC profile of one of these kinds) once the print chain's rasteriser turns it into
// bytes, given to the millionth that the content text carries; AQVBadParameterException for any
// other space. When no blue level at all comes out visible there, the answer is 1.0, full blue: the
// most visible blue the space has, and the search still ends.
double FindSmallestVisibleBlue(APDFColorSpace& space);
