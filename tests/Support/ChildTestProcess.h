#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QProcess;

namespace cc::testsupport {

// This test binary started again as a child running the child main `childName`
// (Support/ChildMain.h), with extra environment variables. Killed when destroyed.
class ChildTestProcess {
public:
    ChildTestProcess(const std::string& childName, const std::map<std::string, std::string>& environment);
    ~ChildTestProcess();
    ChildTestProcess(const ChildTestProcess&) = delete;
    ChildTestProcess& operator=(const ChildTestProcess&) = delete;

    // Waits until the child's standard output contains `text`; false on timeout or exit.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void sendSignal(int signalNumber);
    // The exit code once the child has exited normally; absent on timeout or a crash.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool running() const;

    std::string standardOutput();
    std::string standardError();

private:
    void collect();

    std::unique_ptr<QProcess> process_;
    std::string stdout_;
    std::string stderr_;
};

} // namespace cc::testsupport
