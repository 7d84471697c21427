// Run-time loading of the FFmpeg libraries and start-up of the binding.

#include "conversion/ffmpeg/ffmpeg_loader.h"

#include <dlfcn.h>

#include <exception>
#include <mutex>

#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/ffmpeg/format_registry.h"
#include "core/format.h"
#include "core/stream.h"
#include "platform/debug_output.h"

namespace arv::ffmpeg {
namespace {

// The one table of entry points that every caller reaches through Av(); BindLibrary fills one
// library's part of it (seen as TAvUtilApi, TAvCodecApi and so on) and ClearLibrary empties that
// part again.
TFFmpegApi g_api;

// Load state of one library: label names it in the failure texts, expected_major is compared with
// the version the bound library reports, required decides whether its failure stops
// LoadFFmpegDlls, and handle and loaded are set only once binding and the version check have both
// passed.
struct TLibrary {
    const char* label;  // name in the load texts
    unsigned expected_major;
    bool required;
    void* handle = nullptr;
    bool loaded = false;
};

// The order here is the load order; UnloadFFmpegDlls walks it backwards, and kCount sizes the
// tables indexed by it.
enum LibraryIndex { kAvUtil, kAvCodec, kAvFormat, kSwScale, kSwResample, kPostProc, kCount };

// The expected majors come from the compiled headers, so they must agree with the sonames in
// TFFmpegSonames.
TLibrary g_libraries[kCount] = {
    {"avutils.dll", LIBAVUTIL_VERSION_MAJOR, true},
    {"AVCODEC.dll", LIBAVCODEC_VERSION_MAJOR, true},
    {"AVFORMAT.dll", LIBAVFORMAT_VERSION_MAJOR, true},
    {"SWSCALE.dll", LIBSWSCALE_VERSION_MAJOR, true},
    {"SWRESAMPLE.dll", LIBSWRESAMPLE_VERSION_MAJOR, true},
    {"POSTPROC.dll", LIBPOSTPROC_VERSION_MAJOR, false},
};

// Recursive because InitFFmpeg holds it while LoadFFmpegDlls locks it again, and ShutdownFFmpeg
// does the same with UnloadFFmpegDlls.
std::recursive_mutex g_mutex;
bool g_ready = false;
std::string g_load_text;

// Binds one symbol; on failure records dlerror's text and returns false.
template <typename Fn>
bool BindSymbol(void* handle, const char* name, Fn& slot, std::string& error) {
    // Clears any earlier error so the dlerror after a failed dlsym reports this lookup only.
    dlerror();
    void* sym = dlsym(handle, name);
    if (sym == nullptr) {
        const char* why = dlerror();
        error = why ? why : std::string("undefined symbol: ") + name;
        return false;
    }
    slot = reinterpret_cast<Fn>(sym);
    return true;
}

// Expands inside BindLibrary, where handle, api and error are in scope; the first missing symbol
// returns false and leaves the symbols bound before it set, which LoadLibrary then clears.
#define ARV_BIND(name)                               \
    if (!BindSymbol(handle, #name, api.name, error)) \
        return false;
#define ARV_CLEAR(name) api.name = nullptr;

// Binds every entry point that the library's entry-point list names; false on the first missing
// one or an unknown index.
bool BindLibrary(int index, void* handle, std::string& error) {
    switch (index) {
        case kAvUtil: {
            TAvUtilApi& api = g_api;
            ARV_AVUTIL_ENTRY_POINTS(ARV_BIND)
            return true;
        }
        case kAvCodec: {
            TAvCodecApi& api = g_api;
            ARV_AVCODEC_ENTRY_POINTS(ARV_BIND)
            return true;
        }
        case kAvFormat: {
            TAvFormatApi& api = g_api;
            ARV_AVFORMAT_ENTRY_POINTS(ARV_BIND)
            return true;
        }
        case kSwScale: {
            TSwScaleApi& api = g_api;
            ARV_SWSCALE_ENTRY_POINTS(ARV_BIND)
            return true;
        }
        case kSwResample: {
            TSwResampleApi& api = g_api;
            ARV_SWRESAMPLE_ENTRY_POINTS(ARV_BIND)
            return true;
        }
        case kPostProc: {
            TPostProcApi& api = g_api;
            ARV_POSTPROC_ENTRY_POINTS(ARV_BIND)
            return true;
        }
    }
    return false;
}

void ClearLibrary(int index) {
    switch (index) {
        case kAvUtil: {
            TAvUtilApi& api = g_api;
            ARV_AVUTIL_ENTRY_POINTS(ARV_CLEAR)
            break;
        }
        case kAvCodec: {
            TAvCodecApi& api = g_api;
            ARV_AVCODEC_ENTRY_POINTS(ARV_CLEAR)
            break;
        }
        case kAvFormat: {
            TAvFormatApi& api = g_api;
            ARV_AVFORMAT_ENTRY_POINTS(ARV_CLEAR)
            break;
        }
        case kSwScale: {
            TSwScaleApi& api = g_api;
            ARV_SWSCALE_ENTRY_POINTS(ARV_CLEAR)
            break;
        }
        case kSwResample: {
            TSwResampleApi& api = g_api;
            ARV_SWRESAMPLE_ENTRY_POINTS(ARV_CLEAR)
            break;
        }
        case kPostProc: {
            TPostProcApi& api = g_api;
            ARV_POSTPROC_ENTRY_POINTS(ARV_CLEAR)
            break;
        }
    }
}

#undef ARV_BIND
#undef ARV_CLEAR

// Calls through a pointer bound moments before, so it is only valid after BindLibrary succeeded
// for that index; the packed result goes through AV_VERSION_MAJOR.
unsigned LibraryVersion(int index) {
    switch (index) {
        case kAvUtil:
            return g_api.avutil_version();
        case kAvCodec:
            return g_api.avcodec_version();
        case kAvFormat:
            return g_api.avformat_version();
        case kSwScale:
            return g_api.swscale_version();
        case kSwResample:
            return g_api.swresample_version();
        case kPostProc:
            return g_api.postproc_version();
    }
    return 0;
}

// Loads and binds one library; on failure leaves it unloaded and sets error.
bool LoadLibrary(int index, const std::string& soname, std::string& error) {
    TLibrary& lib = g_libraries[index];
    // An already loaded library is not opened again, so a second LoadFFmpegDlls tries only what is
    // still missing.
    if (lib.loaded)
        return true;
    // RTLD_NOW resolves every symbol at open, so a library with unresolved dependencies fails here
    // instead of at its first call.
    int flags = RTLD_NOW | RTLD_LOCAL;
#if defined(__SANITIZE_ADDRESS__)
    // LeakSanitizer cannot follow pointers held by an unloaded library and would
    // report the libraries' own start-up allocations: keep them mapped.
    flags |= RTLD_NODELETE;
#endif
    dlerror();
    void* handle = dlopen(soname.c_str(), flags);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = why ? why : soname + ": cannot open shared object file";
        return false;
    }
    // The version check runs only after binding, because it needs the library's own version
    // function.
    bool ok = BindLibrary(index, handle, error);
    if (ok) {
        unsigned major = AV_VERSION_MAJOR(LibraryVersion(index));
        if (major != lib.expected_major) {
            error =
                Format("%s has major version %u, %u expected", {soname, major, lib.expected_major});
            ok = false;
        }
    }
    // The pointers are cleared before dlclose so none is left pointing into unmapped code; the
    // handle is never stored.
    if (!ok) {
        ClearLibrary(index);
        dlclose(handle);
        return false;
    }
    lib.handle = handle;
    lib.loaded = true;
    return true;
}

// Start-up calls of older FFmpeg generations that 5.1 does its own way: its
// tables are static and its formats and codecs need no registration.
void dsputil_static_init() {}
void avcodec_init() {}
void av_register_all() {}

}  // namespace

// Unlocked; its pointers are null for any library that is not loaded, which is why callers go
// through RequireFFmpeg first.
const TFFmpegApi& Av() {
    return g_api;
}

bool LoadFFmpegDlls(std::string& text) {
    return LoadFFmpegDlls(text, TFFmpegSonames{});
}

// Frees the libraries at process exit when nobody did before.
struct TUnloadAtExit {
    ~TUnloadAtExit() { UnloadFFmpegDlls(); }
};

bool LoadFFmpegDlls(std::string& text, const TFFmpegSonames& names) {
    std::lock_guard lock(g_mutex);
    // Constructed on the first load, after g_mutex, so at exit it is destroyed first and its
    // UnloadFFmpegDlls can still lock the mutex.
    static TUnloadAtExit unloadAtExit;
    // Soname pointers in LibraryIndex order, matching g_libraries.
    const std::string* sonames[kCount] = {&names.avutil,  &names.avcodec,    &names.avformat,
                                          &names.swscale, &names.swresample, &names.postproc};
    for (int i = 0; i < kCount; ++i) {
        TLibrary& lib = g_libraries[i];
        std::string error;
        // An exception while loading ends the whole load, even for the optional library, with the
        // earlier libraries left loaded.
        try {
            if (LoadLibrary(i, *sonames[i], error))
                continue;
        } catch (const std::exception&) {
            text = Format("Exception during loading of %s. Can't continue.", {lib.label});
            return false;
        }
        std::string failure = Format("%s failed to load - %s", {lib.label, error});
        // A required failure stops before the later libraries; an optional one is only logged and
        // the loop goes on.
        if (lib.required) {
            text = failure;
            return false;
        }
        // Optional library: deinterlacing is then unavailable.
        platform::OutputDebugString(failure);
    }
    text = "All DLL Loaded";
    return true;
}

// Reverse of the load order; each library's pointers are cleared before its handle is closed, and
// unloaded entries are skipped, so calling it twice is harmless.
bool UnloadFFmpegDlls() {
    std::lock_guard lock(g_mutex);
    for (int i = kCount - 1; i >= 0; --i) {
        TLibrary& lib = g_libraries[i];
        if (!lib.loaded)
            continue;
        ClearLibrary(i);
        dlclose(lib.handle);
        lib.handle = nullptr;
        lib.loaded = false;
    }
    return true;
}

// libpostproc is left out, so this is true without deinterlacing.
bool FFmpegLoaded() {
    std::lock_guard lock(g_mutex);
    for (int i = 0; i < kCount; ++i)
        if (g_libraries[i].required && !g_libraries[i].loaded)
            return false;
    return true;
}

void RequireFFmpeg() {
    if (!FFmpegLoaded())
        throw Exception("FFmpeg is not available");
}

bool PostProcLoaded() {
    std::lock_guard lock(g_mutex);
    return g_libraries[kPostProc].loaded;
}

// g_ready is cleared first so a failed re-run reads as not ready; if the load works but
// registerOwnParts throws, the libraries stay loaded and g_ready stays false.
void InitFFmpeg(const std::function<void(TFormatRegistry&)>& registerOwnParts) {
    std::lock_guard lock(g_mutex);
    g_ready = false;
    try {
        if (!LoadFFmpegDlls(g_load_text)) {
            platform::OutputDebugString(g_load_text);
            return;
        }
        dsputil_static_init();
        avcodec_init();
        av_register_all();
        // An empty function is allowed and registers nothing.
        if (registerOwnParts)
            registerOwnParts(TFormatRegistry::Instance());
        g_ready = true;
    } catch (const std::exception& e) {
        platform::OutputDebugString(e.what());
    }
}

void ShutdownFFmpeg() {
    std::lock_guard lock(g_mutex);
    UnloadFFmpegDlls();
    g_ready = false;
    g_load_text.clear();
}

bool FFmpegReady() {
    std::lock_guard lock(g_mutex);
    return g_ready;
}

std::string FFmpegLoadText() {
    std::lock_guard lock(g_mutex);
    return g_load_text;
}

}  // namespace arv::ffmpeg
