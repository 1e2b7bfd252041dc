// Module registration and the module loader.
//
// Module 0 is the host's own top level.  A module file is loaded with
// dlopen(RTLD_NOW | RTLD_LOCAL), so every symbol it needs resolves at load
// time, and its entry point init__<stem> is called once; each way that can
// fail has its own one-line message naming the file.
#include <dlfcn.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include <spdlog/spdlog.h>

#include "module_api/services.h"
#include "server/common/common.h"
#include "server/engine/engine_state.h"
#include "server/messages/message_service.h"

extern "C" {
struct module_rec **module = nullptr;
int nmods = 0;
}

namespace karven::host::engine {

namespace {

EngineState::Modules &modules()
{
    return engine_state().modules;
}

std::filesystem::path executable_dir()
{
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path() : exe.parent_path();
}

// "libkarven.so" -> "karven"
std::string entry_stem(const std::filesystem::path &file)
{
    std::string stem = file.filename().string();
    if (stem.rfind("lib", 0) == 0) stem.erase(0, 3);
    const std::size_t so = stem.find(".so");
    if (so != std::string::npos) stem.erase(so);
    return stem;
}

std::filesystem::path locate(const std::string &name, std::string &looked_in)
{
    const std::filesystem::path given(name);
    std::vector<std::filesystem::path> candidates;
    if (given.is_absolute()) {
        candidates.push_back(given);
    } else {
        // Beside the binary (a build tree), where an install puts modules,
        // then the data folder.
        candidates.push_back(executable_dir() / given);
        candidates.push_back((executable_dir() / KARVEN_MODULEDIR_FROM_BINDIR / given).lexically_normal());
        candidates.push_back(data_dir() / given);
    }
    for (const auto &p : candidates) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(p, ec)) return p;
        if (!looked_in.empty()) looked_in += ", ";
        looked_in += p.parent_path().string();
    }
    return {};
}

void load_one(const std::string &name)
{
    std::string looked_in;
    const std::filesystem::path path = locate(name, looked_in);
    if (path.empty()) throw StartupError(name + ": module file not found (looked in " + looked_in + ")");
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = dlerror();
        throw StartupError(name + ": cannot be loaded: " + (why ? why : "unknown reason"));
    }
    modules().loaded.push_back({name, handle});
    const std::string entry = "init__" + entry_stem(path);
    dlerror();
    void *sym = dlsym(handle, entry.c_str());
    if (!sym) throw StartupError(name + ": has no entry point " + entry);
    auto init = reinterpret_cast<int (*)(void)>(sym);
    try {
        init();
    } catch (const std::exception &e) {
        throw StartupError(name + ": " + entry + " failed: " + e.what());
    }
    spdlog::info("module {} loaded", name);
}

}  // namespace

void modules_reset()
{
    modules().registered.clear();
    modules().hooks.clear();
    modules().menu_hints.clear();
    module = nullptr;
    nmods = 0;
}

void register_top_level()
{
    modules().top_level = module_rec{};
    stzcpy(modules().top_level.descrp, "Main menu", MODDSC);
    register_module(&modules().top_level);
}

void load_modules(const std::vector<std::string> &names)
{
    for (const std::string &name : names) load_one(name);
}

void unload_modules()
{
    // Newest first: a module may use what an earlier one set up.
    for (auto it = modules().loaded.rbegin(); it != modules().loaded.rend(); ++it) dlclose(it->handle);
    modules().loaded.clear();
}

const std::vector<int (*)(void)> &global_hooks()
{
    return modules().hooks;
}

}  // namespace karven::host::engine

namespace karven::host {

std::string menu_hints(int chan)
{
    std::string out;
    if (engine::modules().menu_hints.empty() || !engine::channel_at(chan)) return out;
    // Whatever a module formatted and has not sent yet stays as it was.
    const std::string held(pending_output());
    const int current = usrnum;
    for (void (*hint)(void) : engine::modules().menu_hints) {
        clrprf();
        engine::set_current(chan);
        hint();
        out += pending_output();
    }
    clrprf();
    if (!held.empty()) prf("%s", held.c_str());
    if (current >= 0 && current < nterms) engine::set_current(current);
    return out;
}

}  // namespace karven::host

namespace karven::host::engine {

void for_each_module(const std::function<void(module_rec &)> &fn)
{
    // By number, re-reading the table each time: a routine may register.
    for (std::size_t m = 1; m < modules().registered.size(); ++m)
        if (modules().registered[m]) fn(*modules().registered[m]);
}

}  // namespace karven::host::engine

namespace engine = karven::host::engine;

extern "C" {

int register_module(struct module_rec *mod)
{
    engine::modules().registered.push_back(mod);
    module = engine::modules().registered.data();
    nmods = static_cast<int>(engine::modules().registered.size());
    return nmods - 1;
}

const char *gmdnam(const char *mdf_name)
{
    // Each distinct answer lives for the process: modules keep the pointer,
    // and a file that reads differently later must not move an earlier one.
    static std::set<std::string> answers;
    const std::string file = mdf_name ? mdf_name : "";
    std::string description;
    std::ifstream in(karven::host::data_dir() / file);
    for (std::string line; description.empty() && std::getline(in, line);) {
        const std::size_t a = line.find_first_not_of(" \t\r");
        if (a == std::string::npos || line[a] == '#') continue;
        const std::size_t b = line.find_last_not_of(" \t\r");
        description = line.substr(a, b - a + 1);
    }
    if (description.empty()) {
        description = file;
        const std::size_t dot = description.rfind('.');
        if (dot != std::string::npos && dot > 0) description.erase(dot);
    }
    return answers.insert(description).first->c_str();
}

void globalcmd(int (*hook)(void))
{
    if (hook) engine::modules().hooks.push_back(hook);
}

void register_menu_hint(void (*hint)(void))
{
    if (hint) engine::modules().menu_hints.push_back(hint);
}

}  // extern "C"
