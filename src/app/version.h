// The program's version: the project version of the top-level CMakeLists.txt (for instance "0.1"),
// given to this library when it is compiled. Both programs print it for --version; text 74 (the About
// dialog's first line, and the program an export manifest names) is "Quorvin " and this version.
#pragma once

const char* program_version();
