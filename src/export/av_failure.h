// The writers' failure texts: what they were doing, and FFmpeg's own words for the error code.
#pragma once

#include <cstddef>

// "what" (nAvError 0) or "what: FFmpeg's text for nAvError" into pszOut (nSize bytes, always ended).
void FormatAvFailure(char* pszOut, size_t nSize, const char* pszWhat, int nAvError);
