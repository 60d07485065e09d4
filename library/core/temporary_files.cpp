#include "core/temporary_files.h"

#include <atomic>
#include <cstring>

#include <unistd.h>

namespace core {

namespace {

constexpr int slot_count = 64;

// Each slot holds a private copy of a registered path, or null. A path is
// replaced only by swapping the pointer, so the handler sees either a whole
// path or none.
std::atomic<char*> registered[slot_count];
static_assert(std::atomic<char*>::is_always_lock_free);

// How many handlers are looking at the slots. A path given back while one
// is may be in its hands, so it is not freed: the handler ends the process
// anyway.
std::atomic<int> handlers_running{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Only async-signal-safe calls: unlink every registered file, then deliver
// the signal again with its default action (SA_RESETHAND restored it on
// entry), which ends the process as the signal would have without us.
extern "C" void remove_temporaries_and_stop(int signal_number) {
    handlers_running.fetch_add(1);
    for (std::atomic<char*>& slot : registered) {
        char* path = slot.load();
        if (path != nullptr) unlink(path);
    }
    raise(signal_number);
}

}  // namespace

int register_temporary(const std::string& path) {
    char* copy = new char[path.size() + 1];
    std::memcpy(copy, path.c_str(), path.size() + 1);
    for (int slot = 0; slot < slot_count; ++slot) {
        char* empty = nullptr;
        if (registered[slot].compare_exchange_strong(empty, copy)) return slot;
    }
    delete[] copy;
    return -1;
}

// Sequentially consistent: a handler that took the path before the exchange
// had counted itself before, so the count read after the exchange sees it.
void forget_temporary(int slot) {
    if (slot < 0) return;
    char* path = registered[slot].exchange(nullptr);
    if (handlers_running.load() == 0) delete[] path;
}

void install_stopping_handlers() {
    for (int signal_number : stopping_signals) {
        struct sigaction current {};
        if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = remove_temporaries_and_stop;
        sigemptyset(&action.sa_mask);
        for (int other : stopping_signals) sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESETHAND | SA_RESTART;
        sigaction(signal_number, &action, nullptr);
    }
}

}  // namespace core
