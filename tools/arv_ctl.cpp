// Steers running converters and follows their jobs, for scripts and tests.
//
//   arv-ctl send [--instance N] COMMAND   COMMAND is 0..16 or its name
//                                         (arv-ctl commands lists them);
//                                         exit 0 once the instance has taken
//                                         it, 1 with the reason when it does
//                                         not run, does not answer or refuses
//                                         (pause and resume while nothing
//                                         converts), or cannot be reached (the
//                                         runtime folder is not private)
//   arv-ctl listen [--count N] [--timeout SECONDS]
//                                         prints "ready", then one line
//                                         "INSTANCE EVENT VALUE" per status
//                                         broadcast, until N lines or the
//                                         timeout (exit 1 when it ran out)
//   arv-ctl status [--instance N | --process PID]
//                                         prints Completion_Status and
//                                         Dvd_Folder from the registry: the
//                                         last job's, then one line for each
//                                         instance that runs with its own;
//                                         or those of one instance's job
//                                         (exit 1 when it has none); exit 1
//                                         with the reason when no converter
//                                         has written them yet
//   arv-ctl commands                      lists the command names
// A call it can't take (an unknown option, a value that is no number, a word
// too many) is refused naming the argument, with the usage and exit code 2.
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/window_layout.h"
#include "app/startup/remote_control.h"
#include "app/startup/start_up.h"
#include "platform/instance_slots.h"
#include "platform/registry.h"
#include "platform/remote_messages.h"
#include "platform/user_folders.h"
#include "platform/window_messages.h"

namespace {

using namespace arv;
namespace pf = arv::platform;

constexpr std::array<std::string_view, kLastRemoteCommand + 1> kCommandNames = {
    "show-preview", "hide-preview",    "show-info", "hide-info", "show-log",    "hide-log",
    "pause",        "resume",          "close",     "terminate", "shutdown-on", "shutdown-off",
    "close-on-end", "no-close-on-end", "hide",      "tray",      "untray",
};

constexpr std::array<std::string_view, 11> kEventNames = {
    "",           "command",       "convert-start", "convert-progress", "convert-end",
    "copy-start", "copy-progress", "copy-end",      "burn-start",       "burn-progress",
    "burn-end",
};

// How long a running instance may take to answer: its window thread may be
// busy for a while (adding files, a box opening).
constexpr std::chrono::seconds kAnswerTime{20};

void Say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// The window's socket for answers and broadcasts; when it cannot be made,
// what stands in the way (the message folder and why) goes to stderr.
std::optional<pf::RemoteListener> OpenListener(pf::HWND window, const char* failure) {
    std::string reason;
    pf::SetRemoteMessageLog([&reason](std::string_view line) { reason = line; });
    auto listener = pf::RemoteListener::Open(window);
    pf::SetRemoteMessageLog(nullptr);
    if (!listener)
        std::fputs(
            (std::string("arv-ctl: ") + failure + (reason.empty() ? "" : ": ") + reason + "\n")
                .c_str(),
            stderr);
    return listener;
}

void SayWhyNot(const std::string& reason) {
    std::fputs(("arv-ctl: can't reach the converters: " + reason + "\n").c_str(), stderr);
}

// The converters are reached through the runtime folder; one that is this
// process's own (the usual one is not private) is shared with nobody.
bool SharesTheRuntimeFolder() {
    try {
        (void)pf::RuntimeFolder();
    } catch (const pf::EPrivateFolderError& e) {
        SayWhyNot(e.what());
        return false;
    }
    if (const auto own = pf::RuntimeFolderFallback()) {
        SayWhyNot(own->reason + "; arv-ctl has a folder of its own, " + own->folder.string() +
                  ", which no other process shares");
        return false;
    }
    return true;
}

// Where a converter that is not found was looked for, when that is not the
// folder $XDG_RUNTIME_DIR names: converters started while it was private run there.
std::string WhereLookedFor() {
    const auto passedOver = pf::RuntimeDirPassedOver();
    if (!passedOver)
        return {};
    return " in " + pf::RuntimeFolder().string() + " (" + *passedOver +
           ", so it is passed over: a converter that runs in it is not reached)";
}

// On stdout with exit code 0 when asked for (--help), else on stderr with 2.
int Usage(bool asked = false) {
    std::fputs(
        "usage: arv-ctl send [--instance N] COMMAND\n"
        "       arv-ctl listen [--count N] [--timeout SECONDS]\n"
        "       arv-ctl status [--instance N | --process PID]\n"
        "       arv-ctl commands\n",
        asked ? stdout : stderr);
    return asked ? 0 : 2;
}

// The argument at fault named, then the usage: exit code 2.
int Refuse(const std::string& fault) {
    std::fputs(("arv-ctl: " + fault + "\n").c_str(), stderr);
    return Usage();
}

std::optional<int> Number(std::string_view text) {
    int n = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), n);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || n < 0)
        return std::nullopt;
    return n;
}

