/*
 * Turns quit signals into a quit on the event loop through a socket pair. The signal handler only
 * writes one byte to the write end. A socket notifier on the read end then runs onReadable on the
 * event loop, which drains the socket and quits. The write end's descriptor is kept in an atomic
 * so the handler can read it without a lock.
 */
#include "app/shell/UnixSignalQuitter.h"

#include <atomic>
#include <cerrno>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>

namespace vlx {

namespace {
std::atomic<int> signalWriteFd{-1};
// Each ends the application the way Exit does, so the desktop proxy is turned off first:
// SIGHUP comes when the terminal it was started from closes.
constexpr int quitSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
}  // namespace

UnixSignalQuitter::UnixSignalQuitter(QObject* parent) : QObject(parent) {
    int fds[2];
    // If the pair cannot be made, no handlers are installed and the signals keep their default
    // action.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) return;
    readEnd_.reset(fds[0]);
    writeEnd_.reset(fds[1]);
    signalWriteFd = writeEnd_.get();
    notifier_ = std::make_unique<QSocketNotifier>(readEnd_.get(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &UnixSignalQuitter::onReadable);

    struct sigaction action {};
    action.sa_handler = &UnixSignalQuitter::handleSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets calls interrupted by the signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int signal : quitSignals) ::sigaction(signal, &action, nullptr);
}

UnixSignalQuitter::~UnixSignalQuitter() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : quitSignals) ::sigaction(signal, &action, nullptr);
    signalWriteFd = -1;
}

void UnixSignalQuitter::handleSignal(int /*signal*/) {
    // errno is saved and restored because write may change it under the interrupted code.
    const int saved = errno;
    const int fd = signalWriteFd.load();
    if (fd >= 0) {
        char byte = 1;
        [[maybe_unused]] auto written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

void UnixSignalQuitter::onReadable() {
    char buffer[64];
    // The socket is non-blocking, so the loop ends once it is empty. Several signals that arrive
    // together cause a single quit.
    while (::read(readEnd_.get(), buffer, sizeof buffer) > 0) {
    }
    QCoreApplication::quit();
}

}  // namespace vlx
