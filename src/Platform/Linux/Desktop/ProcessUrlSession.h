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

// Plain GETs made by a short-lived process of the app's own, which runs a `QtUrlSession` and
// reports what it got: the network and TLS libraries a transfer loads are mapped into that
// process and go away with it, instead of staying resident in the app for the rest of its
// run. What a request answers (body, HTTP error statuses with their body, errors and their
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

    // The app's own executable, with the argument `childMain` answers to.
    ProcessUrlSession();
    explicit ProcessUrlSession(Command command);
    ~ProcessUrlSession() override;
    ProcessUrlSession(const ProcessUrlSession&) = delete;
    ProcessUrlSession& operator=(const ProcessUrlSession&) = delete;

    void dataTask(const std::string& url, Completion completion) override;

    // The transfer process's entry: when `argv` asks for a transfer, runs it, writes the
    // result to standard output and returns the exit status; otherwise none. Called first
    // thing in `main`, before any Qt application object exists.
    static std::optional<int> childMain(int argc, char** argv);
    // Runs one transfer of `url` and writes its result to standard output.
    static int runTransfer(int& argc, char** argv, const std::string& url);

private:
    Command command_;
    // Owns the running processes; destroyed first, so that no completion runs afterwards.
    std::unique_ptr<QObject> context_;
};

} // namespace cc::platform::linux_backend
