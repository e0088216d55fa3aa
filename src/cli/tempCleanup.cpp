#include "cli/tempCleanup.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace zarn {

namespace {

// The live temporary files, in slots that a signal handler can read: a path
// is written only while its slot is unused, then the slot is marked used.
constexpr size_t kSlots = 64;
constexpr size_t kMaxPath = 4096;

struct Slot {
    std::atomic<bool> used{false};
    char path[kMaxPath];
};

// Who may touch the slots: while the main thread changes them or gives a set
// of files their final names (busy), a signal is only noted, and raised again
// when it is done; once a handler has begun removing files (dying), nothing
// changes any more and the program ends.
enum State : int { idle, busy, dying };

// Constant-initialized, all zero: nothing is written to them when the
// program starts, so their 256 kB are not touched (a page each) by a run
// that writes no file.
constinit Slot slots[kSlots]{};
std::atomic<int> state{idle};
std::atomic<int> pendingSignal{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the handler may use only lock-free atomics");

#ifdef _WIN32
const int kSignals[] = {SIGINT, SIGTERM};
#else
// Not SIGXFSZ: the command line ignores it, so that a write past the
// file-size limit fails (EFBIG) like any other failed write, which removes
// that file and goes on with the next input (main).
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXCPU};
#endif

// Async-signal-safe: atomics, unlink, signal and raise only.
extern "C" void onStopSignal(int sig) {
    int expected = idle;
    if (!state.compare_exchange_strong(expected, dying)) {
        if (expected == busy) pendingSignal.store(sig);
        return;  // dying: another thread is removing the files and ends the program
    }
    for (Slot& s : slots) {
        if (s.used.load()) {
#ifdef _WIN32
            std::remove(s.path);
#else
            ::unlink(s.path);
#endif
        }
    }
    // Ends the program by the same signal: the default action, once this
    // handler returns (the signal is held while it runs).
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

class Cleanup : public TempFileWatch {
public:
    void created(const std::string& path) override {
        enter();
        if (path.size() < kMaxPath) {
            for (Slot& s : slots) {
                if (s.used.load()) continue;
                std::memcpy(s.path, path.c_str(), path.size() + 1);
                s.used.store(true);
                break;
            }
        }
        leave();
    }

    void gone(const std::string& path) override {
        enter();
        for (Slot& s : slots) {
            if (s.used.load() && path == s.path) {
                s.used.store(false);
                break;
            }
        }
        leave();
    }

    void beginPublish() override { enter(); }
    void endPublish() override { leave(); }

private:
    void enter() {
        if (depth_++ > 0) return;
        int expected = idle;
        while (!state.compare_exchange_weak(expected, busy)) {
            if (expected == dying) {
                // A handler on another thread is removing the files and will
                // end the program: change nothing meanwhile.
#ifdef _WIN32
                for (;;) Sleep(INFINITE);
#else
                for (;;) ::pause();
#endif
            }
            expected = idle;
        }
    }

    void leave() {
        if (--depth_ > 0) return;
        state.store(idle);
        if (const int sig = pendingSignal.exchange(0); sig != 0) std::raise(sig);
    }

    int depth_ = 0;  // nested busy sections of the main thread
};

Cleanup cleanup;

}  // namespace

TempFileWatch& installTempFileCleanup() {
    static bool installed = false;
    if (installed) return cleanup;
    installed = true;
    for (const int sig : kSignals) {
#ifdef _WIN32
        std::signal(sig, onStopSignal);
#else
        struct sigaction now {}, before {};
        if (::sigaction(sig, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
        now.sa_handler = onStopSignal;
        sigemptyset(&now.sa_mask);
        for (const int other : kSignals) sigaddset(&now.sa_mask, other);
        now.sa_flags = SA_RESTART;  // a read or write that a noted signal interrupts goes on
        ::sigaction(sig, &now, nullptr);
#endif
    }
    return cleanup;
}

}  // namespace zarn
