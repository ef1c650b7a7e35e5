// Loading modules by name from a module folder, and refusing bad ones.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "qelhost/core/loader.h"
#include "qelhost/win/frame.h"
#include "qelhost/win/window.h"
#include "qelhost/core/session.h"
#include "tests/support/test_paths.h"

namespace {

TEST(Loader, LoadsAllThreeModules)
{
    std::ostringstream log, listing;
    qelhost::Session session(&log, &listing);
    // One session serves all three loads, and each module is unloaded before the next is loaded,
    // so no two are held at once.
    for (const char* name : {"qelcapab", "qelovq4", "qelhstm"}) {
        qelhost::LoadedModule module;
        std::string error;
        ASSERT_TRUE(qelhost::load_module(QEL_MODULE_DIR, name, session.gcb(), &module, &error)) << name << ": " << error;
        EXPECT_NE(module.entry, nullptr);
        // Comparing four characters takes in the terminating null, so the level must be exactly
        // "001"; "0010" would differ at the fourth character.
        EXPECT_EQ(std::strncmp(module.image->image_level, "001", 4), 0);
        // The name inside the image must match the name asked for, and the null in the second slot
        // ends the list after one program.
        EXPECT_EQ(std::strcmp(module.image->connections[0]->program_name, name), 0);
        EXPECT_EQ(module.image->connections[1], nullptr);
        qelhost::unload_module(&module);
    }
}

TEST(Loader, WindowClassEntryRegistersTheClass)
{
    std::ostringstream log, listing;
    qelhost::Session session(&log, &listing);
    qelhost::LoadedModule module;
    std::string error;
    ASSERT_TRUE(qelhost::load_module(QEL_MODULE_DIR, "qelovq4", session.gcb(), &module, &error)) << error;
    // The loader hands back a generic entry pointer. It has to be cast to the signature the module
    // really uses before the call, and this differs by module: here a window class request, in
    // qelhstm a method request.
    auto entry = reinterpret_cast<int (*)(int, qel::WindowClassRequest*)>(module.entry);
    EXPECT_EQ(entry(0, nullptr), 0);  // nothing asked
    // the class's initial attributes come from its catalog entry in the shared folder
    const std::string share = qelhost::window_library("QELHELP");
    // The library setting is made without a session, so it outlives this one; the folder read
    // beforehand is put back once the entry has run.
    qelhost::window_set_library("QELHELP", std::string(QEL_SOURCE_DIR) + "/apps/qelhist/share");
    // The record starts zeroed and the result at -1, so the non-null pointers and the 0 checked
    // below can only have been written during the entry call.
    qel::WindowClassRecord record{};
    std::strcpy(record.name, "HISTOGRAM");
    std::int32_t result = -1;
    qel::WindowClassRequest request{&record, &result, nullptr};
    ASSERT_EQ(entry(1, &request), 0);
    qelhost::forget_class_lists();
    qelhost::window_set_library("QELHELP", share);
    EXPECT_EQ(result, 0);
    // the gates of the class vector: the parent class's routines as the host gave them, the
    // class's own methods, and the block of its creation and copy
    EXPECT_EQ(record.parent_fill, qelhost::window_routines.f03fill);
    EXPECT_EQ(record.parent_edit, qelhost::window_routines.fmabedx);
    EXPECT_EQ(record.parent_copy, qelhost::window_routines.f03copy);
    EXPECT_NE(record.display, nullptr);
    EXPECT_NE(record.unhide, nullptr);
    ASSERT_NE(record.creation, nullptr);
    EXPECT_NE(record.creation->fill, nullptr);
    EXPECT_NE(record.creation->copy, nullptr);
    EXPECT_EQ(record.unwritten, nullptr);
    qelhost::unload_module(&module);
}

TEST(Loader, MethodsModuleEntryRegistersItsMethods)
{
    std::ostringstream log, listing;
    qelhost::Session session(&log, &listing);
    qelhost::LoadedModule module;
    std::string error;
    ASSERT_TRUE(qelhost::load_module(QEL_MODULE_DIR, "qelhstm", session.gcb(), &module, &error)) << error;
    auto entry = reinterpret_cast<int (*)(int, qel::MethodRequest*)>(module.entry);
    EXPECT_EQ(entry(0, nullptr), 0);  // nothing asked
    qel::MethodRequest request{};
    // Starts at -1 so that the 0 expected afterwards shows the entry set it.
    request.error = -1;
    ASSERT_EQ(entry(1, &request), 0);
    EXPECT_EQ(request.error, 0);
    EXPECT_EQ(request.count, 18);
    qelhost::WidgetClass methods;
    // The request is turned into a class while the module is still loaded, since the routines it
    // registers belong to that module.
    EXPECT_TRUE(qelhost::widget_class_from_request(request, qelhost::histogram_method_names(), &methods));
    qelhost::unload_module(&module);
}

TEST(Loader, RefusesBadNamesMissingModulesAndBrokenImages)
{
    std::ostringstream log, listing;
    qelhost::Session session(&log, &listing);
    struct Case {
        const char* folder;
        const char* name;
        const char* reason;
    };
    // The first three names are refused for their form: a path, upper case, and nine characters
    // where "qelcapab" has eight. The last one has to be found and opened before its marker can be
    // refused, so it comes from the test module folder.
    const Case cases[] = {
        {QEL_MODULE_DIR, "../qel", "not a valid module name"},    {QEL_MODULE_DIR, "QELCAPAB", "not a valid module name"},
        {QEL_MODULE_DIR, "qelcapabx", "not a valid module name"}, {QEL_MODULE_DIR, "qelnone", ""},
        {QEL_TEST_MODULE_DIR, "qelbad", "image marker"},
    };
    for (const auto& c : cases) {
        qelhost::LoadedModule module;
        std::string error;
        EXPECT_FALSE(qelhost::load_module(c.folder, c.name, session.gcb(), &module, &error)) << c.name;
        // A refused load leaves no handle behind, which is why this loop has no unload.
        EXPECT_EQ(module.handle, nullptr);
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    }
}

TEST(Loader, ImageChecks)
{
    // This connection is named "qelx", so the same image passes for "qelx" and is refused for
    // "qely".
    static qel::ProgramConnection pcn = {0, 0xFFFF, 1024, 1024, "qelx", [] {}, 3, 9683, 1, 15};
    static qel::ProgramConnection* const list[] = {&pcn, nullptr};
    qel::ModuleImageInfo image = {"QEL_Image_Information=", qel::module_image_magic, 8, "", "", {0, 0}, "", {}, list, "", "001"};
    qel::ModuleEntryRoutine entry = nullptr;
    std::string error;
    EXPECT_TRUE(qelhost::check_image(&image, "qelx", &entry, &error));
    EXPECT_FALSE(qelhost::check_image(&image, "qely", &entry, &error));
    // Changed only after the name checks, because the image is shared by them; the next call asks
    // for the right name again, leaving the magic number as the sole reason to refuse.
    image.magic = 1;
    EXPECT_FALSE(qelhost::check_image(&image, "qelx", &entry, &error));
    EXPECT_FALSE(qelhost::check_image(nullptr, "qelx", &entry, &error));
}

}  // namespace