std::optional<int> CommandNumber(std::string_view text) {
    for (size_t i = 0; i < kCommandNames.size(); ++i)
        if (kCommandNames[i] == text)
            return static_cast<int>(i);
    auto n = Number(text);
    if (n && *n <= kLastRemoteCommand)
        return n;
    return std::nullopt;
}

// A verb's arguments: its options (each with a number after it, given once) and
// its other words; or the fault, naming the argument, when they are not such.
struct TArguments {
    std::map<std::string_view, int> options;
    std::vector<std::string_view> words;
    std::string fault;
};

// The arguments of a verb that takes the options named and up to maxWords words.
TArguments Parse(const std::vector<std::string_view>& args,
                 std::initializer_list<std::string_view> names, size_t maxWords) {
    TArguments parsed;
    auto fail = [&parsed](std::string fault) {
        parsed.fault = std::move(fault);
        return parsed;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        const std::string shown(a);
        if (std::find(names.begin(), names.end(), a) != names.end()) {
            if (i + 1 == args.size())
                return fail(shown + " needs a number");
            const auto n = Number(args[++i]);
            if (!n)
                return fail(shown + " takes a number, not \"" + std::string(args[i]) + "\"");
            if (!parsed.options.emplace(a, *n).second)
                return fail(shown + " is given twice");
        } else if (a.starts_with("-")) {
            return fail("unknown option " + shown);
        } else if (parsed.words.size() == maxWords) {
            return fail("one word too many: " + shown);
        } else {
            parsed.words.push_back(a);
        }
    }
    return parsed;
}

// The value of an option, or def when it was not given.
int OptionOr(const TArguments& parsed, std::string_view name, int def) {
    const auto it = parsed.options.find(name);
    return it == parsed.options.end() ? def : it->second;
}

int Send(const std::vector<std::string_view>& args) {
    const TArguments given = Parse(args, {"--instance"}, 1);
    if (!given.fault.empty())
        return Refuse(given.fault);
    if (given.words.empty())
        return Refuse("send needs a command");
    const int instance = OptionOr(given, "--instance", 0);
    if (instance > 255)
        return Refuse("--instance takes 0 to 255, not " + std::to_string(instance));
    const auto command = CommandNumber(given.words.front());
    if (!command) {
        std::fprintf(stderr, "arv-ctl: unknown command %.*s\n",
                     static_cast<int>(given.words.front().size()), given.words.front().data());
        return 2;
    }
    if (!SharesTheRuntimeFolder())
        return 1;
    try {
        if (!pf::InstanceSlot::IsHeld(app::kInstanceSlotName, instance)) {
            std::fprintf(stderr, "arv-ctl: no converter instance %d runs%s\n", instance,
                         WhereLookedFor().c_str());
            return 1;
        }
    } catch (const pf::EPrivateFolderError& e) {
        SayWhyNot(e.what());
        return 1;
    }
    // The instance answers the window named as the sender.
    const pf::WPARAM addressed = RemoteWParam(instance, ERemoteKind::Command);
    const pf::UINT answer_id = pf::RegisterWindowMessage(kRemoteAnswerMessage);
    std::optional<ERemoteAnswer> answer;
    pf::HWND self = pf::CreateHiddenWindow([&](pf::Message& msg) -> pf::LRESULT {
        if (msg.message == answer_id && msg.wParam == addressed &&
            (msg.lParam & 0xFF) == static_cast<pf::LPARAM>(*command))
            answer = static_cast<ERemoteAnswer>((msg.lParam >> 8) & 0xFF);
        return 0;
    });
    auto listener = OpenListener(self, "cannot listen for the answer");
    if (!listener)
        return 1;
    const size_t taken =
        pf::BroadcastRemoteMessage(kRemoteCommandMessage, addressed, *command, {}, self);
    if (taken > 0)
        pf::WaitPumpingMessages(kAnswerTime, [&] { return answer.has_value(); });
    listener->Close();
    pf::DestroyWindow(self);
    if (!answer) {
        std::fprintf(stderr, "arv-ctl: converter instance %d did not answer\n", instance);
        return 1;
    }
    switch (*answer) {
        case ERemoteAnswer::Done:
            return 0;
        case ERemoteAnswer::NotConverting:
            std::fprintf(stderr, "arv-ctl: instance %d is not converting; nothing done\n",
                         instance);
            return 1;
        default:
            std::fprintf(stderr, "arv-ctl: instance %d does not know that command\n", instance);
            return 1;
    }
}

