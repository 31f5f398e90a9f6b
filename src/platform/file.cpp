#include <filesystem>
#include <cstdio>
#include "platform/file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

bool CFile::Open(const std::string& path)
{
    Close();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        m_nOpenError = errno;
        return false;
    }
    struct stat st {};
    const bool bStat = ::fstat(fd, &st) == 0;
    if (!bStat || !S_ISREG(st.st_mode)) {
        m_nOpenError = !bStat ? errno : S_ISDIR(st.st_mode) ? EISDIR : kNotRegular;
        ::close(fd);
        return false;
    }
    m_nOpenError = 0;
    m_fd = fd;
    m_pos = 0;
    return true;
}

std::string CFile::GetOpenError() const
{
    if (m_nOpenError == kNotRegular)
        return "not a regular file";
    return m_nOpenError != 0 ? std::strerror(m_nOpenError) : "";
}

void CFile::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_pos = 0;
}

int64_t CFile::Seek(int64_t offset)
{
    if (offset < 0)
        return -1;
    m_pos = offset;
    return m_pos;
}

size_t CFile::ReadAt(int64_t offset, void* buffer, size_t count) const
{
    if (m_fd < 0 || offset < 0)
        return 0;
    size_t done = 0;
    char* p = static_cast<char*>(buffer);
    while (done < count) {
        ssize_t r = ::pread(m_fd, p + done, count - done, static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (r == 0)
            break;
        done += static_cast<size_t>(r);
    }
    return done;
}

size_t CFile::Read(void* buffer, size_t count)
{
    size_t n = ReadAt(m_pos, buffer, count);
    m_pos += static_cast<int64_t>(n);
    return n;
}

CFile::Mapping::Mapping(const CFile& file, Access access)
{
    const int64_t length = file.GetLength();
    if (file.m_fd < 0 || length <= 0 || static_cast<uint64_t>(length) > SIZE_MAX)
        return;
    // Whole: populated at once, the pages of the page cache mapped in one pass instead of a fault each.
    // Sparse: not populated, which would read the whole file to touch a few bytes of each frame.
    const int flags = access == Access::Whole ? MAP_PRIVATE | MAP_POPULATE : MAP_PRIVATE;
    void* p = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ, flags, file.m_fd, 0);
    if (p == MAP_FAILED)
        return;
    if (access == Access::Whole)
        ::madvise(p, static_cast<size_t>(length), MADV_SEQUENTIAL);
    m_pData = static_cast<const unsigned char*>(p);
    m_nSize = static_cast<size_t>(length);
}

CFile::Mapping::~Mapping()
{
    if (m_pData)
        ::munmap(const_cast<unsigned char*>(m_pData), m_nSize);
}

int64_t CFile::GetLength() const
{
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return 0;
    return static_cast<int64_t>(st.st_size);
}

bool WriteFileWhole(const std::string& path, std::initializer_list<std::pair<const void*, size_t>> parts,
                    std::string& why)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        why = temp + ": " + std::strerror(errno);
        return false;
    }
    bool written = true;
    int err = 0;
    for (const auto& [data, size] : parts)
        if (written && std::fwrite(data, 1, size, f) != size) {
            written = false;
            err = errno;
        }
    if (std::fclose(f) != 0 && written) {
        written = false;
        err = errno;
    }
    if (!written) {
        std::remove(temp.c_str());
        why = temp + ": " + std::strerror(err);
        return false;
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        err = errno;
        std::remove(temp.c_str());
        why = path + ": " + std::strerror(err);
        return false;
    }
    return true;
}

bool ReadFileWhole(const std::string& path, std::string& bytes, std::string& why, size_t nMostBytes)
{
    bytes.clear();
    CFile file;
    if (!file.Open(path)) {
        why = file.GetOpenError();
        return false;
    }
    const int64_t length = file.GetLength();
    if (length < 0 || static_cast<uint64_t>(length) > nMostBytes) {
        why = length < 0 ? "its size cannot be found" : "larger than " + std::to_string(nMostBytes) + " bytes";
        return false;
    }
    bytes.resize(static_cast<size_t>(length));
    const size_t got = file.ReadAt(0, bytes.data(), bytes.size());
    if (got != bytes.size()) {
        bytes.clear();
        why = "it could not be read whole";
        return false;
    }
    return true;
}

bool PutAside(const std::string& path, std::string& aside, std::string& why)
{
    for (int n = 1; n < 1000; ++n) {
        const std::string name = path + ".damaged" + (n == 1 ? "" : "-" + std::to_string(n));
        struct stat st {};
        if (::lstat(name.c_str(), &st) == 0)
            continue;  // taken
        // link + unlink rather than rename: rename would replace a file made under that name meanwhile.
        if (::link(path.c_str(), name.c_str()) == 0) {
            if (::unlink(path.c_str()) != 0) {
                const int err = errno;
                ::unlink(name.c_str());
                why = std::strerror(err);
                return false;
            }
            aside = name;
            return true;
        }
        if (errno == EEXIST)
            continue;
        // A file system without hard links: a rename, after the check above.
        if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP) {
            if (std::rename(path.c_str(), name.c_str()) == 0) {
                aside = name;
                return true;
            }
        }
        why = std::strerror(errno);
        return false;
    }
    why = "a thousand damaged copies are there already";
    return false;
}
