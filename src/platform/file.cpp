#include <filesystem>
#include <cstdio>
#include "platform/file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The table of live mappings that the SIGBUS handler looks a faulting address up in. Fixed, so that the
// handler never meets memory being allocated or freed; each entry is guarded by a sequence number
// (odd while its range changes) so that the handler, which takes no lock, never takes half of one
// mapping's range with half of another's. 512 entries: each open recording holds two mappings (its
// data file and its index), and a mapping that finds the table full is not made (its file is then read
// with ReadAt).
struct MappingEntry {
    std::atomic<uint32_t> claimed{0};  // 1 while a Mapping owns the entry
    std::atomic<uint64_t> sequence{0};
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};  // one past the mapping's last page
    std::atomic<uint32_t> cut{0};   // raised by the handler; cleared only when the entry is taken again
};
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<uintptr_t>::is_always_lock_free &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "the signal handler reads the table without a lock");
constexpr int kMappingEntries = 512;
MappingEntry g_mappings[kMappingEntries];
uintptr_t g_nPageSize = 4096;
struct sigaction g_previousSigbus;  // written once, before the handler is installed

// Sets an entry's range (0, 0: none) as a writer of its sequence number.
void SetEntryRange(MappingEntry& e, uintptr_t begin, uintptr_t end)
{
    const uint64_t seq = e.sequence.load(std::memory_order_relaxed);
    e.sequence.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    e.begin.store(begin, std::memory_order_relaxed);
    e.end.store(end, std::memory_order_relaxed);
    e.sequence.store(seq + 2, std::memory_order_release);
}

// A SIGBUS this handler does not take goes where it went before: to the handler installed before, or
// to the default action, which ends the program by the signal (raised again here: blocked while the
// handler runs, it is delivered, to the default action, as the handler returns).
void PassSigbusOn(int sig, siginfo_t* info, void* context)
{
    const struct sigaction& previous = g_previousSigbus;
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction)
            previous.sa_sigaction(sig, info, context);
        return;
    }
    const bool bFault = info && info->si_code > 0;  // raised by the system for an access, not sent
    if (previous.sa_handler == SIG_IGN && !bFault)
        return;
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(sig);
        return;
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGBUS, &dfl, nullptr);
    raise(SIGBUS);
}

// The process's SIGBUS handler (see CFile::Mapping in file.h). Async-signal-safe: lock-free atomics, a
// raw mmap system call, errno kept.
void OnSigbus(int sig, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    if (info && info->si_code > 0) {
        const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
        for (MappingEntry& e : g_mappings) {
            const uint64_t seq = e.sequence.load(std::memory_order_acquire);
            if (seq & 1)
                continue;  // changing: a mapping being made or unmade is not being read
            const uintptr_t begin = e.begin.load(std::memory_order_relaxed);
            const uintptr_t end = e.end.load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (e.sequence.load(std::memory_order_relaxed) != seq || at < begin || at >= end)
                continue;
            // The flag first, the zero page after it: a thread that reads the zeros then finds the flag
            // raised when it looks after its read.
            e.cut.store(1, std::memory_order_release);
            const uintptr_t page = at & ~(g_nPageSize - 1);
            const long zeros = ::syscall(SYS_mmap, page, g_nPageSize, PROT_READ,
                                         MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            errno = savedErrno;
            if (zeros == static_cast<long>(page))
                return;  // the access goes on, reading zeros
            break;       // no page of zeros: the access cannot go on
        }
    }
    errno = savedErrno;
    PassSigbusOn(sig, info, context);
}

// Installs OnSigbus once for the process; false when it cannot be installed.
bool InstallSigbusHandler()
{
    static const bool bInstalled = [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        if (page > 0)
            g_nPageSize = static_cast<uintptr_t>(page);
        // What SIGBUS did before is kept first, so that it is whole before the handler can run.
        if (::sigaction(SIGBUS, nullptr, &g_previousSigbus) != 0)
            return false;
        struct sigaction sa {};
        sa.sa_sigaction = OnSigbus;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
        sigemptyset(&sa.sa_mask);
        return ::sigaction(SIGBUS, &sa, nullptr) == 0;
    }();
    return bInstalled;
}

// Enters the mapping [p, p + n) in the table; its entry, or -1 when the table is full.
int EnterMapping(const void* p, size_t n)
{
    const uintptr_t begin = reinterpret_cast<uintptr_t>(p);
    const uintptr_t end = begin + (n + g_nPageSize - 1) / g_nPageSize * g_nPageSize;
    for (int i = 0; i < kMappingEntries; ++i) {
        MappingEntry& e = g_mappings[i];
        uint32_t unclaimed = 0;
        if (!e.claimed.compare_exchange_strong(unclaimed, 1, std::memory_order_acquire))
            continue;
        e.cut.store(0, std::memory_order_relaxed);
        SetEntryRange(e, begin, end);
        return i;
    }
    return -1;
}

// Takes entry i out of the table, before its mapping is unmapped.
void LeaveMapping(int i)
{
    MappingEntry& e = g_mappings[i];
    SetEntryRange(e, 0, 0);
    e.claimed.store(0, std::memory_order_release);
}

}  // namespace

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
    if (file.m_fd < 0 || length <= 0 || static_cast<uint64_t>(length) > SIZE_MAX / 2 || !InstallSigbusHandler())
        return;
    // Whole: populated at once, the pages of the page cache mapped in one pass instead of a fault each.
    // Sparse: not populated, which would read the whole file to touch a few bytes of each frame.
    const int flags = access == Access::Whole ? MAP_PRIVATE | MAP_POPULATE : MAP_PRIVATE;
    void* p = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ, flags, file.m_fd, 0);
    if (p == MAP_FAILED)
        return;
    m_nSlot = EnterMapping(p, static_cast<size_t>(length));
    if (m_nSlot < 0) {
        ::munmap(p, static_cast<size_t>(length));
        return;
    }
    if (access == Access::Whole)
        ::madvise(p, static_cast<size_t>(length), MADV_SEQUENTIAL);
    m_pData = static_cast<const unsigned char*>(p);
    m_nSize = static_cast<size_t>(length);
}

CFile::Mapping::~Mapping()
{
    if (!m_pData)
        return;
    LeaveMapping(m_nSlot);
    ::munmap(const_cast<unsigned char*>(m_pData), m_nSize);
}

bool CFile::Mapping::WasCut() const
{
    return m_nSlot >= 0 && g_mappings[m_nSlot].cut.load(std::memory_order_acquire) != 0;
}

bool CFile::Mapping::CopyAt(uint64_t offset, void* buffer, size_t count) const
{
    if (!m_pData || offset > m_nSize || count > m_nSize - offset)
        return false;
    if (count == 0)
        return true;
    // The page after the one the bytes end in: touched after the copy, it faults (and raises the flag)
    // when the file now ends before it, which is the case whenever the bytes reach past the file's end,
    // even when they end in the page that holds the new end (which does not fault). In the mapping's
    // last page there is no page after to touch.
    const uint64_t after = ((offset + count - 1) / g_nPageSize + 1) * g_nPageSize;
    if (after >= m_nSize || WasCut())
        return false;
    std::memcpy(buffer, m_pData + offset, count);
    std::atomic_thread_fence(std::memory_order_acquire);  // the touch and the look come after the copy
    static_cast<void>(*reinterpret_cast<const volatile unsigned char*>(m_pData + after));
    std::atomic_thread_fence(std::memory_order_acquire);
    return !WasCut();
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
