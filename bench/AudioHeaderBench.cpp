// The header check a delivered bounce gets (is its WAV/AIFF/MP4/FLAC header complete?)
// against the least such a check must do, in this process: open the file, read its first
// 4 KiB, close it. Over the same files, in alternating rounds of one run: the files sox and
// ffmpeg wrote for the tests, whole and part-way, and two large ones (a 256 MiB WAV, and a
// 256 MiB MP4 whose index comes after its audio). Prints the median time per file of each.
// Goals: at most 2.5x the 4 KiB read (1.3x when written), and at most 0.01 ms per file (0.003
// ms when written). Exits 1 when one is missed.
// Usage: AudioHeaderBench [rounds] (9 by default).
#include "BenchSupport.h"
#include "Platform/Portable/AudioHeader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string readWhole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Copies of the test files, and the two large files.
std::vector<std::string> makeFiles(const fs::path& folder)
{
    std::vector<std::string> files;
    const fs::path headers = fs::path(CC_SOURCE_DIR) / "tests/Platform/Portable/AudioHeaders";
    for (int copy = 0; copy < 8; ++copy) {
        for (const auto& entry : fs::directory_iterator(headers)) {
            if (entry.path().extension() == ".sh") {
                continue;
            }
            const auto target = folder / (std::to_string(copy) + "-" + entry.path().filename().string());
            fs::copy_file(entry.path(), target);
            files.push_back(target.string());
        }
    }
    constexpr std::uint64_t big = std::uint64_t{256} << 20;
    // A WAV: its header, then 256 MiB of (sparse) audio.
    const std::string smallWave = readWhole(headers / "ffmpeg.wav");
    std::string wave = smallWave.substr(0, smallWave.find("data") + 8);
    const auto putLe32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            wave[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
        }
    };
    const auto dataAt = wave.find("data");
    putLe32(4, static_cast<std::uint32_t>(dataAt + big)); // all of it but "RIFF" and this size
    putLe32(dataAt + 4, static_cast<std::uint32_t>(big));
    const auto bigWave = folder / "big.wav";
    std::ofstream(bigWave, std::ios::binary) << wave;
    fs::resize_file(bigWave, wave.size() + big);
    files.push_back(bigWave.string());
    // An MP4: ftyp, a 256 MiB mdat, then the moov of the test file.
    const std::string m4a = readWhole(headers / "ffmpeg.m4a");
    const auto mdat = m4a.find("mdat") - 4;
    const auto moov = m4a.find("moov") - 4;
    std::string head = m4a.substr(0, mdat);
    const std::uint64_t mdatSize = 16 + big;
    head += std::string("\0\0\0\1mdat", 8);
    for (int i = 7; i >= 0; --i) {
        head += static_cast<char>(mdatSize >> (8 * i));
    }
    const auto bigMp4 = folder / "big.m4a";
    {
        std::ofstream out(bigMp4, std::ios::binary);
        out << head;
        out.seekp(static_cast<std::streamoff>(head.size() + big));
        out << m4a.substr(moov);
    }
    files.push_back(bigMp4.string());
    return files;
}

// The peer: what a check of a header needs at the least, done in this process: open the
// file, read its first 4 KiB, close it.
double readPeer(const std::vector<std::string>& files, std::size_t& bytesRead)
{
    char buffer[4096];
    bytesRead = 0;
    const auto start = Clock::now();
    for (const auto& file : files) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        bytesRead += n > 0 ? static_cast<std::size_t>(n) : 0;
        ::close(fd);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / static_cast<double>(files.size());
}

double headerCheck(const std::vector<std::string>& files, int& finished)
{
    finished = 0;
    const auto start = Clock::now();
    for (const auto& file : files) {
        finished += cc::platform::audioHeaderState(file) == cc::platform::AudioHeaderState::finished ? 1 : 0;
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / static_cast<double>(files.size());
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    char pattern[] = "/tmp/corvena-header-bench-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) {
        return 1;
    }
    const fs::path folder(made);
    const auto files = makeFiles(folder);
    std::vector<double> ours;
    std::vector<double> peer;
    int finished = 0;
    std::size_t bytesRead = 0;
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            ours.push_back(headerCheck(files, finished));
            peer.push_back(readPeer(files, bytesRead));
        } else {
            peer.push_back(readPeer(files, bytesRead));
            ours.push_back(headerCheck(files, finished));
        }
    }
    if (std::getenv("CC_BENCH_KEEP") == nullptr) {
        fs::remove_all(folder);
    }
    const double oursMs = bench::median(ours);
    const double peerMs = bench::median(peer);
    std::printf("%zu files (%d finished by their header), %d rounds, medians\n", files.size(), finished, rounds);
    std::printf("header check          %.4f ms/file\n", oursMs);
    std::printf("open, read 4 KiB      %.4f ms/file\n", peerMs);
    bench::Goals goals;
    goals.atMost("header check / reading the first 4 KiB", oursMs / peerMs, 2.5, "x");
    goals.atMost("header check per file", oursMs, 0.01, " ms");
    return goals.result();
}
