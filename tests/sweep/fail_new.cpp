// A library to preload (LD_PRELOAD) into qel that makes the N-th request of any form of
// operator new fail: the plain and array forms throw std::bad_alloc, the nothrow forms give
// null. It reaches the host's own C++ storage, which --fail-alloc (the step's pools) does
// not. QEL_FAIL_NEW=N picks the request (none when unset); QEL_COUNT_NEW=FILE writes the
// number of requests made to FILE at exit, for the run that fails none; QEL_FAIL_NEW_TRACE
// set prints where the failing request came from on standard error. Only the requests made
// while main runs count: static set-up and tear-down cannot report a shortage.
#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> requests{0};
std::atomic<bool> in_main{false};
long fail_at = -1;  // -1: not read yet; 0: none fails

bool this_one_fails()
{
    if (!in_main.load(std::memory_order_relaxed)) return false;
    if (fail_at < 0) {
        const char* n = std::getenv("QEL_FAIL_NEW");
        fail_at = n != nullptr ? std::atol(n) : 0;
    }
    const long n = requests.fetch_add(1, std::memory_order_relaxed) + 1;
    if (fail_at <= 0 || n != fail_at) return false;
    if (std::getenv("QEL_FAIL_NEW_TRACE") != nullptr) {
        void* frames[40];
        backtrace_symbols_fd(frames, backtrace(frames, 40), 2);
    }
    return true;
}

void* take(std::size_t n, std::size_t alignment)
{
    if (n == 0) n = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(n);
    void* p = nullptr;
    return posix_memalign(&p, alignment, n) == 0 ? p : nullptr;
}

void* take_or_throw(std::size_t n, std::size_t alignment)
{
    void* p = this_one_fails() ? nullptr : take(n, alignment);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* take_or_null(std::size_t n, std::size_t alignment) noexcept { return this_one_fails() ? nullptr : take(n, alignment); }

struct CountAtExit {
    ~CountAtExit()
    {
        const char* file = std::getenv("QEL_COUNT_NEW");
        if (file == nullptr) return;
        if (std::FILE* f = std::fopen(file, "w")) {
            std::fprintf(f, "%ld\n", requests.load());
            std::fclose(f);
        }
    }
} count_at_exit;

}  // namespace

using MainRoutine = int (*)(int, char**, char**);
using StartRoutine = int (*)(MainRoutine, int, char**, void (*)(), void (*)(), void (*)(), void*);
static MainRoutine program_main = nullptr;

static int counted_main(int argc, char** argv, char** env)
{
    in_main = true;
    const int status = program_main(argc, argv, env);
    in_main = false;
    return status;
}

// glibc's start routine, wrapped so that counting starts and ends with main
extern "C" int __libc_start_main(MainRoutine main, int argc, char** argv, void (*init)(), void (*fini)(), void (*rtld_fini)(),
                                 void* stack_end)
{
    program_main = main;
    auto start = reinterpret_cast<StartRoutine>(dlsym(RTLD_NEXT, "__libc_start_main"));
    return start(counted_main, argc, argv, init, fini, rtld_fini, stack_end);
}

void* operator new(std::size_t n) { return take_or_throw(n, 0); }
void* operator new[](std::size_t n) { return take_or_throw(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return take_or_throw(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return take_or_throw(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return take_or_null(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return take_or_null(n, 0); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return take_or_null(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return take_or_null(n, static_cast<std::size_t>(a));
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
