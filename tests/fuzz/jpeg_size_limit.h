// What the fuzz targets that decode pictures share: passing over inputs that declare huge pictures.
#pragma once

#include <cstddef>
#include <cstdint>

// True when any JPEG frame header the input could hold (FF C0 / FF C1 followed by length, precision,
// height, width) declares more than nMostPixels pixels. Decoding such pictures takes long enough to
// slow the search without reaching other code.
inline bool DeclaresMorePixels(const uint8_t* data, size_t size, int64_t nMostPixels)
{
    for (size_t i = 0; i + 9 <= size; ++i)
        if (data[i] == 0xFF && (data[i + 1] == 0xC0 || data[i + 1] == 0xC1)) {
            const int64_t height = (data[i + 5] << 8) | data[i + 6];
            const int64_t width = (data[i + 7] << 8) | data[i + 8];
            if (width * height > nMostPixels)
                return true;
        }
    return false;
}
