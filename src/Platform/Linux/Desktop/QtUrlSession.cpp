#include "Platform/Linux/Desktop/QtUrlSession.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace cc::platform::linux_backend {

namespace {

constexpr qint64 readAhead = 1024 * 1024;

// One download in flight.
struct Transfer {
    UrlSession::Completion completion;
    QByteArray body;
    std::optional<std::string> failure; // set when the session itself ended the transfer
    bool done = false;
};

// Errors that mean no complete HTTP answer arrived. The others (403, 404, 500, …) come from
// the status of a complete answer, whose body is delivered.
bool isTransportError(QNetworkReply::NetworkError error)
{
    const int code = static_cast<int>(error);
    return (code >= 1 && code <= 99) || error == QNetworkReply::ProtocolFailure;
}

} // namespace

QtUrlSession::QtUrlSession() : QtUrlSession(Options{})
{
}

QtUrlSession::QtUrlSession(Options options)
    : options_(options), manager_(std::make_unique<QNetworkAccessManager>()), context_(std::make_unique<QObject>())
{
    manager_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

QtUrlSession::~QtUrlSession()
{
    context_.reset();
}

void QtUrlSession::dataTask(const std::string& url, Completion completion)
{
    QNetworkRequest request(QUrl(QString::fromStdString(url), QUrl::StrictMode));
    request.setTransferTimeout(static_cast<int>(options_.stallTimeout.count()));
    QNetworkReply* reply = manager_->get(request);
    // Qt's network thread reads ahead of us only this far: without a bound it reads what the
    // server sends into memory as fast as it comes, however far past the cap, while this
    // thread is busy (over plain HTTP; TLS is read on this thread).
    reply->setReadBufferSize(readAhead);

    auto transfer = std::make_shared<Transfer>();
    transfer->completion = std::move(completion);
    const qint64 cap = options_.maxBodyBytes;

    const auto stop = [reply, transfer](const char* why) {
        if (!transfer->failure) {
            transfer->failure = why;
        }
        reply->abort();
    };

    QTimer::singleShot(options_.totalTimeout, reply, [stop] { stop("The request timed out."); });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, context_.get(), [reply, cap, stop] {
        const auto length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > cap) {
            stop("The response is too large.");
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, context_.get(), [reply, transfer, cap, stop] {
        transfer->body += reply->readAll();
        if (transfer->body.size() > cap) {
            stop("The response is too large.");
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, context_.get(), [reply, transfer, cap] {
        if (transfer->done) {
            return;
        }
        transfer->done = true;
        reply->deleteLater();
        if (!transfer->failure && reply->isOpen()) {
            transfer->body += reply->readAll();
            if (transfer->body.size() > cap) {
                transfer->failure = "The response is too large.";
            }
        }
        const auto error = reply->error();
        const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        auto complete = std::move(transfer->completion);
        if (transfer->failure) {
            complete(std::nullopt, transfer->failure);
        } else if (error == QNetworkReply::OperationCanceledError) {
            complete(std::nullopt, std::string("The request timed out."));
        } else if (error != QNetworkReply::NoError && (!answered || isTransportError(error))) {
            complete(std::nullopt, reply->errorString().toStdString());
        } else {
            complete(transfer->body.toStdString(), std::nullopt);
        }
    });
}

} // namespace cc::platform::linux_backend
