// The windows that the client program's command-line operations show on the way, at a display:
// the library's progress window while -M composes and -E opens, the advertisement of a private
// account's -E, and the usage screen's copy to the clipboard. The program runs as a child against
// the stand-in provider; this process finds its windows on the X server, photographs the screen,
// presses the advertisement's button through XTest and reads the clipboard. Without a display the
// same operations load no windows, and the copy key says that there is no clipboard.
#include <dlfcn.h>
#include <fcntl.h>
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "client/app/client_globals.h"
#include "client/app/library_binding.h"
#include "client/app/settings.h"
#include "client/client_test_support.h"
#include "foundation/base64_hex.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/gui_core.h"
#include "platform/gui/images.h"
#include "platform/process.h"
#include "support/scoped_env.h"
#include "toolkit_gui/screenshots.h"

// Last: X11's macros (None, Bool, Status...) would hide names of the headers above.
#include <gdk/gdkx.h>

namespace kv::client {
namespace {

using Clock = std::chrono::steady_clock;

// Asks `done` every 50 ms until it holds or `seconds` pass; its last answer.
bool waitUntil(const std::function<bool()>& done, int seconds = 60) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A top-level window of another program as the X server lists it.
struct ForeignWindow {
    bool found = false;
    int x = 0, y = 0;  // the window's content on the screen
};

ForeignWindow findWindow(const std::string& title) {
    std::string listing;
    int status = -1;
    if (rt::runProcessCapture({"xwininfo", "-root", "-tree"}, "", &listing, &status) != 0)
        return {};
    std::istringstream lines(listing);
    const std::string quoted = "\"" + title + "\":";
    for (std::string line; std::getline(lines, line);) {
        if (line.find(quoted) == std::string::npos) continue;
        // ... 500x380+0+0  +390+322: the last pair is the absolute position.
        const size_t plus = line.rfind(" +");
        ForeignWindow w;
        if (plus != std::string::npos &&
            std::sscanf(line.c_str() + plus, " +%d+%d", &w.x, &w.y) == 2)
            w.found = true;
        return w;
    }
    return {};
}

// The colour of a point of the screen as 0xRRGGBB.
uint32_t screenPixel(int x, int y) {
    GdkPixbuf* dot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
    if (!dot) return 0;
    const guchar* p = gdk_pixbuf_get_pixels(dot);
    const uint32_t colour = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    g_object_unref(dot);
    return colour;
}

// True once the window titled `title` shows `colour` at (x, y) of its content: it is drawn.
bool windowShows(const std::string& title, int x, int y, uint32_t colour) {
    const ForeignWindow w = findWindow(title);
    return w.found && screenPixel(w.x + x, w.y + y) == colour;
}

// The whole screen as a PNG under the build folder's screenshots/.
void screenshotScreen(const std::string& name) {
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                 gdk_window_get_height(root));
    ASSERT_NE(shot, nullptr) << name;
    EXPECT_TRUE(
        gdk_pixbuf_save(shot, kvtest::screenshotPath(name).c_str(), "png", nullptr, nullptr))
        << name;
    g_object_unref(shot);
}

// A left click at a point of the screen, as a person's click arrives (XTest).
bool clickOnScreen(int x, int y) {
    static void* xtest = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!xtest) return false;
    using Motion = int (*)(Display*, int, int, int, unsigned long);
    using Button = int (*)(Display*, unsigned int, Bool, unsigned long);
    const auto motion = reinterpret_cast<Motion>(dlsym(xtest, "XTestFakeMotionEvent"));
    const auto button = reinterpret_cast<Button>(dlsym(xtest, "XTestFakeButtonEvent"));
    GdkDisplay* display = gdk_display_get_default();
    if (!motion || !button || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* x11 = gdk_x11_display_get_xdisplay(display);
    motion(x11, -1, x, y, 0);
    button(x11, 1, True, 0);
    button(x11, 1, False, 0);
    gdk_display_flush(display);
    return true;
}

// The client program running as a child; standard input from a terminal of its own when asked.
class Client {
  public:
    Client(const std::vector<std::string>& arguments, const std::string& scratch,
           bool terminal = false)
        : errors_(scratch + "/client.err") {
        std::vector<std::string> args = {kvtest::clientFolder() + "kessvo_client"};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (terminal) {
            terminal_ = posix_openpt(O_RDWR | O_NOCTTY);
            if (terminal_ < 0 || grantpt(terminal_) != 0 || unlockpt(terminal_) != 0) return;
            posix_spawn_file_actions_addopen(&actions, 0, ptsname(terminal_), O_RDWR | O_NOCTTY, 0);
            posix_spawn_file_actions_adddup2(&actions, 0, 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 1, (scratch + "/client.out").c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        posix_spawn_file_actions_addopen(&actions, 2, errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Client() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            wait();
        }
        if (terminal_ >= 0) close(terminal_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool started() const { return pid_ > 0; }
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == 0) return true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = 0;
        return false;
    }
    // The exit status once it ended (waiting up to a minute), -1 otherwise.
    int wait() {
        waitUntil([this] { return !running(); });
        return status_;
    }
    std::string errors() const { return kvtest::readFile(errors_); }

    // What the program wrote to its terminal so far, line ends as the terminal gives them.
    const std::string& screen() {
        char buffer[4096];
        pollfd ready{terminal_, POLLIN, 0};
        while (terminal_ >= 0 && poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN)) {
            const ssize_t got = read(terminal_, buffer, sizeof buffer);
            if (got <= 0) break;
            screen_.append(buffer, size_t(got));
        }
        return screen_;
    }
    void press(char key) { ASSERT_EQ(write(terminal_, &key, 1), 1); }
    // True once the program has put its terminal into raw key mode.
    bool readsKeys() const {
        termios mode{};
        return terminal_ >= 0 && tcgetattr(terminal_, &mode) == 0 && !(mode.c_lflag & ICANON);
    }

  private:
    pid_t pid_ = 0;
    int status_ = -1;
    int terminal_ = -1;
    std::string errors_;
    std::string screen_;
};

constexpr const char* kProgressTitle = "kessvo connection status...";
constexpr const char* kAdvertisementTitle = "velmo private";
constexpr const char* kModuleLoaded = "windowsModule(main:0): loaded ";
constexpr uint32_t kStatusBlue = 0x1874CD;
constexpr uint32_t kAdColour = 0xF0C83C;

class CommandLineWindows : public kvtest::StandinClientTest {
  protected:
    void SetUp() override {
        if (!rt::rtGuiInit()) GTEST_SKIP() << "no display available for window tests";
        work_ = rt::makeUniqueFolder(dir_->file("work"), "case");
        ASSERT_FALSE(work_.empty());
    }
    void TearDown() override {
        standin_->clearFaults();
        standin_->admin("POST", "ads", "{\"reset\": true}");
    }

