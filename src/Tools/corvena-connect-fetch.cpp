// corvena-connect-fetch URL: one plain GET for the app's update check, run by the app beside
// it, so that the network and TLS libraries it needs are never mapped into the app itself.
// Writes what the transfer got to standard output, as the app reads it.
#include "BuildConfig.h"
#include "Platform/Linux/Desktop/UrlTransfer.h"

#include <cstdio>
#include <string_view>

namespace {

constexpr const char* usageText = "usage: corvena-connect-fetch URL\n"
                                  "       corvena-connect-fetch --help | --version\n"
                                  "\n"
                                  "Fetches URL with a plain GET for Corvena Connect's update check and writes a B and\n"
                                  "the page, or an E and the reason it could not be fetched, to standard output.\n";

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2) {
        const std::string_view argument = argv[1];
        if (argument == "--help" || argument == "-h") {
            std::fputs(usageText, stdout);
            return 0;
        }
        if (argument == "--version") {
            std::printf("corvena-connect-fetch (Corvena Connect) %s\n", cc::buildconfig::appVersion);
            return 0;
        }
        if (argument.starts_with('-')) {
            std::fprintf(stderr, "corvena-connect-fetch: unknown option \"%s\" (see corvena-connect-fetch --help)\n",
                         argv[1]);
            return 2;
        }
    }
    if (argc != 2) {
        std::fputs("corvena-connect-fetch: expected one URL (see corvena-connect-fetch --help)\n", stderr);
        return 2;
    }
    const std::string url = argv[1];
    int applicationArgc = 1;
    return cc::platform::linux_backend::runUrlTransfer(applicationArgc, argv, url);
}
