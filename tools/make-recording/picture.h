// Pictures for synthetic recordings: a living test scene per channel, and the frame payloads the
// recorder would write for it (key frames carry the whole picture as one JPEG; changed-block frames
// carry a list of 16 x 16 block numbers and a JPEG strip with those blocks stacked top to bottom).
//
// Pictures here are RGB, three bytes per pixel in the order red, green, blue, top row first, rows
// without padding.
#pragma once

#include <cstdint>
#include <vector>

namespace mkrec {

// Baseline JPEG, 4:2:0 chroma subsampling, of an RGB picture. Empty on failure.
std::vector<uint8_t> EncodeJpeg(const uint8_t* rgb, int width, int height, int quality);

// Draws the scene of a channel into rgb (resized to width * height * 3): a textured background that
// differs per channel, a square that bounces with frameNumber, the local time of `time` as HH:MM:SS
// and the caption "CH" with the 1-based channel number. Two frames with neighbouring frame numbers in
// the same second differ only around the square; a new second also changes the clock digits.
void RenderScene(int channel, int width, int height, int64_t time, int frameNumber, std::vector<uint8_t>& rgb);

// Block number of the block at column bx, row by (units of 16 pixels): low byte column, high byte row.
inline uint16_t BlockNumber(int bx, int by)
{
    return static_cast<uint16_t>(((by & 0xFF) << 8) | (bx & 0xFF));
}

// The blocks in which prev and cur differ, in row-major order. Blocks in the bottom row of a picture
// whose height is not a multiple of 16 are 8 rows tall. A prev of another size counts as all changed.
std::vector<uint16_t> ChangedBlocks(const std::vector<uint8_t>& prev, const std::vector<uint8_t>& cur,
                                    int width, int height);

// The strip picture for a block list: 16 pixels wide, 16 rows per block, rows 16i..16i+15 holding
// block i. Rows of an 8-row bottom block are padded to 16 by repeating its last row; columns beyond
// the picture's right edge repeat its last column.
std::vector<uint8_t> StripPicture(const std::vector<uint8_t>& rgb, int width, int height,
                                  const std::vector<uint16_t>& blocks);

// Payload of a key frame: the whole picture as one JPEG, no block list.
std::vector<uint8_t> KeyPayload(const std::vector<uint8_t>& rgb, int width, int height, int quality);

// Payload of a changed-block frame for the given blocks: the block numbers (16-bit little-endian)
// followed by the JPEG of their strip. Empty when the list is empty.
std::vector<uint8_t> BlocksPayload(const std::vector<uint8_t>& rgb, int width, int height,
                                   const std::vector<uint16_t>& blocks, int quality);

// Payload of a changed-block frame that turns prev into cur: the blocks that differ (returned in
// *blocks when given) with their strip. When nothing changed the payload is empty (no blocks, no
// JPEG) and *blocks is cleared.
std::vector<uint8_t> ChangedPayload(const std::vector<uint8_t>& prev, const std::vector<uint8_t>& cur,
                                    int width, int height, int quality, std::vector<uint16_t>* blocks);

}  // namespace mkrec
