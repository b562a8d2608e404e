// The header check a delivered bounce gets (is its WAV/AIFF/MP4/FLAC header complete?)
// against reading the file's first 4 KiB with `head -c 4096` (coreutils), over the same files
// in one run: the files sox and ffmpeg wrote for the tests, whole and part-way, and two large
// ones (a 256 MiB WAV, and a 256 MiB MP4 whose index comes after its audio). Prints the median
// time per file of each and their ratio (goal: under 0.1 ms per file).
// Usage: AudioHeaderBench [rounds] (9 by default).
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
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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

double headPeer(const std::vector<std::string>& files)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    for (const auto& file : files) {
        char head[] = "head";
        char count[] = "-c";
        char bytes[] = "4096";
        char* argv[] = {head, count, bytes, const_cast<char*>(file.c_str()), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, "/usr/bin/head", &actions, nullptr, argv, environ) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
        }
    }
    const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    return elapsed / static_cast<double>(files.size());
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

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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
    for (int round = 0; round < rounds; ++round) {
        ours.push_back(headerCheck(files, finished));
        peer.push_back(headPeer(files));
    }
    if (std::getenv("CC_BENCH_KEEP") == nullptr) {
        fs::remove_all(folder);
    }
    const double oursMs = median(ours);
    const double peerMs = median(peer);
    std::printf("%zu files (%d finished by their header), %d rounds\n", files.size(), finished, rounds);
    std::printf("header check    %.4f ms/file\n", oursMs);
    std::printf("head -c 4096    %.4f ms/file\n", peerMs);
    std::printf("ratio           %.3fx head; goal under 0.1 ms/file: %s\n", oursMs / peerMs,
                oursMs < 0.1 ? "met" : "NOT met");
    return 0;
}
