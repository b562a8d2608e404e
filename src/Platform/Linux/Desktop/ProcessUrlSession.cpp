#include "Platform/Linux/Desktop/ProcessUrlSession.h"

#include "Platform/Linux/Desktop/QtUrlSession.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace cc::platform::linux_backend {

namespace {

constexpr const char* transferArgument = "--url-session-get";
// What the process writes first: the body follows, or an error text does.
constexpr char bodyMark = 'B';
constexpr char errorMark = 'E';
// Past the transfer's own limits (its total timeout, its body cap), the process is ended.
constexpr std::chrono::milliseconds processTimeout{QtUrlSession::Options{}.totalTimeout + std::chrono::seconds(15)};
constexpr qint64 maxOutputBytes = QtUrlSession::Options{}.maxBodyBytes + 1;
constexpr const char* failedToRun = "The request could not be made.";

void writeAll(const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, data, size);
        if (written <= 0) {
            return;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

} // namespace

ProcessUrlSession::ProcessUrlSession() : ProcessUrlSession(Command{"/proc/self/exe", {transferArgument}, {}}) {}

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
    QObject::connect(process, &QProcess::finished, process, [process, output, tooLong, done](int code, QProcess::ExitStatus status) {
        *output += process->readAllStandardOutput();
        process->deleteLater();
        auto complete = std::move(*done);
        if (*tooLong) {
            complete(std::nullopt, std::string("The response is too large."));
        } else if (status != QProcess::NormalExit || code != 0 || output->isEmpty() ||
                   (output->front() != bodyMark && output->front() != errorMark)) {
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

std::optional<int> ProcessUrlSession::childMain(int argc, char** argv)
{
    if (argc != 3 || std::strcmp(argv[1], transferArgument) != 0) {
        return std::nullopt;
    }
    int transferArgc = 1;
    return runTransfer(transferArgc, argv, argv[2]);
}

int ProcessUrlSession::runTransfer(int& argc, char** argv, const std::string& url)
{
    QCoreApplication application(argc, argv);
    QtUrlSession session;
    session.dataTask(url, [](std::optional<std::string> body, std::optional<std::string> error) {
        const char mark = body ? bodyMark : errorMark;
        const std::string& text = body ? *body : error.value_or(std::string());
        writeAll(&mark, 1);
        writeAll(text.data(), text.size());
        QCoreApplication::exit(0);
    });
    return QCoreApplication::exec();
}

} // namespace cc::platform::linux_backend
