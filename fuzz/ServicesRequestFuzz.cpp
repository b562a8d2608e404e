// Bytes off the services socket, and a helper's command-line selection: decoding a request or
// a reply never fails other than by saying so, what decodes keeps its promises and encodes
// back to the same request, and every selection the helper builds is absolute and clean. The
// same bytes as a file name in a log line come out on one line, as UTF-8 without controls.
#include "FuzzInput.h"
#include "Platform/Linux/Services/ServicesClient.h"
#include "Platform/Linux/Services/ServicesRequest.h"
#include "Platform/Log.h"
#include "Platform/Portable/Utf8.h"

#include <string>
#include <variant>
#include <vector>

namespace linux_backend = cc::platform::linux_backend;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto input = cc::fuzz::text(data, size);
    const linux_backend::ServicesRequestLimits limits{1 << 16, 64};

    const auto decoded = linux_backend::decodeRequest(input, limits);
    if (const auto* request = std::get_if<linux_backend::ServicesRequest>(&decoded)) {
        const bool aboutTheApp = linux_backend::isInstanceRequest(request->service);
        CC_FUZZ_CHECK(linux_backend::selectorForService(request->service).has_value() || aboutTheApp);
        CC_FUZZ_CHECK(!aboutTheApp || request->paths.empty());
        CC_FUZZ_CHECK(request->paths.size() <= limits.maxPaths);
        for (const auto& path : request->paths) {
            CC_FUZZ_CHECK(!path.empty() && path.front() == '/' && path.find('\0') == std::string::npos);
        }
        // One spelling per request: what decodes is exactly what encoding gives.
        CC_FUZZ_CHECK(linux_backend::encodeRequest(*request) == input);
    } else {
        CC_FUZZ_CHECK(!std::get<linux_backend::RequestError>(decoded).message.empty());
    }

    if (const auto reply = linux_backend::decodeReply(input)) {
        CC_FUZZ_CHECK(!(reply->error && reply->report));
        CC_FUZZ_CHECK((reply->report ? linux_backend::encodeReportReply(*reply->report)
                                     : linux_backend::encodeReply(reply->error))
                      == input);
    }

    const auto line = cc::platform::escapedLogText(input);
    CC_FUZZ_CHECK(cc::platform::isValidUtf8(line));
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        CC_FUZZ_CHECK(byte >= 0x20 && byte != 0x7f);
    }
    CC_FUZZ_CHECK(line.find("\xc2\x85") == std::string::npos && line.find("\xe2\x80\xa8") == std::string::npos);

    // The same bytes as a command line, one argument a line, run from a fixed folder.
    std::vector<std::string> arguments;
    for (const auto field : cc::fuzz::fields(input)) {
        arguments.emplace_back(field);
    }
    for (const auto& path : linux_backend::absoluteSelection(arguments, "/work/dir")) {
        CC_FUZZ_CHECK(!path.empty() && path.front() == '/');
        CC_FUZZ_CHECK(path == "/" || path.back() != '/');
        CC_FUZZ_CHECK(path.find("//") == std::string::npos && path.find("/./") == std::string::npos);
        CC_FUZZ_CHECK(path.size() < 2 || path.substr(path.size() - 2) != "/.");
    }
    return 0;
}
