// float32 cosine, sine and arc tangent. The C runtimes' own float routines
// differ in the last bit between glibc and mingw-w64; the double routines
// rounded once to float agree, and so every mask and matrix does too.
#include "platform.h"

#include <math.h>

float platformCosf(float x) { return static_cast<float>(cos(static_cast<double>(x))); }

float platformSinf(float x) { return static_cast<float>(sin(static_cast<double>(x))); }

float platformAtan2f(float y, float x) {
    return static_cast<float>(atan2(static_cast<double>(y), static_cast<double>(x)));
}
