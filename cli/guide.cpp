/*
 * Finds workflows.md relative to the running executable, not to the current directory, and returns
 * the path as UTF-8 bytes in a plain string.
 */
#include "guide.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>

namespace wksend {

std::string WorkflowsGuide() {
    namespace fs = std::filesystem;
    std::error_code error;
#ifdef _WIN32
    std::wstring name(32768, L'\0');
    name.resize(GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size())));
    const fs::path guide = fs::path(name).parent_path() / "workflows.md";
#else
    const fs::path guide = fs::read_symlink("/proc/self/exe", error).parent_path() /
                           "../share/doc/webhook-send/workflows.md";
#endif
    if (error || !fs::is_regular_file(guide, error))
        return "docs/workflows.md";
    // Resolves the ".." for display: /usr/bin/../share/doc becomes /usr/share/doc. If that fails,
    // the path is tidied as text only.
    const fs::path shown = fs::weakly_canonical(guide, error);
    const std::u8string text = (error ? guide.lexically_normal() : shown).u8string();
    return std::string(text.begin(), text.end());
}

} // namespace wksend
