#include "Platform/Linux/Desktop/ProcessUrlSession.h"

#include "Platform/Linux/Desktop/QtUrlSession.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <unistd.h>

namespace cc::platform::linux_backend {

namespace {

constexpr const char* helperName = "corvena-connect-fetch";
// Past the transfer's own limits (its total timeout, its body cap), the process is ended.
constexpr std::chrono::milliseconds processTimeout{QtUrlSession::Options{}.totalTimeout + std::chrono::seconds(15)};
constexpr qint64 maxOutputBytes = QtUrlSession::Options{}.maxBodyBytes + 1;
constexpr const char* failedToRun = "The request could not be made.";

// The helper in the folder of the running executable (the app's, as installed and in a build).
std::string helperBesideThisExecutable()
{
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    std::string folder = length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
    const auto slash = folder.rfind('/');
    folder.resize(slash == std::string::npos ? 0 : slash);
    return folder + "/" + helperName;
}

} // namespace

ProcessUrlSession::ProcessUrlSession() : ProcessUrlSession(Command{helperBesideThisExecutable(), {}, {}})
{
}

ProcessUrlSession::ProcessUrlSession(Command command)
    : command_(std::move(command)), context_(std::make_unique<QObject>())
{
}

ProcessUrlSession::~ProcessUrlSession()
{
    // The processes are children of the context: killed and reaped as it goes, unheard.
    for (auto* process : context_->findChildren<QProcess*>()) {
        process->disconnect();
        process->kill();
        process->waitForFinished(1000);
    }
    context_.reset();
}

void ProcessUrlSession::dataTask(const std::string& url, Completion completion)
{
    auto* process = new QProcess(context_.get());
    auto environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : command_.environment) {
        environment.insert(QString::fromStdString(name), QString::fromStdString(value));
    }
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setStandardErrorFile(QProcess::nullDevice());
    QStringList arguments;
    for (const auto& argument : command_.arguments) {
        arguments << QString::fromStdString(argument);
    }
    arguments << QString::fromStdString(url);

    auto output = std::make_shared<QByteArray>();
    auto tooLong = std::make_shared<bool>(false);
    QObject::connect(process, &QProcess::readyReadStandardOutput, process, [process, output, tooLong] {
        *output += process->readAllStandardOutput();
        if (output->size() > maxOutputBytes + 1 && !*tooLong) {
            *tooLong = true;
            process->kill();
        }
    });
    QTimer::singleShot(processTimeout, process, [process] { process->kill(); });
    auto done = std::make_shared<Completion>(std::move(completion));
    QObject::connect(process, &QProcess::finished, process,
                     [process, output, tooLong, done](int code, QProcess::ExitStatus status) {
                         *output += process->readAllStandardOutput();
                         process->deleteLater();
                         auto complete = std::move(*done);
                         if (*tooLong) {
                             complete(std::nullopt, std::string("The response is too large."));
                         } else if (status != QProcess::NormalExit || code != 0 || output->isEmpty()
                                    || (output->front() != bodyMark && output->front() != errorMark)) {
                             complete(std::nullopt, std::string(failedToRun));
                         } else if (output->front() == bodyMark) {
                             complete(output->toStdString().substr(1), std::nullopt);
                         } else {
                             complete(std::nullopt, output->toStdString().substr(1));
                         }
                     });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, done](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || !*done) {
            return; // the others end in `finished`
        }
        process->deleteLater();
        auto complete = std::move(*done);
        *done = nullptr;
        complete(std::nullopt, std::string(failedToRun));
    });
    process->start(QString::fromStdString(command_.program), arguments);
}

} // namespace cc::platform::linux_backend
