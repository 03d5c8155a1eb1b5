/*
 * Turns SIGTERM, SIGINT and SIGHUP into a call on the main thread. The handler only counts the
 * signal and writes one byte into a socket pair; a QSocketNotifier on the other end wakes the
 * event loop, which reads the byte and runs the quit callback or ends the loop.
 */
#include "uQuitSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};
std::atomic<int> quitSignals{0};
// The counter is touched inside a signal handler, where only lock-free atomics may be used.
static_assert(std::atomic<int>::is_always_lock_free);

void onSignal(int) {
    // The interrupted code may be about to read errno.
    const int savedErrno = errno;
    quitSignals.fetch_add(1);
    const char byte = 1;
    // The byte only wakes the notifier; a failed write is ignored because the count is kept
    // anyway.
    [[maybe_unused]] const auto written = ::write(signalPipe[0], &byte, 1);
    errno = savedErrno;
}

} // namespace

void InstallQuitSignalHandlers(QCoreApplication* application, std::function<void()> aOnQuit) {
    // If the pair cannot be made, no handler is installed and the signals keep their default
    // action.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, application);
    QObject::connect(notifier, &QSocketNotifier::activated, application, [onQuit = std::move(aOnQuit)] {
        char byte = 0;
        // One byte is taken per wake-up, so each queued signal leads to its own call.
        [[maybe_unused]] const auto got = ::read(signalPipe[1], &byte, 1);
        if (onQuit) {
            onQuit();
        } else {
            QCoreApplication::quit();
        }
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Handlers are installed last, once the pair exists to carry the signal; SA_RESTART resumes
    // system calls the signal interrupted.
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(sig, &action, nullptr);
    }
}

int QuitSignalCount() {
    return quitSignals.load();
}
