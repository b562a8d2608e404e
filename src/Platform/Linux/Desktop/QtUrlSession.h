#pragma once

#include "Platform/UrlSession.h"

#include <QtGlobal>

#include <chrono>
#include <memory>

class QNetworkAccessManager;
class QObject;

namespace cc::platform::linux_backend {

// Plain GETs over QNetworkAccessManager, following redirects that do not downgrade to
// plain HTTP. Created and used on the main thread only: `dataTask` must be called there,
// and the completion runs there too, after `dataTask` returned. HTTP error statuses deliver
// their body without an error. A transfer that stalls, runs too long or whose body grows
// past the cap ends with an error and no body. Downloads still running when the session is
// destroyed are dropped without calling their completion.
class QtUrlSession final : public UrlSession {
public:
    struct Options {
        // Longest time without any data arriving.
        std::chrono::milliseconds stallTimeout{30000};
        // Longest time for the whole transfer, against a server that trickles.
        std::chrono::milliseconds totalTimeout{120000};
        qint64 maxBodyBytes = 16 * 1024 * 1024;
    };

    QtUrlSession();
    explicit QtUrlSession(Options options);
    ~QtUrlSession() override;

    void dataTask(const std::string& url, Completion completion) override;

private:
    Options options_;
    std::unique_ptr<QNetworkAccessManager> manager_;
    // Receives the replies' signals; destroyed before the manager deletes its replies.
    std::unique_ptr<QObject> context_;
};

} // namespace cc::platform::linux_backend
