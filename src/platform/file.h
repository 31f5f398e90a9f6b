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
    // (the frame records of a data file): a page is read in only when touched.
    //
    // A file cut short while it is mapped. Touching a page of a file mapping that lies wholly past the
    // file's end raises SIGBUS, which would end the program. So every mapping is entered in a
    // process-wide table of live mappings (a fixed array, lock-free) and the process catches SIGBUS
    // (installed by the first mapping, kept for the life of the process): a SIGBUS at an address inside a
    // mapping of the table first raises that mapping's "cut" flag, then maps a page of zeros over the
    // faulting page and returns, so the access goes on and reads zeros. Any other SIGBUS (an address in
    // no mapping of the table, or one sent by kill) goes to the handler that was installed before, or to
    // the default action (the program ends as it would have). A page the system cannot read from the
    // disk raises SIGBUS too and is taken the same way (its bytes are then read with ReadAt, which says
    // that they cannot be read). A mapping is empty when the table is full or the handler cannot be
    // installed: a mapping that could crash the program is never made. Nothing else in the program may
    // install a SIGBUS handler after the first mapping (it would take the place of this one).
    //
    // What this leaves to the reader of the bytes: zeros where the file's bytes were. A page that holds
    // the file's new end does not fault at all (the system zeros its part past the end), so a read that
    // ends there is only caught by touching the page after it. CopyAt does all of it: it copies from
    // the mapping and vouches for the copy, or says that the bytes must be read with ReadAt. A caller
    // that reads the mapping in place (Data()) checks WasCut after it has used the bytes and takes
    // nothing it read as the file's while WasCut is true.
    //
    // Threads: the mapping does not change once made (the zero pages aside, which hold what a read past
    // the file's end finds); Data, Size, WasCut and CopyAt may be called from any number of threads at
    // once. It must not be destroyed while another thread reads it.
    class Mapping {
    public:
        enum class Access { Whole, Sparse };
        explicit Mapping(const CFile& file, Access access = Access::Whole);
        ~Mapping();
        Mapping(const Mapping&) = delete;
        Mapping& operator=(const Mapping&) = delete;
        const unsigned char* Data() const { return m_pData; }
        size_t Size() const { return m_nSize; }

        // True once a page of the mapping was found cut off the file (a SIGBUS in it): from then on the
        // mapping holds zeros where the file has no bytes, and possibly where it has them again since.
        // Never false again. False for an empty mapping.
        bool WasCut() const;
        // Copies the count bytes at offset into buffer, and true when they are the file's bytes: they lie
        // inside the mapping, the mapping was not cut before the copy, and the copy met no cut (neither a
        // page past the file's end nor a page holding the file's new end). False (buffer's contents then
        // undefined) when the bytes must be read with ReadAt instead: outside the mapping, the mapping
        // cut, or bytes that reach into the mapping's last page, where a cut makes no fault to see.
        // Any thread.
        bool CopyAt(uint64_t offset, void* buffer, size_t count) const;

    private:
        const unsigned char* m_pData = nullptr;
        size_t m_nSize = 0;
        int m_nSlot = -1;  // the mapping's entry in the table of live mappings
    };

private:
    int m_fd = -1;
    int64_t m_pos = 0;
    int m_nOpenError = 0;  // errno of the last failed Open (or kNotRegular); 0 after one that succeeded
    static constexpr int kNotRegular = -1;
};