    std::string work(const std::string& name) const { return work_ + "/" + name; }
    std::string write(const std::string& name, const std::string& content) const {
        std::ofstream(work(name), std::ios::binary) << content;
        return work(name);
    }
    // Alice's container to bob, made with -M; the window seen while it was made, when asked.
    std::string compose(const std::string& shotName = "") {
        kvtest::configureStandinAccount(*standin_, "alice");
        const std::string container = work("for-bob.kvc");
        Client client({"-M", "-o", container, "-i", write("body.html", "<p>Grüße, Боб</p>"), "-s",
                       "Figures €", "-r", "bob@example.com", "-d", "3",
                       write("notes.txt", "attached notes"), "-l", work("create.log"), "-v"},
                      work_);
        EXPECT_TRUE(client.started());
        if (!shotName.empty()) {
            // Drawn: its status line's blue stands there.
            EXPECT_TRUE(waitUntil([] { return windowShows(kProgressTitle, 20, 70, kStatusBlue); }))
                << "no progress window while the container was made";
            screenshotScreen(shotName);
        }
        EXPECT_EQ(client.wait(), 0) << client.errors();
        return container;
    }

    std::string work_;
};

// At a display -M shows the library's progress window while it logs in and registers (the
// registration is held up so that the window can be seen), and -E of bob, a private account,
// shows it and the advertisement, whose button ends it after its forced wait.
TEST_F(CommandLineWindows, CreateAndExtractShowProgressAndTheAdvertisement) {
    ASSERT_TRUE(
        standin_->addFault("{\"op\": \"newTransaction\", \"kind\": \"slow\", \"seconds\": 3}"));
    // An advertising picture that fills its place, in one colour.
    const int64_t picture =
        rt::rtImageCreateFilled(-1, 500, 300, rt::rtColorRgba(240, 200, 60, 255));
    ASSERT_EQ(rt::rtImageSavePng(picture, work("ad.png")), 0);
    rt::rtImageFree(picture);
    ASSERT_TRUE(standin_->admin(
        "POST", "ads", "{\"image\": \"" + base64Encode(kvtest::readFile(work("ad.png"))) + "\"}"));
    const std::string container = compose("command_line_create_progress");
    const std::string created = kvtest::readFile(work("create.log"));
    EXPECT_NE(created.find(kModuleLoaded), std::string::npos) << created;

    kvtest::configureStandinAccount(*standin_, "bob");
    program().settings.kessvoProviderName = "Example Provider";
    ASSERT_EQ(SaveSettings(), 0);
    ASSERT_EQ(rt::createFolder(work("out"), 0700), 0);
    Client client({"-E", "-i", container, "-o", work("out"), "-l", work("extract.log"), "-v"},
                  work_);
    ASSERT_TRUE(client.started());
    // Drawn: its picture stands below the band of the provider line.
    ASSERT_TRUE(waitUntil([] { return windowShows(kAdvertisementTitle, 250, 190, kAdColour); }))
        << client.errors();
    EXPECT_TRUE(findWindow(kProgressTitle).found);  // behind it until the logout
    screenshotScreen("command_line_extract_advertisement");
    // The button takes a click once the forced wait is over; it sits at (250, 361) of the window.
    EXPECT_TRUE(waitUntil([] {
        const ForeignWindow ad = findWindow(kAdvertisementTitle);
        if (!ad.found) return true;
        clickOnScreen(ad.x + 250, ad.y + 361);
        return false;
    }));
    EXPECT_EQ(client.wait(), 0) << client.errors();
    EXPECT_NE(kvtest::readFile(work("out/_r_Subject.asc")).find("Figures €"), std::string::npos);
    EXPECT_EQ(kvtest::readFile(work("out/notes.txt")), "attached notes");
    const std::string extracted = kvtest::readFile(work("extract.log"));
    EXPECT_NE(extracted.find(kModuleLoaded), std::string::npos) << extracted;
}

// Without a display the same extraction runs through without a window and loads none.
TEST_F(CommandLineWindows, WithoutADisplayNothingIsLoaded) {
    const std::string container = compose();
    kvtest::configureStandinAccount(*standin_, "bob");
    ASSERT_EQ(rt::createFolder(work("out"), 0700), 0);
    kvtest::ScopedEnv display("DISPLAY", nullptr);
    kvtest::ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    Client client({"-E", "-i", container, "-o", work("out"), "-l", work("extract.log"), "-v"},
                  work_);
    EXPECT_EQ(client.wait(), 0) << client.errors();
    EXPECT_EQ(kvtest::readFile(work("out/notes.txt")), "attached notes");
    EXPECT_EQ(kvtest::readFile(work("extract.log")).find(kModuleLoaded), std::string::npos);
}

// The usage screen's C puts lines 2 to 76 on the clipboard of the display, where another program
// reads them while the screen is open; without a display it says that nothing was copied.
TEST_F(CommandLineWindows, UsageScreenCopiesToTheClipboard) {
    {
        Client client({"-h"}, work_, true);
        ASSERT_TRUE(client.started());
        ASSERT_TRUE(waitUntil([&] { return client.readsKeys(); })) << client.screen();
        client.press('c');
        ASSERT_TRUE(waitUntil([&] { return client.screen().find("copied") != std::string::npos; }))
            << client.screen();
        std::string shown = client.screen();
        for (size_t at; (at = shown.find('\r')) != std::string::npos;) shown.erase(at, 1);
        // The intro line (empty) is not copied, nor are the three lines of keys.
        const size_t from = shown.find('\n') + 1;
        const size_t to = shown.find("\nPress ESC");
        ASSERT_NE(to, std::string::npos);
        const std::string expected = shown.substr(from, to - from);
        EXPECT_EQ(rt::rtClipboardGetText(), expected);
        EXPECT_NE(expected.find("Usage:"), std::string::npos);
        EXPECT_EQ(shown.substr(shown.find("Press C to copy")).find("not copied"),
                  std::string::npos);
        client.press(27);
        EXPECT_EQ(client.wait(), 0) << client.errors();
    }
    kvtest::ScopedEnv display("DISPLAY", nullptr);
    kvtest::ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    Client client({"-h"}, work_, true);
    ASSERT_TRUE(waitUntil([&] { return client.readsKeys(); })) << client.screen();
    client.press('C');
    EXPECT_TRUE(waitUntil([&] {
        return client.screen().find("not copied: there is no display, so there is no clipboard") !=
               std::string::npos;
    })) << client.screen();
    client.press(13);
    EXPECT_EQ(client.wait(), 0) << client.errors();
}

}  // namespace
}  // namespace kv::client
