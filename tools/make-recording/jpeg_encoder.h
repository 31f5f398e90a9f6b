// JPEGs made with libjpeg's full interface, for what TurboJPEG's simple one cannot make: restart
// intervals, 16-bit quantisation tables, optimised Huffman tables, other samplings, progressive
// images, comment segments. Tests and fuzz seeds use them to reach every path of our decoder.
#pragma once

// jpeglib.h wants size_t and FILE declared first.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdint>
#include <string>
#include <vector>

namespace mkrec {

struct JpegOptions {
    int quality = 75;
    int lumaH = 2, lumaV = 2;  // sampling factors of the first component; the others are 1 x 1
    int restartMcus = 0;
    bool restartEveryRow = false;
    bool wideTables = false;      // one value above 255 in each table: 16-bit tables, an SOF1 frame
    bool progressive = false;
    bool optimiseTables = false;  // Huffman tables made for the picture, different in every image
    std::string comment;          // written as a COM segment when not empty
};

// Encodes an RGB picture (top row first). False when libjpeg reports an error.
bool EncodeJpegWith(const std::vector<uint8_t>& rgb, int width, int height, const JpegOptions& options,
                    std::vector<uint8_t>& out);

// libjpeg error handling for code that drives libjpeg itself: errors jump to `jump` (set it with
// setjmp before the first call), warnings are not printed.
struct LibjpegErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};
void ArmLibjpegErrors(LibjpegErrors& errors, jpeg_error_mgr** slot);

}  // namespace mkrec
