/*
 * Installs an ignoring handler for SIGXFSZ through sigaction, blocking no signals.
 */
#include "uFileSizeSignal.h"

#include <csignal>

void IgnoreFileSizeSignal() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGXFSZ, &action, nullptr);
}
