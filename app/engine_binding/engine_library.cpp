// Loading the engine library at run time and binding its exports by name.
#include "app/engine_binding/engine_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace arv::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLibraryName = "libarv_kob.so";

// Holds the one load of the process. The handle and the reference count are set together on load
// and cleared together on the last release. When test_file is set, it replaces the whole search.
struct LibraryState {
    void* handle = nullptr;
    int references = 0;
    TKobExports exports;
    fs::path file;
    std::optional<fs::path> test_file;
};

// As a function-local static, the state is built on first use, even when a load comes from another
// static initializer.
LibraryState& State() {
    static LibraryState state;
    return state;
}

// Gives an empty path when /proc/self/exe can't be read; Candidates then leaves out the entry
// beside the executable.
fs::path ExecutableFolder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

// Beside the executable, then wherever the dynamic loader finds it.
std::vector<fs::path> Candidates() {
    if (State().test_file)
        return {*State().test_file};
    std::vector<fs::path> files;
    const fs::path folder = ExecutableFolder();
    if (!folder.empty())
        files.push_back(folder / kLibraryName);
    files.emplace_back(kLibraryName);
    return files;
}

// Each entry gets dlsym's result under its export's own name. A missing export stays null, so
// callers must check an entry before calling it.
void Bind(void* handle, TKobExports& exports) {
#define ARV_KOB_BIND(name) \
    exports.name = reinterpret_cast<decltype(exports.name)>(dlsym(handle, #name));
    ARV_KOB_BOUND_EXPORTS(ARV_KOB_BIND)
#undef ARV_KOB_BIND
}

}  // namespace

// When the library is already loaded, this only counts one more reference and searches nothing.
// For example, two loads and one release leave it loaded.
bool LoadEngineLibrary() {
    LibraryState& state = State();
    if (state.handle) {
        ++state.references;
        return true;
    }
    for (const fs::path& file : Candidates()) {
        // A bare name goes through the library path; a path only where it is.
        if (file.has_parent_path() && !fs::exists(file))
            continue;
        // RTLD_NOW resolves the library's symbols at open, so a library with unresolved
        // dependencies fails here and the next candidate is tried.
        void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            continue;
        state.handle = handle;
        state.references = 1;
        state.file = file;
        Bind(handle, state.exports);
        return true;
    }
    // On failure the state is left as it was, with no handle and zero references.
    return false;
}

void ReleaseEngineLibrary() {
    LibraryState& state = State();
    if (!state.handle)
        return;
    if (--state.references > 0)
        return;
    // Clears the entries before dlclose, so no entry keeps pointing into unloaded code.
    state.exports = TKobExports{};
    dlclose(state.handle);
    state.handle = nullptr;
    state.references = 0;
    state.file.clear();
}

bool EngineLibraryLoaded() {
    return State().handle != nullptr;
}

const TKobExports& EngineExports() {
    return State().exports;
}

fs::path EngineLibraryFile() {
    return State().file;
}

void SetEngineLibraryForTests(std::optional<fs::path> file) {
    State().test_file = std::move(file);
}

}  // namespace arv::app
