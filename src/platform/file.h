// A read-only file with 64-bit offsets: what CFile (modeRead | shareDenyNone) was to the recorder files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

// Writes the parts one after the other as the whole file at path, making its folder when missing: into a
// temporary file beside it, renamed to path once whole, so that no reader ever sees half a file. False
// with why (the file's name and what the system said), leaving no temporary file behind.
bool WriteFileWhole(const std::string& path, std::initializer_list<std::pair<const void*, size_t>> parts,
                    std::string& why);

// The whole of the regular file at path as bytes, at most nMostBytes of them; false with why (what the
// system said, "not a regular file", or "larger than N bytes": a file the program keeps for itself is small,
// and reading one the size of a disk would only exhaust the memory).
bool ReadFileWhole(const std::string& path, std::string& bytes, std::string& why, size_t nMostBytes = 64u << 20);

// Moves a damaged file out of the way so that what replaces it never overwrites it: renamed to
// PATH.damaged, or PATH.damaged-2, -3, ... when that name is taken. True with the new name in aside;
// false with what the system said in why (the file then stays where it is).
bool PutAside(const std::string& path, std::string& aside, std::string& why);

class CFile {
public:
    CFile() = default;
    ~CFile() { Close(); }
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Opens for reading only; the file is never written. False when it cannot be opened or is not a
    // regular file; GetOpenError then says why.
    bool Open(const std::string& path);
    // Why the last Open failed, as the system words it ("No such file or directory", "Permission
    // denied", "Is a directory"); "" after an Open that succeeded.
    std::string GetOpenError() const;
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    // Moves the position; returns the new position, or -1 for a negative target.
    int64_t Seek(int64_t offset);
    int64_t GetPosition() const { return m_pos; }
    // Reads up to count bytes at the position and advances it; returns how many arrived.
    size_t Read(void* buffer, size_t count);
    // Reads up to count bytes at offset without moving the position.
    size_t ReadAt(int64_t offset, void* buffer, size_t count) const;
    int64_t GetLength() const;

    // The whole file mapped read-only into memory, unmapped by the destructor. Empty (Data() null) when
    // the file is empty or cannot be mapped: the caller then reads it with ReadAt. Whole: for reading it
    // once from start to end (its pages are mapped at once). Sparse: for reading small parts far apart
    // (the frame headers of a data file): a page is read in only when touched.
    class Mapping {
    public:
        enum class Access { Whole, Sparse };
        explicit Mapping(const CFile& file, Access access = Access::Whole);
        ~Mapping();
        Mapping(const Mapping&) = delete;
        Mapping& operator=(const Mapping&) = delete;
        const unsigned char* Data() const { return m_pData; }
        size_t Size() const { return m_nSize; }

    private:
        const unsigned char* m_pData = nullptr;
        size_t m_nSize = 0;
    };

private:
    int m_fd = -1;
    int64_t m_pos = 0;
    int m_nOpenError = 0;  // errno of the last failed Open (or kNotRegular); 0 after one that succeeded
    static constexpr int kNotRegular = -1;
};
