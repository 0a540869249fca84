// The HSL colour model. RGBtoHSL and HSLtoRGB are exported (pixvane.h); the
// channel helper behind HSLtoRGB is internal.
#pragma once

#include "pixvane.h"

// One RGB channel, between m1 and m2, for a hue in degrees (one turn either
// side of 0..360 is folded back once).
double HueToChannel(float m1, float m2, float hue);
