#include "Platform/Linux/Desktop/UrlTransfer.h"

#include "Platform/Linux/Desktop/ProcessUrlSession.h"
#include "Platform/Linux/Desktop/QtUrlSession.h"

#include <QCoreApplication>

#include <unistd.h>

namespace cc::platform::linux_backend {

namespace {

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

int runUrlTransfer(int& argc, char** argv, const std::string& url)
{
    QCoreApplication application(argc, argv);
    QtUrlSession session;
    session.dataTask(url, [](std::optional<std::string> body, std::optional<std::string> error) {
        const char mark = body ? ProcessUrlSession::bodyMark : ProcessUrlSession::errorMark;
        const std::string& text = body ? *body : error.value_or(std::string());
        writeAll(&mark, 1);
        writeAll(text.data(), text.size());
        QCoreApplication::exit(0);
    });
    return QCoreApplication::exec();
}

} // namespace cc::platform::linux_backend
