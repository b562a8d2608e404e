// Takes the software-centre screenshots from the real app on the headless desktop of the
// whole-app scenarios (a 1280x800 virtual display, openbox, a tray): the prompt for a bounce
// written into the always-watch folder, and the preferences window opened from the tray menu.
// Each window is captured with its frame, once its content has stopped changing.
// Usage: take-screenshots OUTPUT_FOLDER (writes bounce-prompt.png and preferences.png there).
#include "e2e/AppWindows.h"
#include "e2e/AppProcess.h"
#include "e2e/HeadlessDesktop.h"
#include "e2e/XcbReply.h"
#include "Support/QtEventLoop.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QImage>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

using namespace cc::e2e;
using cc::testsupport::processEventsFor;
using cc::testsupport::waitUntil;

namespace {

constexpr const char* title = "Corvena Connect";

using cc::e2e::xcbReply;

// What the screen shows of the window and its frame (the window manager's decoration).
class ScreenCapture {
public:
    explicit ScreenCapture(const QString& display)
        : connection_(xcb_connect(display.toUtf8().constData(), nullptr), &xcb_disconnect)
    {
    }

    std::optional<QImage> frameOf(const std::string& windowId) const
    {
        if (xcb_connection_has_error(connection_.get()) != 0) {
            return std::nullopt;
        }
        xcb_connection_t* c = connection_.get();
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        // The frame is the window's ancestor that is a child of the root.
        auto window = static_cast<xcb_window_t>(std::strtoul(windowId.c_str(), nullptr, 10));
        for (int depth = 0; depth < 16; ++depth) {
            const auto tree = xcbReply(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
            if (!tree) {
                return std::nullopt;
            }
            if (tree->parent == root || tree->parent == XCB_NONE) {
                break;
            }
            window = tree->parent;
        }
        const auto geometry = xcbReply(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
        if (!geometry) {
            return std::nullopt;
        }
        const auto origin =
            xcbReply(xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr));
        if (!origin) {
            return std::nullopt;
        }
        const int width = geometry->width + 2 * geometry->border_width;
        const int height = geometry->height + 2 * geometry->border_width;
        // From the root window: what is on screen there, in the screen's own depth.
        const auto image = xcbReply(
            xcb_get_image_reply(c,
                                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root,
                                              static_cast<int16_t>(origin->dst_x - geometry->border_width),
                                              static_cast<int16_t>(origin->dst_y - geometry->border_width),
                                              static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0U),
                                nullptr));
        if (!image || image->depth != 24 || xcb_get_image_data_length(image.get()) != width * height * 4) {
            std::fprintf(stderr, "the screen is not a 24-bit display with 32-bit pixels\n");
            return std::nullopt;
        }
        // Pixels are 32-bit little-endian 0xXXRRGGBB, as QImage's RGB32.
        const QImage view(xcb_get_image_data(image.get()), width, height, width * 4, QImage::Format_RGB32);
        return view.copy();
    }

private:
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection_;
};

// The window once two captures a moment apart are the same (drawn, not animating).
std::optional<QImage> settledCapture(const ScreenCapture& screen, const std::string& windowId)
{
    std::optional<QImage> previous;
    std::optional<QImage> settled;
    waitUntil(
        [&] {
            auto current = screen.frameOf(windowId);
            if (current && previous && *current == *previous) {
                settled = current;
                return true;
            }
            previous = std::move(current);
            processEventsFor(std::chrono::milliseconds(400));
            return false;
        },
        20s);
    return settled;
}

bool save(const std::optional<QImage>& image, const std::filesystem::path& path)
{
    if (!image || !image->save(QString::fromStdString(path.string()), "PNG")) {
        std::fprintf(stderr, "could not capture %s\n", path.c_str());
        return false;
    }
    std::printf("%s: %dx%d\n", path.c_str(), image->width(), image->height());
    return true;
}

// A short stereo WAV file of a quiet tone, as a DAW bounces it.
std::string waveFile()
{
    constexpr int rate = 44100;
    constexpr int frames = rate;
    std::string data;
    for (int i = 0; i < frames; ++i) {
        const auto sample = static_cast<int16_t>(((i * 440 * 2 / rate) % 2 == 0 ? 1 : -1) * 2000);
        for (int channel = 0; channel < 2; ++channel) {
            data.push_back(static_cast<char>(sample & 0xFF));
            data.push_back(static_cast<char>((sample >> 8) & 0xFF));
        }
    }
    auto word = [](uint32_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) {
            out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        }
        return out;
    };
    const auto size = static_cast<uint32_t>(data.size());
    return "RIFF" + word(36 + size, 4) + "WAVEfmt " + word(16, 4) + word(1, 2) + word(2, 2) + word(rate, 4)
        + word(rate * 4, 4) + word(4, 2) + word(16, 2) + "data" + word(size, 4) + data;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path output = argv[1];
    std::filesystem::create_directories(output);
    QCoreApplication application(argc, argv);

    HeadlessDesktop desktop;
    if (!desktop.isReady()) {
        std::fprintf(stderr, "the headless desktop did not start: %s\n", desktop.error().c_str());
        return 1;
    }
    const auto exports = desktop.home().makeDir("Music/Exports");
    const auto masters = desktop.home().makeDir("Dropbox/Corvena Masters");
    const auto mixes = desktop.home().makeDir("Dropbox/Client Mixes");
    desktop.writeSettings({.folders = {{"Masters", masters}, {"Client Mixes", mixes}}, .alwaysWatch = exports});

    auto app = desktop.launchApp();
    if (!waitUntilWatching(*app, exports, 30s)) {
        std::fprintf(stderr, "the app never watched the always-watch folder\n");
        return 1;
    }
    const ScreenCapture screen(desktop.display());

    // A bounce appears in the always-watch folder; once finished, the app asks where it goes.
    {
        std::ofstream bounce(exports / "Night Drive - Mix 3.wav", std::ios::binary);
        const std::string bytes = waveFile();
        bounce.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const auto prompt = desktop.waitForWindow(title, 60s);
    if (!prompt) {
        std::fprintf(stderr, "no prompt for the bounce\n");
        return 1;
    }
    if (!save(settledCapture(screen, *prompt), output / "bounce-prompt.png")) {
        return 1;
    }
    // Skipped: the bounce stays where it is.
    desktop.pressKey(*prompt, "Escape");
    if (!desktop.waitForNoWindow(title, 15s)) {
        std::fprintf(stderr, "the prompt did not close\n");
        return 1;
    }

    // Preferences, as a user opens it: a click on the tray icon, then the menu's first row.
    std::optional<Geometry> icon;
    if (!waitUntil([&] { return (icon = trayIcon(desktop)).has_value(); }, 30s) || !openMenu(desktop, *icon)
        || !type(desktop, {"Down", "Return"})) {
        std::fprintf(stderr, "the tray menu did not open\n");
        return 1;
    }
    const auto preferences = desktop.waitForWindow(title, 15s);
    if (!preferences) {
        std::fprintf(stderr, "Preferences did not open\n");
        return 1;
    }
    if (!save(settledCapture(screen, *preferences), output / "preferences.png")) {
        return 1;
    }
    stopProcess(*app);
    return 0;
}
