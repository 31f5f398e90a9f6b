// Snapshot file naming and line doubling, shared by the snapshot writer and the export.
#pragma once

#include <string>

struct FrameInfo;

std::string SnapshotFileName(const FrameInfo& rec);
// 2 when 2.22 < width / height < 2.94 (half-height pictures are shown with every row twice), else 1.
int LineDoublingFactor(int nWidth, int nHeight);
