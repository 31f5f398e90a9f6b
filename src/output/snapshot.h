// The snapshot writer: a frame decoder's RGB picture as a 24-bit BMP file with the captions burned in;
// its file naming and line doubling, shared with the export.
#pragma once

#include "output/redaction.h"
#include "output/zoom.h"
#include "platform/types.h"

#include <cstdint>
#include <string>
#include <vector>

class CFrameDecoder;
struct FrameInfo;

// Writes the decoder's current RGB picture with the captions of rec to a BMP file named after the
// channel and the frame time (SnapshotFileName) in the folder strPath, holding the decoder's lock; on
// return strPath holds the file's full path. TRUE only when the whole file is on disk; otherwise no
// file is left and *pWhy (when given) says why ("no picture has been decoded yet", "cannot create
// PATH: Permission denied", "cannot write PATH: No space left on device"). With part set, only that part
// of the picture (cut to the picture) is saved, captioned at its own corners, and the file name ends in
// "-part". The masks of rec's channel (output/redaction.h) hide their parts of the whole picture before
// the part is cut and the captions are stamped; tInstant is the frame's recorded instant, which their
// time ranges and paths are read at. The decoder's own picture stays as it is.
BOOL SaveSnapshot(CFrameDecoder& decoder, std::string& strPath, const FrameInfo& rec, std::string* pWhy = nullptr,
                  const PixelRect& part = PixelRect(), const std::vector<RedactionMask>& masks = {},
                  int64_t tInstant = 0);

std::string SnapshotFileName(const FrameInfo& rec);
// 2 when 2.22 < width / height < 2.94 (half-height pictures are shown with every row twice), else 1.
int LineDoublingFactor(int nWidth, int nHeight);
