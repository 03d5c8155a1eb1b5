/*
 * Runs the archive helper as a child process and reads its messages. Start finds the helper beside
 * the executable, makes a socket pair and spawns the helper with one end as its HelperSocket; Next
 * then calls Poll repeatedly, each call waiting up to one slice and decoding one message of a type
 * byte and a 4-byte length followed by that many bytes. Answer sends the read-or-skip choice after
 * a Header. Stop, which every fatal error calls, closes the socket and kills and reaps the helper.
 */
#include "uRarArchive.Decoder.h"

#include "uProcessSpawn.h"
#include "uRarArchive.Protocol.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace RarHelperProtocol;

// 16 MiB: a larger declared length is taken as a broken stream instead of being allocated.
constexpr int SliceMs = 100;
constexpr std::uint32_t MaxMessage = 16 * 1024 * 1024;
// The child's end of the socket is first moved at least this high: a dup2
// onto HelperSocket from another number clears the close-on-exec flag, one
// from HelperSocket itself would leave it set.
constexpr int HandOverMinimum = 64;

// The helper beside this program's executable (bytes, as the system has
// them); empty when the executable cannot be told.
QByteArray HelperProgram() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
    // readlink does not add a NUL; a result filling the whole buffer may be cut short, so it is
    // refused.
    if (n <= 0 || size_t(n) >= sizeof path) {
        return {};
    }
    QByteArray program(path, n);
    // Keeps the folder with its trailing slash, e.g. "/usr/bin/prog" gives "/usr/bin/" before the
    // helper name is appended.
    program.truncate(program.lastIndexOf('/') + 1);
    return program + ProgramName;
}

// Starts the helper with aSocket as its descriptor HelperSocket and nothing
// else open, default signal handling, no blocked signal and the open-file
// limit this program was given (libarchive is written for the usual one).
// -1 when it could not be started.
pid_t SpawnHelper(const QByteArray& aProgram, const QList<QByteArray>& aVolumes, int aSocket) {
    // When the open-file limit was raised, the command line becomes a /bin/sh call that lowers it
    // before exec; empty when the helper is not executable.
    QList<QByteArray> commandLine = ProcessSpawn::WithInheritedFileLimit(aProgram, aVolumes);
    if (commandLine.isEmpty()) {
        return -1;
    }
    std::vector<char*> arguments;
    for (QByteArray& argument : commandLine) {
        arguments.push_back(argument.data());
    }
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return -1;
    }
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    // The dup2 leaves the socket at HelperSocket without close-on-exec, and every descriptor above
    // HelperSocket is then closed in the child; every signal is reset to its default action and
    // none is blocked.
    const bool ready =
        posix_spawn_file_actions_adddup2(&actions, aSocket, HelperSocket) == 0 &&
        posix_spawn_file_actions_addclosefrom_np(&actions, HelperSocket + 1) == 0 &&
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0 &&
        posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
        posix_spawnattr_setsigmask(&attributes, &none) == 0;
    pid_t pid = -1;
    const bool started =
        ready && posix_spawn(&pid, arguments[0], &actions, &attributes, arguments.data(), environ) == 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return started ? pid : -1;
}

} // namespace

TRarDecoder::~TRarDecoder() {
    Stop();
}

bool TRarDecoder::Start(const QList<QByteArray>& aVolumes) {
    // Any earlier helper is ended first, so one object never holds two.
    Stop();
    const QByteArray program = HelperProgram();
    if (program.isEmpty()) {
        return false;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return false;
    }
    // The child's end is moved to 64 or above so the dup2 in SpawnHelper comes from another number
    // and clears close-on-exec.
    const int handedOver = ::fcntl(pair[1], F_DUPFD_CLOEXEC, HandOverMinimum);
    ::close(pair[1]);
    // Our copies of the child's end are closed whatever happens, so once the helper ends the
    // socket reads end-of-file instead of waiting.
    const pid_t pid = handedOver < 0 ? -1 : SpawnHelper(program, aVolumes, handedOver);
    if (handedOver >= 0) {
        ::close(handedOver);
    }
    if (pid < 0) {
        ::close(pair[0]);
        return false;
    }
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
        // MSG_NOSIGNAL makes a dead helper give an error instead of a SIGPIPE to this process.
        n = ::send(FSocket, &answer, 1, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == 1;
}

bool TRarDecoder::ReadExactly(char* aData, qsizetype aSize) {
    while (aSize > 0) {
        pollfd waiting{FSocket, POLLIN, 0};
        int ready;
        do {
            // Each wait for the rest of a message may last the whole silence limit; a timeout,
            // error or end-of-file fails the read.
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
    // Cleared first so only a silent slice leaves it set for Next to keep waiting.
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
        // With 100 ms slices and a 20000 ms limit, 200 silent slices in a row are allowed; after
        // that the helper is stopped as stuck.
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
    // The length is copied in host byte order, the same machine writing and reading it.
    std::memcpy(&length, head + 1, sizeof length);
    // A Header whose length equals NoName carries no name and no payload.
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
    // An unknown type means the stream cannot be followed, so the helper is ended.
    default:
        Stop();
        return Step::Broken;
    }
}
