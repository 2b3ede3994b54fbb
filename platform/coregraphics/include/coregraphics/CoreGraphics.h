#pragma once
// Everything of our CoreGraphics layer.

#include <coregraphics/CGAffineTransform.h>
#include <coregraphics/CGBase.h>
#include <coregraphics/CGColorSpace.h>
#include <coregraphics/CGContext.h>
#include <coregraphics/CGGeometry.h>
#include <coregraphics/CGImage.h>