int Listen(const std::vector<std::string_view>& args) {
    const TArguments given = Parse(args, {"--count", "--timeout"}, 0);
    if (!given.fault.empty())
        return Refuse(given.fault);
    const int count = OptionOr(given, "--count", 0);
    const int timeout = OptionOr(given, "--timeout", 0);
    if (!SharesTheRuntimeFolder())
        return 1;
    const pf::UINT id = pf::RegisterWindowMessage(kRemoteCommandMessage);
    int seen = 0;
    pf::HWND self = pf::CreateHiddenWindow([&](pf::Message& msg) -> pf::LRESULT {
        const auto kind = static_cast<size_t>(msg.wParam & 0xFF);
        // Commands are for the converters; only status broadcasts are shown.
        if (msg.message != id || kind < 2 || kind >= kEventNames.size())
            return 0;
        Say(std::to_string(msg.wParam >> 8) + " " + std::string(kEventNames[kind]) + " " +
            std::to_string(msg.lParam));
        if (count > 0 && ++seen >= count)
            pf::PostQuitMessage(0);
        return 0;
    });
    auto listener = OpenListener(self, "cannot listen");
    if (!listener)
        return 1;
    Say("ready");
    const auto limit = timeout > 0 ? std::chrono::milliseconds(std::chrono::seconds(timeout))
                                   : std::chrono::milliseconds(std::chrono::hours(24 * 365));
    const bool quit = !pf::WaitPumpingMessages(limit);
    pf::TakeQuitMessage();
    listener->Close();
    pf::DestroyWindow(self);
    return quit || count == 0 ? 0 : 1;
}

void SayStatus(std::string_view status, std::string_view folder) {
    Say(std::string(kCompletionStatusValue) + "=" + std::string(status));
    Say(std::string(kDvdFolderValue) + "=" + std::string(folder));
}

// The values of one instance's own job: the instance given, or the one whose
// process is the one given (which may have ended since).
int InstanceStatus(std::optional<int> instance, std::optional<int> process) {
    for (int i = 0; i < app::kMaxInstances; ++i) {
        if (instance && i != *instance)
            continue;
        const auto own = ReadInstanceStatus(app::kProgramKey, i);
        if (!own || (process && (!own->process || own->process->pid != *process)))
            continue;
        SayStatus(own->status, own->dvdFolder);
        return 0;
    }
    if (instance)
        std::fprintf(stderr, "arv-ctl: converter instance %d has published no job\n", *instance);
    else
        std::fprintf(stderr, "arv-ctl: no converter instance of process %d has published a job\n",
                     *process);
    return 1;
}

int Status(const std::vector<std::string_view>& args) {
    const TArguments given = Parse(args, {"--instance", "--process"}, 0);
    if (!given.fault.empty())
        return Refuse(given.fault);
    if (given.options.size() > 1)
        return Refuse("--instance and --process: one of them at a time");
    const int instance = OptionOr(given, "--instance", -1);
    const int process = OptionOr(given, "--process", -1);
    if (instance >= 0 || process >= 0)
        return InstanceStatus(instance >= 0 ? std::optional(instance) : std::nullopt,
                              process >= 0 ? std::optional(process) : std::nullopt);
    pf::TRegistry reg;
    const bool opened = reg.OpenKeyReadOnly(app::kProgramKey);
    if (!opened || !reg.ValueExists(kCompletionStatusValue)) {
        SayStatus("", "");
        // A converter writes its status when it starts: nothing is known yet.
        const std::string key(app::kProgramKey);
        const std::string missing =
            opened ? key + " holds no value " + std::string(kCompletionStatusValue)
                   : key + " does not exist";
        std::fprintf(
            stderr,
            "arv-ctl: no converter has run for this user yet: the registry key %s (in %s)\n",
            missing.c_str(), pf::RegistryRoot(pf::RootKey::CurrentUser).c_str());
        return 1;
    }
    SayStatus(reg.ReadString(kCompletionStatusValue), reg.ReadString(kDvdFolderValue));
    // Each running instance's own job, which the last job's values may not tell.
    for (int i = 0; i < app::kMaxInstances; ++i)
        if (const auto own = ReadInstanceStatus(app::kProgramKey, i); own && own->Running())
            Say("instance " + std::to_string(i) + " (process " + std::to_string(own->process->pid) +
                "): " + own->status + (own->dvdFolder.empty() ? "" : " " + own->dvdFolder));
    return 0;
}

int Run(int argc, char** argv) {
    if (argc < 2)
        return Refuse("a command is needed");
    const std::string_view verb = argv[1];
    if (verb == "--help" || verb == "-h")
        return Usage(true);
    const std::vector<std::string_view> args(argv + 2, argv + argc);
    if (verb == "send")
        return Send(args);
    if (verb == "listen")
        return Listen(args);
    if (verb == "status")
        return Status(args);
    if (verb == "commands") {
        if (argc > 2)
            return Refuse("one word too many: " + std::string(argv[2]));
        for (size_t i = 0; i < kCommandNames.size(); ++i)
            Say(std::to_string(i) + " " + std::string(kCommandNames[i]));
        return 0;
    }
    return Refuse("unknown command " + std::string(verb));
}

}  // namespace

int main(int argc, char** argv) {
    // A folder or file of the registry or the runtime folder that fails is named,
    // never an end by an exception.
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fputs((std::string("arv-ctl: ") + e.what() + "\n").c_str(), stderr);
        return 1;
    }
}
