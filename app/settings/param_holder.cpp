// The registry key where the window publishes its job state.
#include "app/settings/param_holder.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace arv {

TParamHolder::TParamHolder() = default;
TParamHolder::~TParamHolder() = default;

std::optional<platform::RootKey> TParamHolder::StoreRoot() const {
    // The store keeps the user's and the machine's trees; other roots have no place here.
    switch (root_) {
        case RK_CURRENT_USER:
            return platform::RootKey::CurrentUser;
        case RK_LOCAL_MACHINE:
            return platform::RootKey::LocalMachine;
        default:
            return std::nullopt;
    }
}

// Base "Software\App" with sub "Jobs\" gives "Software\App\Jobs"; only trailing backslashes are
// stripped.
std::string TParamHolder::KeyPath() const {
    std::string path = base_key_;
    if (!sub_key_.empty())
        path += "\\" + sub_key_;
    while (!path.empty() && path.back() == '\\')
        path.pop_back();
    return path;
}

void TParamHolder::SetActive(bool active) {
    // The wish is recorded first, so Reopen and Loaded can apply it later; while Loading nothing
    // is opened or closed.
    wanted_active_ = active;
    if (Loading)
        return;
    // Any open key is dropped first, so a failed open below leaves the holder inactive instead of
    // on the old path.
    key_.reset();
    created_ = false;
    const auto root = StoreRoot();
    if (!active || !root)
        return;
    auto key = std::make_unique<platform::TRegistry>(*root);
    const std::string path = KeyPath();
    const bool existed = key->KeyExists("\\" + path);
    // Only read-only access to an existing key opens without write rights; every other case calls
    // OpenKey with creation, so a missing key is created.
    const bool opened = access_ == OM_READONLY && existed ? key->OpenKeyReadOnly("\\" + path)
                                                          : key->OpenKey("\\" + path, true);
    if (!opened)
        return;
    // Set only after a successful open; it tells whether this open made the key.
    created_ = !existed;
    key_ = std::move(key);
}

void TParamHolder::Reopen() {
    // Every setter ends here, so a change of root, path or access moves an active holder onto the
    // new key.
    SetActive(wanted_active_);
}

void TParamHolder::Loaded() {
    // Loading is cleared before Reopen; otherwise SetActive would only store the wish again.
    Loading = false;
    Reopen();
}

bool TParamHolder::Exists() const {
    if (key_)
        return true;
    const auto root = StoreRoot();
    if (!root)
        return false;
    platform::TRegistry probe(*root);
    return probe.OpenKeyReadOnly("\\" + KeyPath());
}

void TParamHolder::SetBaseKey(std::string_view key) {
    std::string k(key);
    static const std::array<std::pair<std::string_view, TRootKey>, 5> roots = {{
        {"HKEY_CLASSES_ROOT", RK_CLASSES_ROOT},
        {"HKEY_CURRENT_USER", RK_CURRENT_USER},
        {"HKEY_LOCAL_MACHINE", RK_LOCAL_MACHINE},
        {"HKEY_USERS", RK_USERS},
        {"HKEY_CURRENT_CONFIG", RK_CURRENT_CONFIG},
    }};
    std::string upper = k;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // Root names match case-insensitively at offset 0 or 1, allowing one leading backslash, and
    // the first match sets the root and removes the name. For example,
    // "\hkey_local_machine\Software\X" selects the machine root and leaves "\Software\X"; without
    // a match the root is unchanged.
    [&] {
        for (const auto& [name, root] : roots)
            for (size_t at : {size_t{0}, size_t{1}})
                if (upper.compare(at, name.size(), name) == 0) {
                    root_ = root;
                    k.erase(0, at + name.size());
                    return;
                }
    }();
    // All leading backslashes go, so that example stores "Software\X".
    const size_t first = k.find_first_not_of('\\');
    k.erase(0, first == std::string::npos ? k.size() : first);
    base_key_ = k;
    Reopen();
}

void TParamHolder::SetSubKey(std::string_view key) {
    sub_key_ = std::string(key.substr(!key.empty() && key.front() == '\\' ? 1 : 0));
    Reopen();
}

void TParamHolder::SetRegRoot(TRootKey root) {
    root_ = root;
    Reopen();
}

void TParamHolder::SetAccess(TOpenMode access) {
    access_ = access;
    Reopen();
}

std::string TParamHolder::ReadString(std::string_view name, std::string_view def) const {
    // A missing value, a value of another type and an empty string all yield the default.
    if (!key_ || key_->GetDataType(name) != platform::RegDataType::String)
        return std::string(def);
    const std::string value = key_->ReadString(name);
    return value.empty() ? std::string(def) : value;
}

bool TParamHolder::WriteString(std::string_view name, std::string_view value) {
    // Read-only access is checked before activity, so it reports false even while inactive.
    if (access_ == OM_READONLY)
        return false;
    if (!key_ || Loading)
        return true;
    try {
        key_->WriteString(name, value);
        return true;
    } catch (const platform::ERegistryException&) {
        return false;  // reported to the caller as the result
    }
}

}  // namespace arv
