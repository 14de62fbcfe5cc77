// SPDX-License-Identifier: MIT
#include "password_source.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string.h>

#include "files/i18n.h"

namespace pdxexport {

namespace {

// The first line of `fd`, without its line end (LF or CR LF), into a
// password; the buffers are cleared.
pdx::Password readFirstLine(int fd, const std::string& what)
{
    std::string line;
    char c;
    for (;;) {
        const ssize_t r = ::read(fd, &c, 1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            const int e = errno;
            ::explicit_bzero(line.data(), line.size());
            throw std::runtime_error(pdx::trf("cannot read the password from %s: %s", {what, std::strerror(e)}));
        }
        if (r == 0 || c == '\n')
            break;
        line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    pdx::Password p(line);
    ::explicit_bzero(line.data(), line.size());
    c = 0;
    return p;
}

// The terminal's settings while echo is off, for the signal handler.
termios savedTerminal;
volatile std::sig_atomic_t echoOff = 0;

void restoreAndDie(int sig)
{
    if (echoOff)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

} // namespace

PasswordSource::PasswordSource(const std::optional<std::string>& file)
{
    if (file) {
        if (*file == "-") {
            password_ = readFirstLine(STDIN_FILENO, pdx::tr("standard input"));
        } else {
            int fd;
            do {
                fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
            } while (fd < 0 && errno == EINTR);
            if (fd < 0)
                throw std::runtime_error(pdx::trf("cannot open the password file \"%s\": %s", {*file, std::strerror(errno)}));
            try {
                password_ = readFirstLine(fd, "\"" + *file + "\"");
            } catch (...) {
                ::close(fd);
                throw;
            }
            ::close(fd);
        }
        return;
    }
    if (const char* env = std::getenv("PDXEXPORT_PASSWORD")) {
        password_ = pdx::Password(env);
        return;
    }
    canAsk_ = ::isatty(STDIN_FILENO) == 1;
}

bool PasswordSource::ask(const std::string& table)
{
    if (!canAsk_)
        return false;
    canAsk_ = false;
    termios t {};
    if (::tcgetattr(STDIN_FILENO, &t) != 0)
        return false;
    savedTerminal = t;
    const auto oldInt = std::signal(SIGINT, restoreAndDie);
    const auto oldTerm = std::signal(SIGTERM, restoreAndDie);
    const auto oldHup = std::signal(SIGHUP, restoreAndDie);
    echoOff = 1;
    t.c_lflag &= static_cast<tcflag_t>(~ECHO);
    t.c_lflag |= ECHONL;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &t);
    std::fputs(pdx::trf("Password for %s: ", {table}).c_str(), stderr);
    std::fflush(stderr);
    const auto restore = [&] {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
        echoOff = 0;
        std::signal(SIGINT, oldInt);
        std::signal(SIGTERM, oldTerm);
        std::signal(SIGHUP, oldHup);
    };
    try {
        password_ = readFirstLine(STDIN_FILENO, pdx::tr("the terminal"));
    } catch (...) {
        restore();
        throw;
    }
    restore();
    return true;
}

} // namespace pdxexport
