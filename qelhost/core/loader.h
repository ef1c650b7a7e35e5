// Loads procedure and window modules from the host's own module folder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/host.h"

namespace qelhost {

struct LoadedModule {
    void* handle = nullptr;
    qel::ModuleImageInfo* image = nullptr;
    qel::ModuleEntryRoutine entry = nullptr;
};

// A module name is lower-case letters and digits, starting with a letter, at most 8 long.
bool valid_module_name(const std::string& name);

// Loads `folder/name.so`, connects it with mcn_main and checks its image record. On
// failure gives false with the reason and leaves nothing loaded.
bool load_module(const std::string& folder, const std::string& name, qel::GlobalControlBlock* gcb, LoadedModule* out, std::string* error);
// Unloading a module also forgets every class template: a template holds addresses inside
// the module that made it.
void unload_module(LoadedModule* module);

// True when `address` lies in a module loaded by load_module and not unloaded since.
bool in_loaded_module(const void* address);

// The class template store of the window classes: bytes kept under a key. find gives null
// when none of that size is kept; store gives false when memory runs short.
const void* find_class_template(std::int32_t key, std::size_t size);
bool store_class_template(std::int32_t key, const void* bytes, std::size_t size);
void forget_class_templates();

// Checks an image record: eye-catcher, magic, format and a program of the given name.
bool check_image(const qel::ModuleImageInfo* image, const std::string& program, qel::ModuleEntryRoutine* entry, std::string* error);

}  // namespace qelhost
