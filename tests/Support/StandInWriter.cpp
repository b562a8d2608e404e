#include "Support/StandInWriter.h"

#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cc::testsupport {

StandInWriter::StandInWriter(const std::string& path, const std::string& secondName)
{
    int commands[2];
    int acks[2];
    if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(acks, O_CLOEXEC) != 0) {
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(commands[1]);
        close(acks[0]);
        run(commands[0], acks[1], path, secondName);
    }
    close(commands[0]);
    close(acks[1]);
    commands_ = commands[1];
    acks_ = acks[0];
}

StandInWriter::~StandInWriter()
{
    close(commands_);
    close(acks_);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool StandInWriter::perform(const std::string& commands)
{
    for (const char command : commands) {
        char ack = 0;
        if (write(commands_, &command, 1) != 1 || read(acks_, &ack, 1) != 1 || ack != 'k') {
            return false;
        }
    }
    return true;
}

void StandInWriter::run(int commands, int acks, const std::string& path, const std::string& secondName)
{
    static char chunk[64 * 1024];
    int fds[16];
    int open = 0;
    void* mapping = MAP_FAILED;
    char command = 0;
    while (read(commands, &command, 1) == 1) {
        bool ok = true;
        switch (command) {
        case 'o':
            ok = open < 16 && (fds[open++] = ::open(path.c_str(), O_WRONLY | O_APPEND)) >= 0;
            break;
        case 'r':
            ok = open < 16 && (fds[open++] = ::open(path.c_str(), O_RDONLY)) >= 0;
            break;
        case 'l':
            ok = open < 16 && (fds[open++] = ::open(secondName.c_str(), O_WRONLY | O_APPEND)) >= 0;
            break;
        case 'w':
            ok = open > 0 && ::write(fds[open - 1], chunk, sizeof chunk) == sizeof chunk;
            break;
        case 'c':
            while (open > 0) {
                ::close(fds[--open]);
            }
            break;
        case 'm': {
            const int fd = ::open(path.c_str(), O_RDWR);
            ok = fd >= 0 && ftruncate(fd, sizeof chunk) == 0;
            mapping = ok ? mmap(nullptr, sizeof chunk, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
            ok = mapping != MAP_FAILED;
            if (ok) {
                static_cast<char*>(mapping)[10] = 'm';
            }
            ::close(fd);
            break;
        }
        case 'u':
            ok = mapping != MAP_FAILED && munmap(mapping, sizeof chunk) == 0;
            break;
        default:
            ok = false;
        }
        const char ack = ok ? 'k' : 'x';
        (void)!::write(acks, &ack, 1);
    }
    _exit(0);
}

pid_t otherUsersWriter(const std::string& path, uid_t uid)
{
    struct stat identity {};
    if (stat(path.c_str(), &identity) != 0) {
        return 0;
    }
    const pid_t other = fork();
    if (other < 0) {
        return 0;
    }
    if (other == 0) {
        if (setgid(uid) != 0 || setuid(uid) != 0) {
            _exit(255);
        }
        // A fresh program, so that the process shows as its new owner's.
        execl("/bin/sh", "sh", "-c", "exec 3>>\"$0\"; exec sleep 600", path.c_str(), static_cast<char*>(nullptr));
        _exit(255);
    }
    const auto descriptor = "/proc/" + std::to_string(other) + "/fd/3";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        struct stat held {};
        if (stat(descriptor.c_str(), &held) == 0 && held.st_ino == identity.st_ino && held.st_dev == identity.st_dev) {
            return other;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    return 0;
}

} // namespace cc::testsupport
