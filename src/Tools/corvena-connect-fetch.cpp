// corvena-connect-fetch URL: one plain GET for the app's update check, run by the app beside
// it, so that the network and TLS libraries it needs are never mapped into the app itself.
// Writes what the transfer got to standard output, as the app reads it.
#include "Platform/Linux/Desktop/UrlTransfer.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: corvena-connect-fetch URL\n");
        return 2;
    }
    const std::string url = argv[1];
    int applicationArgc = 1;
    return cc::platform::linux_backend::runUrlTransfer(applicationArgc, argv, url);
}
