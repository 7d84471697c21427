/*
 * Opens the library with dlopen, resets its state on construction, and reaches its FakeKob_
 * controls by symbol name, while Raise sends an event straight to whatever callback the library
 * holds.
 */
#pragma once
// The test's own handle on the stand-in engine library (fake_kob.c), to
// drive it.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace arv::app {

class FakeKob {
  public:
    explicit FakeKob(const char* file) : handle_(dlopen(file, RTLD_NOW | RTLD_LOCAL)) {
        EXPECT_NE(handle_, nullptr) << dlerror();
        Call<void (*)()>("FakeKob_Reset")();
    }
    ~FakeKob() {
        if (handle_)
            dlclose(handle_);
    }
    FakeKob(const FakeKob&) = delete;
    FakeKob& operator=(const FakeKob&) = delete;
    template <typename F>
    F Call(const char* name) const {
        // The symbol is looked up on every call, and F must match the C signature of the named
        // function.
        return reinterpret_cast<F>(dlsym(handle_, name));
    }
    void Raise(int32_t code, intptr_t value) const {
        Call<void (*)(int32_t, intptr_t)>("FakeKob_Raise")(code, value);
    }

  private:
    void* handle_;
};

}  // namespace arv::app
