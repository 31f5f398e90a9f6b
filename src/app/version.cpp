/*
 * Returns the version string the build defines as QUORVIN_VERSION; compilation stops with an error
 * when the build leaves it out.
 */
#include "app/version.h"

#ifndef QUORVIN_VERSION
#error "QUORVIN_VERSION is set by the build (src/app/CMakeLists.txt)"
#endif

const char* program_version()
{
    return QUORVIN_VERSION;
}
