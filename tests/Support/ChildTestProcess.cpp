#include "Support/ChildTestProcess.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <signal.h>

namespace cc::testsupport {

ChildTestProcess::ChildTestProcess(const std::string& childName, const std::map<std::string, std::string>& environment)
    : process_(std::make_unique<QProcess>())
{
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CC_TEST_CHILD"), QString::fromStdString(childName));
    for (const auto& [name, value] : environment) {
        env.insert(QString::fromStdString(name), QString::fromStdString(value));
    }
    process_->setProcessEnvironment(env);
    process_->start(QCoreApplication::applicationFilePath(), {});
    process_->waitForStarted(10'000);
}

ChildTestProcess::~ChildTestProcess()
{
    if (running()) {
        process_->kill();
        process_->waitForFinished(10'000);
    }
}

bool ChildTestProcess::running() const
{
    return process_->state() == QProcess::Running;
}

void ChildTestProcess::collect()
{
    stdout_ += process_->readAllStandardOutput().toStdString();
    stderr_ += process_->readAllStandardError().toStdString();
}

bool ChildTestProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        collect();
        if (stdout_.find(text) != std::string::npos) {
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !running()) {
            return false;
        }
        process_->waitForReadyRead(static_cast<int>(std::min<long long>(left.count(), 100)));
    }
}

void ChildTestProcess::sendSignal(int signalNumber)
{
    const auto pid = static_cast<pid_t>(process_->processId());
    if (running() && pid > 0) { // never 0: that would signal our whole process group
        ::kill(pid, signalNumber);
    }
}

std::optional<int> ChildTestProcess::waitForExit(std::chrono::milliseconds timeout)
{
    if (running() && !process_->waitForFinished(static_cast<int>(timeout.count()))) {
        collect();
        return std::nullopt;
    }
    collect();
    if (process_->exitStatus() != QProcess::NormalExit) {
        return std::nullopt;
    }
    return process_->exitCode();
}

std::string ChildTestProcess::standardOutput()
{
    collect();
    return stdout_;
}

std::string ChildTestProcess::standardError()
{
    collect();
    return stderr_;
}

} // namespace cc::testsupport
