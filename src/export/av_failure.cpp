/*
 * Writes the caller's text, followed by FFmpeg's description when an error code is given.
 */
#include "export/av_failure.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cstdio>

void FormatAvFailure(char* pszOut, size_t nSize, const char* pszWhat, int nAvError)
{
    if (nAvError == 0) {
        std::snprintf(pszOut, nSize, "%s", pszWhat);
        return;
    }
    char text[AV_ERROR_MAX_STRING_SIZE] = "";
    // A code FFmpeg cannot describe shows as its number.
    if (av_strerror(nAvError, text, sizeof text) < 0)
        std::snprintf(text, sizeof text, "error %d", nAvError);
    std::snprintf(pszOut, nSize, "%s: %s", pszWhat, text);
}
