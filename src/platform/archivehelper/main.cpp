// kavrin-archive-helper: unpacks RAR volumes with libarchive under an
// address-space limit and writes what it unpacks into the socket it was given
// (uRarArchive.Protocol.h).  A program of its own, started by exec, so that
// it inherits no lock another thread of the program held; the program resets
// its signals and hands it no descriptor but the socket.

#include "uRarArchive.Protocol.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace RarHelperProtocol;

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

// The answer to a header; 0 when the program has gone or said something else.
char ReceiveAnswer(int fd) {
    char answer = 0;
    ssize_t got;
    do {
        got = ::recv(fd, &answer, 1, 0);
    } while (got < 0 && errno == EINTR);
    return got == 1 && (answer == AnswerRead || answer == AnswerSkip) ? answer : 0;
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

// What libarchive allocates can rest on numbers inside the compressed data;
// beyond the headroom an allocation fails instead of growing.
void LimitAddressSpace() {
    const std::uint64_t size = VirtualSize();
    if (size > 0) {
        const rlimit limit{size + AddressSpaceHeadroom, size + AddressSpaceHeadroom};
        ::setrlimit(RLIMIT_AS, &limit);
    }
}

// Sends the current entry's data; false when the helper is to end.
bool SendEntryData(int fd, archive* a) {
    static char buffer[ChunkSize];
    for (;;) {
        const la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
        if (n < 0) {
            SendMessage(fd, MsgDataError, nullptr, 0, 0);
            return false;
        }
        if (n == 0) {
            return SendMessage(fd, MsgEntryEnd, nullptr, 0, 0);
        }
        if (!SendMessage(fd, MsgData, buffer, std::uint32_t(n), std::uint32_t(n))) {
            return false;
        }
    }
}

// Goes through the volumes' entries, each header answered by the program.
void Unpack(int fd, const char** volumes) {
    archive* a = archive_read_new();
    if (!a) {
        return;
    }
    archive_read_support_format_rar(a);
    archive_read_support_format_rar5(a);
    if (archive_read_open_filenames(a, volumes, ChunkSize) != ARCHIVE_OK) {
        SendMessage(fd, MsgOpenFailed, nullptr, 0, 0);
        return;
    }
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(a, &entry);
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            SendMessage(fd, MsgArchiveEnd, nullptr, 0, 0);
            return;
        }
        const char* name = archive_entry_pathname_utf8(entry);
        const std::uint32_t length = name ? std::uint32_t(std::strlen(name)) : 0;
        if (!SendMessage(fd, MsgHeader, name, length, name ? length : NoName)) {
            return;
        }
        const char answer = ReceiveAnswer(fd);
        if (answer == 0 || (answer == AnswerRead && !SendEntryData(fd, a))) {
            return;
        }
    }
}

bool IsSocket(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !IsSocket(HelperSocket)) {
        std::fputs("kavrin-archive-helper: only Kavrin File Manager starts this program\n", stderr);
        return 2;
    }
    LimitAddressSpace();
    Unpack(HelperSocket, const_cast<const char**>(argv + 1));
    // Ends at once: nothing is left to flush, and no exit-time work should
    // run under the address-space limit.
    ::_exit(0);
}
