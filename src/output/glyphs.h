// The caption glyph font that snapshots and exported videos burn into pictures: 14 rows per glyph,
// one byte per pixel (0 transparent, 63 outline, 255 stroke), rows top first.
#pragma once

#include "platform/types.h"

constexpr int kGlyphHeight = 14;
constexpr int kDigitWidth = 8;
constexpr int kPunctWidth = 6;  // colon, slash, dash, blank
constexpr int kLetterCWidth = 9;

extern const BYTE g_glyphDigits[10][14 * 8];
extern const BYTE g_glyphColon[14 * 6];
extern const BYTE g_glyphSlash[14 * 6];
extern const BYTE g_glyphDash[14 * 6];
extern const BYTE g_glyphBlank[14 * 6];
extern const BYTE g_glyphC[14 * 9];
