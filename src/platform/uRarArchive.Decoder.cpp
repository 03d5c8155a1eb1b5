#include "uRarArchive.Decoder.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The helper's messages: one type byte, a 32-bit length in this machine's
// order, then that many bytes.
constexpr char MsgHeader = 'H';
constexpr char MsgData = 'D';
constexpr char MsgEntryEnd = 'E';
constexpr char MsgDataError = 'F';
constexpr char MsgArchiveEnd = 'X';
constexpr char MsgOpenFailed = 'O';
constexpr std::uint32_t NoName = 0xFFFFFFFFu;
// The answers to a header.
constexpr char AnswerRead = 'R';
constexpr char AnswerSkip = 'S';

constexpr int SliceMs = 100;
constexpr qsizetype ChunkSize = 64 * 1024;
constexpr std::uint32_t MaxMessage = 16 * 1024 * 1024;

// ---- the helper's side: only system calls and libarchive after the fork ----

bool SendAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool SendMessage(int fd, char type, const void* data, std::uint32_t length, std::uint32_t told) {
    char head[5];
    head[0] = type;
    std::memcpy(head + 1, &told, sizeof told);
    return SendAll(fd, head, sizeof head) && (length == 0 || SendAll(fd, data, length));
}

// Virtual size of this process in bytes, from /proc/self/statm; 0 when unknown.
std::uint64_t VirtualSize() {
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char text[64] = {0};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) {
        return 0;
    }
    std::uint64_t pages = 0;
    for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        pages = pages * 10 + std::uint64_t(text[i] - '0');
    }
    return pages * std::uint64_t(::sysconf(_SC_PAGESIZE));
}

[[noreturn]] void HelperMain(int fd, const std::vector<const char*>& volumes) {
    // The program's own handlers (crash reports, quitting) are no business
    // of the helper; it ends by a signal like any small tool.
    for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
        ::signal(sig, SIG_DFL);
    }
    // Nothing of the program's open files stays open here but the socket.
    if (fd > 3) {
        ::close_range(3, unsigned(fd - 1), 0);
    }
    ::close_range(unsigned(fd + 1), ~0U, 0);
    const std::uint64_t inherited = VirtualSize();
    if (inherited > 0) {
        const rlimit limit{inherited + std::uint64_t(TRarDecoder::AddressSpaceHeadroom),
                           inherited + std::uint64_t(TRarDecoder::AddressSpaceHeadroom)};
        ::setrlimit(RLIMIT_AS, &limit);
    }
    static char buffer[ChunkSize];
    archive* a = archive_read_new();
    if (!a) {
        ::_exit(1);
    }
    archive_read_support_format_rar(a);
    archive_read_support_format_rar5(a);
    if (archive_read_open_filenames(a, const_cast<const char**>(volumes.data()), size_t(ChunkSize)) !=
        ARCHIVE_OK) {
        SendMessage(fd, MsgOpenFailed, nullptr, 0, 0);
        ::_exit(0);
    }
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(a, &entry);
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            SendMessage(fd, MsgArchiveEnd, nullptr, 0, 0);
            ::_exit(0);
        }
        const char* name = archive_entry_pathname_utf8(entry);
        const std::uint32_t length = name ? std::uint32_t(std::strlen(name)) : 0;
        if (!SendMessage(fd, MsgHeader, name, length, name ? length : NoName)) {
            ::_exit(0);
        }
        char answer = 0;
        ssize_t got;
        do {
            got = ::recv(fd, &answer, 1, 0);
        } while (got < 0 && errno == EINTR);
        if (got != 1 || (answer != AnswerRead && answer != AnswerSkip)) {
            ::_exit(0);
        }
        if (answer == AnswerSkip) {
            continue;
        }
        for (;;) {
            const la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
            if (n < 0) {
                SendMessage(fd, MsgDataError, nullptr, 0, 0);
                ::_exit(0);
            }
            if (n == 0) {
                if (!SendMessage(fd, MsgEntryEnd, nullptr, 0, 0)) {
                    ::_exit(0);
                }
                break;
            }
            if (!SendMessage(fd, MsgData, buffer, std::uint32_t(n), std::uint32_t(n))) {
                ::_exit(0);
            }
        }
    }
}

} // namespace

TRarDecoder::~TRarDecoder() {
    Stop();
}

bool TRarDecoder::Start(const QList<QByteArray>& aVolumes) {
    Stop();
    std::vector<const char*> volumes;
    for (const QByteArray& volume : aVolumes) {
        volumes.push_back(volume.constData());
    }
    volumes.push_back(nullptr);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return false;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        return false;
    }
    if (pid == 0) {
        ::close(pair[0]);
        HelperMain(pair[1], volumes);
    }
    ::close(pair[1]);
    FPid = pid;
    FSocket = pair[0];
    FSilentMs = 0;
    return true;
}

void TRarDecoder::Stop() {
    if (FSocket >= 0) {
        ::close(FSocket);
        FSocket = -1;
    }
    if (FPid > 0) {
        ::kill(FPid, SIGKILL);
        while (::waitpid(FPid, nullptr, 0) < 0 && errno == EINTR) {
        }
        FPid = -1;
    }
    FWaiting = false;
}

bool TRarDecoder::Answer(bool aRead) {
    if (FSocket < 0) {
        return false;
    }
    const char answer = aRead ? AnswerRead : AnswerSkip;
    ssize_t n;
    do {
        n = ::send(FSocket, &answer, 1, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == 1;
}

bool TRarDecoder::ReadExactly(char* aData, qsizetype aSize) {
    while (aSize > 0) {
        pollfd waiting{FSocket, POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&waiting, 1, SilenceLimitMs);
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0) {
            return false;
        }
        const ssize_t n = ::recv(FSocket, aData, size_t(aSize), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        aData += n;
        aSize -= n;
    }
    return true;
}

TRarDecoder::Step TRarDecoder::Poll(QByteArray& aBytes, bool& aHasName) {
    FWaiting = false;
    if (FSocket < 0) {
        return Step::Broken;
    }
    pollfd waiting{FSocket, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&waiting, 1, SliceMs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
        FSilentMs += SliceMs;
        if (FSilentMs < SilenceLimitMs) {
            FWaiting = true;
            return Step::Broken;
        }
    }
    FSilentMs = 0;
    char head[5];
    if (ready <= 0 || !ReadExactly(head, sizeof head)) {
        Stop();
        return Step::Broken;
    }
    std::uint32_t length = 0;
    std::memcpy(&length, head + 1, sizeof length);
    const bool named = !(head[0] == MsgHeader && length == NoName);
    const std::uint32_t payload = named ? length : 0;
    if (payload > MaxMessage) {
        Stop();
        return Step::Broken;
    }
    aBytes.resize(qsizetype(payload));
    if (payload > 0 && !ReadExactly(aBytes.data(), qsizetype(payload))) {
        Stop();
        return Step::Broken;
    }
    switch (head[0]) {
    case MsgHeader:
        aHasName = named;
        return Step::Header;
    case MsgData:
        return Step::Data;
    case MsgEntryEnd:
        return Step::EntryEnd;
    case MsgDataError:
        return Step::DataError;
    case MsgArchiveEnd:
        return Step::ArchiveEnd;
    case MsgOpenFailed:
        return Step::OpenFailed;
    default:
        Stop();
        return Step::Broken;
    }
}
