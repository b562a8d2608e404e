#pragma once

#include "Platform/UrlSession.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QObject;

namespace cc::platform::linux_backend {

// Plain GETs made by a short-lived helper process beside the app (corvena-connect-fetch), which
// runs a `QtUrlSession` and reports what it got (`runUrlTransfer`): the network and TLS
// libraries are mapped into that process and go away with it, and never into the app. What a request answers (body, HTTP error statuses with their body, errors and their
// texts, redirects, timeouts, the body cap) is the `QtUrlSession`'s own. Created and used on
// the main thread only: the completion runs there, after `dataTask` returned. Transfers still
// running when the session is destroyed are ended without calling their completion.
class ProcessUrlSession final : public UrlSession {
public:
    // The process to start: `program` with `arguments`, then the URL; `environment` is added
    // to the app's own.
    struct Command {
        std::string program;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
    };

    // The fetch helper in the folder of the running executable.
    ProcessUrlSession();
    explicit ProcessUrlSession(Command command);
    ~ProcessUrlSession() override;
    ProcessUrlSession(const ProcessUrlSession&) = delete;
    ProcessUrlSession& operator=(const ProcessUrlSession&) = delete;

    void dataTask(const std::string& url, Completion completion) override;

    // What the transfer process writes first: the body follows, or an error text does.
    static constexpr char bodyMark = 'B';
    static constexpr char errorMark = 'E';

private:
    Command command_;
    // Owns the running processes; destroyed first, so that no completion runs afterwards.
    std::unique_ptr<QObject> context_;
};

} // namespace cc::platform::linux_backend
