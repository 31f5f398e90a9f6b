// What the fuzz targets that work on files share: a folder of the process's own and a strict writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>

// The process's own folder for the files it writes, made on first use and removed when the process
// ends. Aborts when none can be made.
inline const std::string& FuzzFolder()
{
    static std::string folder;
    if (folder.empty()) {
        char pattern[] = "/tmp/quorvin-fuzz-XXXXXX";
        if (!mkdtemp(pattern))
            std::abort();
        folder = pattern;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        });
    }
    return folder;
}

// Writes size bytes to path, replacing the file; aborts when it cannot (the target would otherwise
// test what the disk left behind).
inline void WriteAll(const std::string& path, const uint8_t* bytes, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || (size && std::fwrite(bytes, 1, size, f) != size))
        std::abort();
    std::fclose(f);
}

// Writes a fuzzed recording's files into FuzzFolder(): rec.vkx (the index), ksinfo.kif (the side file,
// when bWithSide; else none is there) and rec.vok (the data file). Returns the data file's path.
inline std::string WriteFuzzRecording(const uint8_t* index, size_t indexSize, const uint8_t* side, size_t sideSize,
                                      const uint8_t* data, size_t dataSize, bool bWithSide)
{
    const std::string& folder = FuzzFolder();
    const std::string vok = folder + "/rec.vok";
    WriteAll(vok, data, dataSize);
    WriteAll(folder + "/rec.vkx", index, indexSize);
    const std::string kif = folder + "/ksinfo.kif";
    if (bWithSide)
        WriteAll(kif, side, sideSize);
    else
        std::remove(kif.c_str());
    return vok;
}
