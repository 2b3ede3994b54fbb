#pragma once
// Base types of our CoreGraphics layer: coordinates are doubles.

#include <stddef.h>
#include <stdint.h>

typedef double CGFloat;
