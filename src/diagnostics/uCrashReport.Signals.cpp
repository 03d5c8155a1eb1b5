// The minimal report of a fatal signal.  The handler runs in a process whose
// heap or stack may be broken: it uses a file opened in advance, an
// alternate stack and async-signal-safe calls only (backtrace was called once
// at start-up, so it loads nothing now), then lets the signal's default
// action end the process.
#include "uCrashReport.Capture.h"

#include <QFile>

#include <atomic>
#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int cFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int cMaxFrames = 64;

int reportFd = -1;
char reportPath[4096] = {};
std::atomic<bool> handling{false};

void WriteText(const char* aText) {
    const size_t length = std::strlen(aText);
    size_t done = 0;
    while (done < length) {
        const ssize_t written = ::write(reportFd, aText + done, length - done);
        if (written <= 0) {
            return;
        }
        done += static_cast<size_t>(written);
    }
}

void WriteNumber(unsigned long long aValue, unsigned aBase) {
    char digits[32];
    int count = 0;
    do {
        const unsigned digit = static_cast<unsigned>(aValue % aBase);
        digits[count++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
        aValue /= aBase;
    } while (aValue != 0 && count < 31);
    char text[34];
    int pos = 0;
    if (aBase == 16) {
        text[pos++] = '0';
        text[pos++] = 'x';
    }
    while (count > 0) {
        text[pos++] = digits[--count];
    }
    text[pos] = '\0';
    WriteText(text);
}

const char* SignalName(int aSignal) {
    switch (aSignal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

// The modules: the process's own memory map, copied as it is.
void CopyMemoryMap() {
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0) {
        return;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(maps, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        if (::write(reportFd, buffer, static_cast<size_t>(got)) != got) {
            break;
        }
    }
    ::close(maps);
}

void OnFatalSignal(int aSignal, siginfo_t* aInfo, void*) {
    // A second failure inside the handler, or in another thread meanwhile,
    // only ends the process.
    if (!handling.exchange(true) && reportFd >= 0) {
        WriteText("Kavrin File Manager error report\n\nException\n---------\nKind: Fatal signal\nClass: ");
        WriteText(SignalName(aSignal));
        WriteText("\nSignal: ");
        WriteNumber(static_cast<unsigned>(aSignal), 10);
        WriteText("\nAddress: ");
        WriteNumber(reinterpret_cast<unsigned long long>(aInfo ? aInfo->si_addr : nullptr), 16);
        WriteText("\nProcess ID: ");
        WriteNumber(static_cast<unsigned long long>(::getpid()), 10);
        WriteText("\nThread: ");
        WriteNumber(static_cast<unsigned long long>(::syscall(SYS_gettid)), 10);
        WriteText("\n\nCall stacks\n-----------\n");
        void* frames[cMaxFrames];
        const int count = ::backtrace(frames, cMaxFrames);
        ::backtrace_symbols_fd(frames, count, reportFd);
        WriteText("\nModules\n-------\n");
        CopyMemoryMap();
        ::fsync(reportFd);
    }
    // The default action ends the process with this signal once the handler
    // returns (the handler was reset on entry).
    ::signal(aSignal, SIG_DFL);
    ::raise(aSignal);
}

} // namespace

void EnsureAlternateSignalStack() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) {
        return;
    }
    // Big enough for backtrace and the writes; never freed (the thread may
    // still fail on it).
    const size_t size = 64 * 1024 + SIGSTKSZ;
    stack_t stack{};
    stack.ss_sp = new char[size];
    stack.ss_size = size;
    ::sigaltstack(&stack, nullptr);
}

bool InstallFatalSignalHandlers(const QString& aReportFile) {
    const QByteArray path = QFile::encodeName(aReportFile);
    if (static_cast<size_t>(path.size()) >= sizeof reportPath) {
        return false;
    }
    RemoveFatalSignalReportFile();
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return false;
    }
    std::memcpy(reportPath, path.constData(), static_cast<size_t>(path.size()) + 1);
    reportFd = fd;
    EnsureAlternateSignalStack();
    struct sigaction action = {};
    action.sa_sigaction = OnFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    for (const int sig : cFatalSignals) {
        ::sigaction(sig, &action, nullptr);
    }
    return true;
}

void RemoveFatalSignalReportFile() {
    if (reportFd < 0) {
        return;
    }
    struct stat info {};
    const bool empty = ::fstat(reportFd, &info) == 0 && info.st_size == 0;
    ::close(reportFd);
    reportFd = -1;
    if (empty) {
        ::unlink(reportPath);
    }
}
