/*
 * Opens a shared library as a module, checks its image record and finds the routine to call in it.
 * load_module checks the name, opens the library, runs its connect entry and hands the record to
 * check_image; a success fills the LoadedModule that unload_module later takes back. Two static
 * maps outlive the calls: load addresses by handle, which in_loaded_module searches, and class
 * template bytes by key, which unload_module empties.
 */
#include "qelhost/core/loader.h"

#include <dlfcn.h>

#include <cstring>
#include <map>
#include <new>
#include <vector>

namespace qelhost {

// load_module runs this before it builds a path, so a name with a slash or a dot cannot lead out
// of the folder: "a1" passes, "1a" and "a.b" do not.
bool valid_module_name(const std::string& name)
{
    if (name.empty() || name.size() > 8 || name[0] < 'a' || name[0] > 'z') return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

bool check_image(const qel::ModuleImageInfo* image, const std::string& program, qel::ModuleEntryRoutine* entry, std::string* error)
{
    if (image == nullptr) {
        *error = "its connect entry gave no image record";
        return false;
    }
    if (std::memcmp(image->eye_catcher, qel::module_eye_catcher, sizeof qel::module_eye_catcher) != 0) {
        *error = "its image record does not start with the image marker";
        return false;
    }
    if (image->magic != qel::module_image_magic || image->format_version != qel::module_image_format) {
        *error = "its image record has the wrong magic number or format";
        return false;
    }
    // The connection list is ended by a null pointer; a sane module lists a handful.
    for (int i = 0; image->connections != nullptr && i < 64 && image->connections[i] != nullptr; ++i) {
        const qel::ProgramConnection* pcn = image->connections[i];
        // strnlen stops at the field's end, as a name that fills it has no null. Equal lengths
        // come first, so "ab" does not match "abc".
        if (::strnlen(pcn->program_name, sizeof pcn->program_name) == program.size() &&
            std::memcmp(pcn->program_name, program.data(), program.size()) == 0 && pcn->entry != nullptr) {
            *entry = pcn->entry;
            return true;
        }
    }
    *error = "it offers no program named " + program;
    return false;
}

namespace {
// The load addresses of the modules loaded now, by handle.
std::map<void*, const void*>& loaded_bases()
{
    static std::map<void*, const void*> bases;
    return bases;
}
}  // namespace

bool in_loaded_module(const void* address)
{
    Dl_info info{};
    if (address == nullptr || ::dladdr(address, &info) == 0 || info.dli_fbase == nullptr) return false;
    for (const auto& [handle, base] : loaded_bases())
        if (base == info.dli_fbase) return true;
    return false;
}

bool load_module(const std::string& folder, const std::string& name, qel::GlobalControlBlock* gcb, LoadedModule* out, std::string* error)
{
    if (!valid_module_name(name)) {
        *error = "'" + name + "' is not a valid module name";
        return false;
    }
    std::string path = folder + "/" + name + ".so";
    // RTLD_NOW makes an unresolved function fail here, not at a later call; RTLD_LOCAL keeps one
    // module's symbols from resolving another's.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        *error = why ? why : "it cannot be opened";
        return false;
    }
    auto connect = reinterpret_cast<qel::ModuleConnectEntry>(::dlsym(handle, "mcn_main"));
    if (connect == nullptr) {
        ::dlclose(handle);
        *error = "it has no connect entry";
        return false;
    }
    qel::ModuleImageInfo* image = connect(gcb, nullptr);
    qel::ModuleEntryRoutine entry = nullptr;
    if (!check_image(image, name, &entry, error)) {
        ::dlclose(handle);
        return false;
    }
    Dl_info info{};
    try {
        if (::dladdr(reinterpret_cast<const void*>(connect), &info) != 0) loaded_bases()[handle] = info.dli_fbase;
    } catch (const std::bad_alloc&) {
        // the module runs; only handles of its routines are refused
    }
    out->handle = handle;
    out->image = image;
    out->entry = entry;
    return true;
}

namespace {
std::map<std::int32_t, std::vector<unsigned char>>& class_templates()
{
    static std::map<std::int32_t, std::vector<unsigned char>> store;
    return store;
}
}  // namespace

void unload_module(LoadedModule* module)
{
    if (module->handle) {
        forget_class_templates();
        // Erased before the close: a library mapped later at the same address would otherwise pass
        // for this module.
        loaded_bases().erase(module->handle);
        ::dlclose(module->handle);
    }
    *module = LoadedModule{};
}

const void* find_class_template(std::int32_t key, std::size_t size)
{
    auto found = class_templates().find(key);
    // A kept size that differs counts as absent: 48 bytes stored and 64 asked for give null. The
    // pointer leads into the stored vector, so it holds until that key is stored again or the
    // store is cleared.
    return found == class_templates().end() || found->second.size() != size ? nullptr : found->second.data();
}

bool store_class_template(std::int32_t key, const void* bytes, std::size_t size)
{
    try {
        const auto* b = static_cast<const unsigned char*>(bytes);
        class_templates()[key].assign(b, b + size);
    } catch (const std::bad_alloc&) {
        // When memory fails after a new key is made, its entry stays empty, and find refuses it
        // for any size but zero.
        return false;
    }
    return true;
}

void forget_class_templates() { class_templates().clear(); }

}  // namespace qelhost
