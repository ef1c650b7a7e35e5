// The host's graphics plumbing: task slots and exit routines, sibling-module installs, the
// device catalog and its members, the graphics control block and device cache, graphics
// states, graph catalogs and segments, and the output manager's destination and
// collection methods.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host/output.h"
#include "qelhost/core/session.h"
#include "qelhost/data/services.h"
#include "qelhost/gfx/services.h"
#include "qelhost/qds/services.h"
#include "tests/support/recording.h"

namespace {

namespace fs = std::filesystem;
using qel::OutputAttribute;

// The member order matters. The two streams come first because the session takes their addresses,
// and r, task and g are read out of the session, so they must follow it. Destruction runs the
// other way, so the session goes while its streams still exist. Each test, or each case in a loop,
// builds its own Host and so starts with fresh slots, messages and failure switches.
struct Host {
    std::ostringstream log, listing;
    qelhost::Session session{&log, &listing};
    const qel::HostRoutines& r = *session.gcb()->routines;
    qel::TaskRecord* task = session.gcb()->task;
    qelhost::GraphicsServices& g = session.graphics();

    // Runs `body` as one step and gives its return code.
    int step(std::function<void()> body)
    {
        // The lambda given to run_step captures nothing, so it reaches the body through this
        // static pointer. The body lives in the caller's frame and the pointer is valid only while
        // run_step runs, which is why it is cleared afterwards. A step started inside another
        // step's body would overwrite the pointer and leave it null.
        static std::function<void()>* current = nullptr;
        current = &body;
        int rc = session.run_step([] { (*current)(); }, "TEST");
        current = nullptr;
        return rc;
    }
    // Both the catalog and the number must match, so a message with the same number from another
    // catalog does not count.
    bool logged(int number) const
    {
        for (const auto& m : session.messages())
            if (m.catalog == qelhost::host_catalog && m.number == number) return true;
        return false;
    }
};

using qeltest::TempFolder;

// ---------------------------------------------------------------------------------------
// task slots and exit routines
// ---------------------------------------------------------------------------------------

int exit_calls = 0;
// An exit routine is passed as a plain function without any context, so it can only report through
// the global counter. A test that uses it must set exit_calls to zero first.
int count_exit()
{
    ++exit_calls;
    return 0;
}

TEST(TaskSlots, CreateFindAndSet)
{
    Host h;
    qel::TaskSlot* slot = nullptr;
    // The name's length is passed beside the name: 13 is the number of characters in
    // __GCB_GSUBLIB. The new slot comes back through the last argument and is then used as the
    // handle for wtrsset.
    ASSERT_EQ(h.r.wtrscrt(h.task, "__GCB_GSUBLIB", 13, &slot), 0);
    ASSERT_NE(slot, nullptr);
    EXPECT_STREQ(slot->name, "__GCB_GSUBLIB");
    int value = 7;
    EXPECT_EQ(h.r.wtrsset(slot, &value), 0);

    qel::TaskSlot* found = nullptr;
    qel::TaskRecord* owner = nullptr;
    // the name need not be NUL-terminated: only the given length is read
    const char padded[] = {'_', '_', 'G', 'C', 'B', '_', 'G', 'S', 'U', 'B', 'L', 'I', 'B', 'X'};
    EXPECT_EQ(h.r.xytngl(h.task, 0, padded, 13, &found, &owner), 0);
    EXPECT_EQ(found, slot);
    EXPECT_EQ(owner, h.task);
    // The slot keeps the address it was given, so the lookup must return the address of the local
    // itself and not merely an equal number.
    EXPECT_EQ(found->value, &value);

    // a shorter or longer name is another name
    EXPECT_EQ(h.r.xytngl(h.task, 0, "__GCB_GSUBLIB", 12, &found, &owner), qel::host_slot_absent);
    EXPECT_EQ(h.r.xytngl(h.task, 0, "__QDS_GSUBLIB", 13, &found, &owner), qel::host_slot_absent);
}

TEST(TaskSlots, RefusedNamesSlotsAndTasks)
{
    Host h;
    qel::TaskSlot* slot = nullptr;
    ASSERT_EQ(h.r.wtrscrt(h.task, "ONE", 3, &slot), 0);
    // A second slot of the same name on the same task is refused with its own code, so a caller
    // can tell a duplicate from a bad name. The lengths 0 and 16 are both bad names, while 15 is
    // accepted below, which makes 15 the longest usable name.
    EXPECT_EQ(h.r.wtrscrt(h.task, "ONE", 3, &slot), qelhost::host_slot_exists);
    EXPECT_EQ(h.r.wtrscrt(h.task, "", 0, &slot), qelhost::host_bad_slot_name);
    EXPECT_EQ(h.r.wtrscrt(h.task, "SIXTEEN_CHARS_XX", 16, &slot), qelhost::host_bad_slot_name);
    EXPECT_EQ(h.r.wtrscrt(h.task, "FIFTEEN_CHARS_X", 15, &slot), 0);
    // A slot and a task record that the host did not create must be recognised as foreign. The
    // calls then return a negative code, as does registering a null exit routine.
    qel::TaskSlot stray{};
    EXPECT_LT(h.r.wtrsset(&stray, nullptr), 0);
    qel::TaskRecord other{};
    EXPECT_LT(h.r.wtrscrt(&other, "TWO", 3, &slot), 0);
    EXPECT_LT(h.r.xytngl(&other, 0, "ONE", 3, &slot, nullptr), 0);
    EXPECT_LT(h.r.wtrsexit(h.task, nullptr), 0);

    // This switch makes slot creation fail even though the name is new and valid. Message 306
    // marks a failure that was asked for; the injected install failures below log the same number.
    h.session.test_control().fail_task_resources = true;
    EXPECT_LT(h.r.wtrscrt(h.task, "THREE", 5, &slot), 0);
    EXPECT_TRUE(h.logged(306));
}

TEST(TaskSlots, DroppedAtStepEndAndExitRoutinesRunOnce)
{
    Host h;
    exit_calls = 0;
    int rc = h.step([&] {
        qel::TaskSlot* slot = nullptr;
        ASSERT_EQ(h.r.wtrscrt(h.task, "__GCB_GSUBLIB", 13, &slot), 0);
        qel::MemoryPool* pool = h.task->task_allocator;
        // The slot's value is a block from the task's own allocator, and nothing in the body frees
        // it or removes the slot. Cleaning up is left to the end of the step.
        h.r.wtrsset(slot, pool->allocate(pool, 84, qel::pool_zero_fill));
        ASSERT_EQ(h.r.wtrsexit(h.task, count_exit), 0);
        // The step ends here through the host's exit call and not by returning from the body. Its
        // first argument, 4, is what run_step must give back, and the exit routine must still run
        // on this path.
        h.r.xexit(4, 0);
    });
    EXPECT_EQ(rc, 4);
    EXPECT_EQ(exit_calls, 1);
    qel::TaskSlot* slot = nullptr;
    EXPECT_EQ(h.r.xytngl(h.task, 0, "__GCB_GSUBLIB", 13, &slot, nullptr), qel::host_slot_absent);
    // the next step starts without slots and does not run the old exit routine again
    h.step([&] { EXPECT_EQ(h.r.xytngl(h.task, 0, "__GCB_GSUBLIB", 13, &slot, nullptr), qel::host_slot_absent); });
    EXPECT_EQ(exit_calls, 1);
    EXPECT_EQ(h.session.task_slot_count(), 0u);
}

// ---------------------------------------------------------------------------------------
// sibling modules
// ---------------------------------------------------------------------------------------

TEST(Install, KnownModulesUnknownOnesAndInjectedFailures)
{
    // A module is known by its code and name together. Trailing blanks in the name do not matter,
    // so QELMOVIA with three blanks is found under 262260, but the same name under 262261 is
    // refused, and so is QELMOVI, which lacks the last letter.
    struct Case {
        int code;
        const char* name;
        bool there;
    };
    const Case cases[] = {
        {262264, "QELKOTRI", true}, {262260, "QELMOVIA", true},    {262262, "QELDRANT", true},  {262412, "QELPIRN ", true},
        {262261, "QELSOTRA", true}, {262260, "QELMOVIA   ", true}, {262261, "QELMOVIA", false},  // the right name under another module's code
        {262260, "QELMOVI", false}, {0, "QELNOPE ", false},
    };
    for (const auto& c : cases) {
        // A new host for each case keeps message 301 from an earlier refusal out of the check that
        // a good install logs nothing.
        Host h;
        int rc = h.r.wiinstl(c.code, c.name, 1);
        if (c.there) {
            EXPECT_EQ(rc, 0) << c.name;
            EXPECT_FALSE(h.logged(301)) << c.name;
        } else {
            EXPECT_LT(rc, 0) << c.name;
            EXPECT_TRUE(h.logged(301)) << c.name;
        }
    }

    Host h;
    // The list is separated by commas and ignores case and blanks around names: "qelpirn" here has
    // to stop the install of "QELPIRN " with its trailing blank. A module not on the list, such as
    // QELMOVIA, still installs.
    h.session.set_failing_installs("qelpirn, QELDRANT");
    EXPECT_LT(h.r.wiinstl(262412, "QELPIRN ", 2), 0);
    EXPECT_LT(h.r.wiinstl(262262, "QELDRANT", 1), 0);
    EXPECT_EQ(h.r.wiinstl(262260, "QELMOVIA", 1), 0);
    EXPECT_TRUE(h.logged(306));

    ::setenv("QEL_FAIL_INSTALL", "QELMOVIA", 1);
    // The variable is removed again right after this session is built, yet the install below must
    // still fail. The session therefore has to read it during construction, and later changes to
    // the environment have no effect on it.
    Host from_environment;
    ::unsetenv("QEL_FAIL_INSTALL");
    EXPECT_LT(from_environment.r.wiinstl(262260, "QELMOVIA", 1), 0);
    EXPECT_EQ(from_environment.r.wiinstl(262412, "QELPIRN ", 1), 0);
}

// ---------------------------------------------------------------------------------------
// the device catalog
// ---------------------------------------------------------------------------------------

// What reading a member part by part gave.
struct ReadMember {
    // The parts are kept in the order in which they stand in the member. The 74-byte and 146-byte
    // blocks are only counted or flagged, since their contents are not compared.
    qel::DeviceHeaderRecord header{};
    std::vector<std::uint64_t> items8;
    std::vector<std::string> colour_names;
    std::vector<std::uint32_t> colour_rgb;  // 0xRRGGBB
    std::vector<std::string> variable_blocks;
    int blocks74 = 0;
    bool block146 = false;
    std::vector<std::string> items24;
    bool at_end = false;  // one more byte could not be read
};

// Reads a member as the module does: the header record, then each optional part in the
// order and with the sizes its header gives.
ReadMember read_member(Host& h, void* catalog, const char* name)
{
    // The member is a plain stream with no marks between its parts, so each count and size from
    // the header decides where the next part starts. One wrong size shifts everything after it,
    // which shows up as wrong names or as a failed end check. The checks here are EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    ReadMember m;
    void* member = nullptr;
    EXPECT_EQ(h.r.ggmopen(catalog, name, "DEV", 256, &member), 0) << name;
    if (member == nullptr) return m;
    // The first read takes the full 256 bytes although only the size of the header structure is
    // copied out. The next part therefore starts at byte 256, however much of the record the
    // structure covers.
    unsigned char record[256];
    EXPECT_EQ(h.r.ggmread(member, record, 256), 0);
    std::memcpy(&m.header, record, sizeof m.header);
    for (int i = 0; i < m.header.item8_count; ++i) {
        std::uint64_t item = 0;
        EXPECT_EQ(h.r.ggmread(member, &item, 8), 0);
        m.items8.push_back(item);
    }
    // The format name fills its eight characters without a terminator, so it is compared by
    // length. It decides which of two colour record layouts follows, and reading with the wrong
    // one would put every later part out of step.
    const bool version7 = std::string(m.header.format_name, 8) == "version7";
    for (int i = 0; i < m.header.colour_count; ++i) {
        if (version7) {
            qel::DeviceColourRecord7 c{};
            EXPECT_EQ(h.r.ggmread(member, &c, static_cast<int>(sizeof c)), 0);
            std::uint16_t length = 0;
            // The length is copied out byte by byte, so the read does not depend on how the field
            // is typed or aligned in the record. The next line limits it to the size of the name
            // field, so an oversized length cannot read beyond the name.
            std::memcpy(&length, &c.length, sizeof length);
            m.colour_names.emplace_back(c.name, std::min<std::size_t>(length, sizeof c.name));
            // The three bytes are packed as red, green, blue: FF 00 00 becomes 0xFF0000. The older
            // record below already holds the colour as one word, so both layouts end in the same
            // form and can be compared with the same constants.
            m.colour_rgb.push_back((std::uint32_t{c.rgb[0]} << 16) | (std::uint32_t{c.rgb[1]} << 8) | c.rgb[2]);
        } else {
            qel::DeviceColourRecordOld c{};
            EXPECT_EQ(h.r.ggmread(member, &c, static_cast<int>(sizeof c)), 0);
            std::string n(c.name, sizeof c.name);
            // Old names are padded with blanks and carry no length. For a name that is all blanks,
            // find_last_not_of gives npos, and adding 1 wraps to 0, so the whole string is erased
            // as it should be.
            n.erase(n.find_last_not_of(' ') + 1);
            m.colour_names.push_back(n);
            m.colour_rgb.push_back(c.words[0]);
        }
    }
    for (int k = 0; k < 4; ++k) {
        // A block of size zero is not read at all, but an empty string is still stored for it. The
        // list therefore has four entries for each member that was opened, and an index means the
        // same block whatever the sizes are.
        std::string block(static_cast<std::size_t>(m.header.variable_sizes[k]), '\0');
        if (!block.empty()) {
            EXPECT_EQ(h.r.ggmread(member, block.data(), static_cast<int>(block.size())), 0);
        }
        m.variable_blocks.push_back(block.c_str());  // up to the first NUL
    }
    for (int k = 0; k < 8; ++k) {
        // One 74-byte block is present for each bit set in the mask, and a clear bit takes no
        // space in the member. A mask of binary 101, for example, stands for two blocks, 148 bytes
        // in all.
        if ((m.header.block74_mask & (1 << k)) == 0) continue;
        unsigned char block[74];
        EXPECT_EQ(h.r.ggmread(member, block, 74), 0);
        ++m.blocks74;
    }
    if (m.header.block146 == 1) {
        unsigned char block[146];
        EXPECT_EQ(h.r.ggmread(member, block, 146), 0);
        m.block146 = true;
    }
    for (int i = 0; i < m.header.item24_count; ++i) {
        char item[24];
        EXPECT_EQ(h.r.ggmread(member, item, 24), 0);
        // An item may fill all 24 bytes without a NUL, so the length is bounded by the size of the
        // buffer.
        m.items24.emplace_back(item, strnlen(item, sizeof item));
    }
    unsigned char extra = 0;
    // Reading one byte too many must give the end code. Bytes the header did not announce would
    // make this read succeed, and a header announcing too much would already have failed one of
    // the reads above, so the two checks together tie the header to the exact length of the
    // member.
    m.at_end = h.r.ggmread(member, &extra, 1) == qelhost::gfx_end_of_member;
    h.r.ggmclose(member);
    return m;
}

void* host_device_catalog(Host& h)
{
    // The catalog handle is not opened by itself; it is taken from the graphics control block,
    // which ggcbini makes for the task. Null comes back when no control block could be made.
    void* word = nullptr;
    EXPECT_EQ(h.r.ggcbini(&word, 2), 0);
    auto* control = static_cast<qel::GraphicsControlRecord*>(word);
    return control ? control->device_catalogs[qelhost::host_device_catalog_index] : nullptr;
}

TEST(DeviceCatalog, PngHeaderAndEveryPartInOrder)
{
    Host h;
    void* catalog = host_device_catalog(h);
    ASSERT_NE(catalog, nullptr);
    ReadMember png = read_member(h, catalog, "PNG     ");
    EXPECT_EQ(png.header.converted, 'X');
    EXPECT_EQ(std::string(png.header.driver, 8), "PNG     ");
    EXPECT_EQ(png.header.device_type, 0);
    // The size is stored as pixels divided by the resolution: 640 / 96 is 6.666..., which a double
    // cannot hold exactly. The product is therefore compared with a tolerance of a few units in
    // the last place.
    EXPECT_DOUBLE_EQ(png.header.width * png.header.dpi, 640.0);
    EXPECT_DOUBLE_EQ(png.header.height * png.header.dpi, 480.0);
    EXPECT_EQ(png.header.dpi, 96);
    EXPECT_EQ(std::string(png.header.background, 8), "WHITE   ");
    EXPECT_EQ(std::string(png.header.device_text, 25), "Portable Network Graphics");

    // two items: pixel size and resolution, each a pair of 32-bit values
    ASSERT_EQ(png.items8.size(), 2u);
    std::int32_t pair[2];
    std::memcpy(pair, &png.items8[0], 8);
    EXPECT_EQ(pair[0], 640);
    EXPECT_EQ(pair[1], 480);
    std::memcpy(pair, &png.items8[1], 8);
    EXPECT_EQ(pair[0], 96);

    ASSERT_EQ(png.colour_names.size(), 12u);
    EXPECT_EQ(png.colour_names[0], "BLACK");
    EXPECT_EQ(png.colour_rgb[0], 0x000000u);
    EXPECT_EQ(png.colour_names[2], "RED");
    EXPECT_EQ(png.colour_rgb[2], 0xFF0000u);
    // All 66 pairs among the 12 colours are compared, so neither a name nor an RGB value may occur
    // twice.
    for (std::size_t i = 0; i < 12; ++i) {
        for (std::size_t j = i + 1; j < 12; ++j) {
            EXPECT_NE(png.colour_names[i], png.colour_names[j]);
            EXPECT_NE(png.colour_rgb[i], png.colour_rgb[j]);
        }
    }

    EXPECT_EQ(png.variable_blocks, (std::vector<std::string>{"DejaVu Sans", "", ".png", ""}));
    EXPECT_EQ(png.blocks74, 2);
    EXPECT_TRUE(png.block146);
    EXPECT_EQ(png.items24, (std::vector<std::string>{"STYLE 1"}));
    EXPECT_TRUE(png.at_end) << "the parts the header announces are the whole member";
}

TEST(DeviceCatalog, EveryDeviceReadsToItsEnd)
{
    // The names here are given without padding, while the test above uses names padded to eight
    // characters; ggmopen takes both. The driver may differ from the member name: JAVAIMG is drawn
    // by the PNG driver, and the four test devices share RECORD.
    struct Case {
        const char* name;
        const char* driver;
        std::int32_t device_type;
        int hardware_text;
        char converted;
        bool version7;
    };
    const Case cases[] = {
        {"PNG", "PNG     ", 0, 0, 'X', true},      {"SVG", "SVG     ", 0, 0, 'X', true},     {"PDF", "PDF     ", 0, 0, 'X', true},
        {"JAVAIMG", "PNG     ", 0, 0, 'X', true},  {"TESTHW", "RECORD  ", 0, 1, 'X', true},  {"TESTSPC", "RECORD  ", 7200, 0, 'X', true},
        {"TESTOLD", "RECORD  ", 0, 0, 'X', false}, {"TESTBAD", "RECORD  ", 0, 0, 'N', true},
    };
    Host h;
    void* catalog = host_device_catalog(h);
    // the recording devices are offered only to a session that asks for them
    {
        void* member = nullptr;
        // Before add_test_devices is called the member must be refused and the handle left null.
        // The log text is cleared afterwards, so this expected refusal does not stay in it.
        EXPECT_NE(h.r.ggmopen(catalog, "TESTHW", "DEV", 256, &member), 0);
        EXPECT_EQ(member, nullptr);
        h.log.str("");
    }
    h.g.add_test_devices();
    h.g.add_test_devices();  // a second call adds nothing
    EXPECT_EQ(std::count_if(h.g.device_catalog.members.begin(), h.g.device_catalog.members.end(),
                            [](const auto& m) { return m.name == "TESTHW"; }),
              1);
    // TESTBAD differs only in its converted mark, 'N', and still has to read through to its end.
    // The mark is data for the reader to judge and does not stop the member from being opened.
    for (const auto& c : cases) {
        ReadMember m = read_member(h, catalog, c.name);
        EXPECT_EQ(std::string(m.header.driver, 8), c.driver) << c.name;
        EXPECT_EQ(m.header.device_type, c.device_type) << c.name;
        EXPECT_EQ(m.header.hardware_text, c.hardware_text) << c.name;
        EXPECT_EQ(m.header.converted, c.converted) << c.name;
        EXPECT_EQ(std::string(m.header.format_name, 8) == "version7", c.version7) << c.name;
        ASSERT_EQ(m.colour_names.size(), 12u) << c.name;
        EXPECT_EQ(m.colour_names[1], "BLUE") << c.name;
        EXPECT_EQ(m.colour_rgb[1], 0x0000FFu) << c.name;
        EXPECT_EQ(m.variable_blocks[0], "DejaVu Sans") << c.name;
        // reaching the end exactly also shows TESTOLD's colour records are the older size
        EXPECT_TRUE(m.at_end) << c.name;
    }
}

TEST(DeviceCatalog, DatesAbsentMembersAndStrayHandles)
{
    Host h;
    void* catalog = host_device_catalog(h);
    double date = 0;
    ASSERT_EQ(h.r.ggmdate(catalog, "SVG     ", "DEV", &date), 0);
    EXPECT_EQ(date, qelhost::device_member_date);
    // The date is held per member and replaces the default at once for later ggmdate calls. The
    // name is accepted in lower case and without padding, although ggmdate is asked for the padded
    // form.
    ASSERT_TRUE(h.g.set_device_date("svg", 1.5e9));
    ASSERT_EQ(h.r.ggmdate(catalog, "SVG     ", "DEV", &date), 0);
    EXPECT_EQ(date, 1.5e9);
    EXPECT_FALSE(h.g.set_device_date("NOSUCH", 1.0));

    void* member = nullptr;
    EXPECT_EQ(h.r.ggmdate(catalog, "NOSUCH  ", "DEV", &date), qelhost::gfx_no_member);
    // A known name with the wrong type is as absent as an unknown name. Both give gfx_no_member,
    // while an address that is no catalog gives gfx_bad_handle, so callers can tell a missing
    // device from a bad handle.
    EXPECT_EQ(h.r.ggmopen(catalog, "PNG     ", "FONT", 256, &member), qelhost::gfx_no_member);
    int not_a_catalog = 0;
    EXPECT_EQ(h.r.ggmdate(&not_a_catalog, "PNG     ", "DEV", &date), qelhost::gfx_bad_handle);

    ASSERT_EQ(h.r.ggmopen(catalog, "PNG     ", "DEV", 256, &member), 0);
    unsigned char buffer[300];
    EXPECT_EQ(h.r.ggmread(member, buffer, 256), 0);
    h.r.ggmclose(member);
    h.r.ggmclose(member);  // a second close does nothing
    // After closing, the old handle must be refused and not read on from where it stood, although
    // 256 bytes were read through it a moment ago.
    EXPECT_EQ(h.r.ggmread(member, buffer, 1), qelhost::gfx_bad_handle);
}

// ---------------------------------------------------------------------------------------
// the graphics control block and the device cache
// ---------------------------------------------------------------------------------------

// A cache entry as the module makes it: from the task allocator, with an open member.
qel::DeviceEntry* cache_entry(Host& h, qel::GraphicsControlRecord* control, const char* device)
{
    qel::MemoryPool* pool = h.task->task_allocator;
    // The zero fill matters: previous, next and every field not set below must start as null. An
    // entry costs two pool blocks, this one and the items8 array, and the trim test counts on
    // exactly that number.
    auto* entry = static_cast<qel::DeviceEntry*>(pool->allocate(pool, sizeof(qel::DeviceEntry), qel::pool_zero_fill));
    // Eight bytes are copied whatever the string holds, so callers must pass a name padded to
    // eight characters.
    std::memcpy(entry->device_name, device, 8);
    entry->description.items8 = static_cast<std::uint64_t*>(pool->allocate(pool, 16, 0));
    EXPECT_EQ(h.r.ggmopen(control->device_catalogs[10], device, "DEV", 256, &entry->member), 0);
    // New entries go in at the head, so the tail is the oldest. After PNG and then SVG the list
    // runs SVG, PNG. The old head's back link, the head pointer and the count must all be updated
    // together, because trimming and release work from them.
    entry->next = control->devices;
    if (control->devices) control->devices->previous = entry;
    control->devices = entry;
    ++control->cached_devices;
    return entry;
}

TEST(ControlBlock, SlotDeviceTablesCacheTrimAndRelease)
{
    Host h;
    // The count is taken before the step and compared after it, so a block left behind by the
    // control block, the device tables or a cached entry would show as a difference.
    std::size_t blocks_before = h.session.live_block_count();
    int rc = h.step([&] {
        void* word = nullptr;
        ASSERT_EQ(h.r.ggcbini(&word, 2), 0);
        ASSERT_NE(word, nullptr);
        qel::TaskSlot* slot = nullptr;
        // The control block is kept in a task slot of its own, with an 11-character name. That is
        // how a second ggcbini in the same task finds the first block and returns it.
        ASSERT_EQ(h.r.xytngl(h.task, 0, "__GCB_GRAPH", 11, &slot, nullptr), 0);
        EXPECT_EQ(slot->value, word);
        auto* control = static_cast<qel::GraphicsControlRecord*>(word);
        EXPECT_EQ(control->catalog_count, 0);
        EXPECT_EQ(control->devices, nullptr);
        void* again = nullptr;
        EXPECT_EQ(h.r.ggcbini(&again, 2), 0);
        EXPECT_EQ(again, word) << "one control block per task";

        h.session.test_control().fail_ggzread = true;
        // This routine reports the opposite way from its neighbours: 0 means the tables were not
        // read and 1 means they were. The switch has to be cleared again before the second call
        // can succeed.
        EXPECT_EQ(h.r.ggzread(&control->device_tables), 0);
        h.session.test_control().fail_ggzread = false;
        EXPECT_EQ(h.r.ggzread(&control->device_tables), 1);
        EXPECT_NE(control->device_tables, nullptr);

        // the oldest entry (the tail) goes; its member is closed and the count drops
        qel::DeviceEntry* oldest = cache_entry(h, control, "PNG     ");
        // The member handle is saved now because the entry that holds it is freed by the trim, and
        // the handle is needed afterwards to show that it was closed.
        void* oldest_member = oldest->member;
        qel::DeviceEntry* newest = cache_entry(h, control, "SVG     ");
        // This count is taken with both entries in place and directly before the trim, so the drop
        // of two belongs to ggdvdlt alone.
        std::size_t blocks = h.session.live_block_count();
        h.r.ggdvdlt(0, 0);
        EXPECT_EQ(control->devices, newest);
        EXPECT_EQ(newest->next, nullptr);
        EXPECT_EQ(control->cached_devices, 1);
        EXPECT_EQ(h.session.live_block_count(), blocks - 2) << "the entry and its part went back to the pool";
        unsigned char byte;
        EXPECT_EQ(h.r.ggmread(oldest_member, &byte, 1), qelhost::gfx_bad_handle);
        EXPECT_EQ(h.r.ggmread(newest->member, &byte, 1), 0);

        void* newest_member = newest->member;
        // The call takes the address of the caller's pointer and sets it to null. Besides the
        // block it must remove the task slot and close the members of entries still cached;
        // otherwise a later ggcbini would find a slot that points to released memory.
        h.r.ggcbex(&word, 2);
        EXPECT_EQ(word, nullptr);
        h.r.ggcbex(&word, 2);  // safe twice
        EXPECT_EQ(h.r.xytngl(h.task, 0, "__GCB_GRAPH", 11, &slot, nullptr), qel::host_slot_absent);
        EXPECT_EQ(h.r.ggmread(newest_member, &byte, 1), qelhost::gfx_bad_handle);

        // made again in the same step, and left for the step's end to release
        ASSERT_EQ(h.r.ggcbini(&word, 2), 0);
        cache_entry(h, static_cast<qel::GraphicsControlRecord*>(word), "PDF     ");
    });
    EXPECT_EQ(rc, 0);
    // The PDF entry was left linked with its member open, and no ggcbex was called for the second
    // block. These checks show that the end of the step does the same work: no control block, no
    // open member and no extra pool block remain.
    EXPECT_EQ(h.g.control, nullptr);
    EXPECT_TRUE(h.g.open_members.empty());
    EXPECT_EQ(h.session.live_block_count(), blocks_before);
    qel::TaskSlot* slot = nullptr;
    EXPECT_EQ(h.r.xytngl(h.task, 0, "__GCB_GRAPH", 11, &slot, nullptr), qel::host_slot_absent);
}

TEST(ControlBlock, RefusedWhenNoTaskSlotCanBeMade)
{
    Host h;
    // ggcbini needs a task slot to register its block. When the slot cannot be made the whole call
    // fails and the caller's pointer stays null, so no unregistered control block is handed out.
    h.session.test_control().fail_task_resources = true;
    void* word = nullptr;
    EXPECT_NE(h.r.ggcbini(&word, 2), 0);
    EXPECT_EQ(word, nullptr);
}

// ---------------------------------------------------------------------------------------
// graphics states
// ---------------------------------------------------------------------------------------

TEST(GraphicsState, DeviceWordsCellSizeAndHandOver)
{
    Host h;
    qel::GraphicsState* state = h.r.ggznew(h.task);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(std::string(state->device_name, 8), "PNG     ");
    EXPECT_EQ(std::string(state->device_text, 25), "Portable Network Graphics");
    EXPECT_EQ(std::string(state->style_name, 8), "DEFAULT ");
    // The style name is padded with blanks well beyond its first eight characters, so it has to be
    // compared by length and not as a terminated string.
    EXPECT_EQ(state->style_name[31], ' ');
    EXPECT_EQ(state->hsize, 0.0);
    // a 10-point cell (6 x 10 points) on 640 x 480 pixels at 96 dpi: 80 columns, 36 lines
    EXPECT_DOUBLE_EQ(state->cell_width, 100.0 / 80.0);
    // Cell sizes are percentages of the page. Ten points at 96 dpi are 13 1/3 pixels, 480 divided
    // by that gives 36 lines, and one line is 100 / 36, about 2.78 percent.
    EXPECT_DOUBLE_EQ(state->cell_height, 100.0 / 36.0);
    EXPECT_NE(state->flags & qel::graphics_handover, 0) << "device mode hands segments over";

    qelhost::set_graphics_mode(h.session, qelhost::GraphicsMode::stat);
    // The hand-over flag follows the mode at the time a state is made, so a new state made after
    // the switch to stat mode lacks it.
    EXPECT_EQ(h.r.ggznew(h.task)->flags & qel::graphics_handover, 0);
    EXPECT_EQ(h.r.ggznew(nullptr), nullptr);

    // a blank device name is the session's device; a given size resizes the cell
    std::memset(state->device_name, ' ', 8);
    // The value and its flag are set together to mark the size as given. Ten inches are 720
    // points, so a 6-point cell becomes 100 * 6 / 720, about 0.83 percent, instead of the 1.25
    // percent of the default page.
    state->hsize = 10.0;
    state->flags |= qel::graphics_hsize_given;
    ASSERT_EQ(h.r.gginit(state), 0);
    EXPECT_EQ(std::string(state->device_name, 8), "PNG     ");
    EXPECT_DOUBLE_EQ(state->cell_width, 100.0 * 6.0 / 720.0);
    void* library = h.r.ggxget(h.task);
    EXPECT_NE(library, nullptr);
    EXPECT_EQ(h.r.ggxget(h.task), library);

    std::memcpy(state->device_name, "NOSUCH  ", 8);
    EXPECT_NE(h.r.gginit(state), 0);
    EXPECT_TRUE(h.logged(300));
    // The same state is used again after the refused device, so a failed gginit must not spoil it.
    // The lower-case name also shows that devices are matched without regard to case.
    std::memcpy(state->device_name, "svg     ", 8);
    EXPECT_EQ(h.r.gginit(state), 0);
    h.session.test_control().fail_gginit = true;
    EXPECT_NE(h.r.gginit(state), 0);
    h.session.test_control().fail_gginit = false;
    // A state that did not come from ggznew is refused, even though it has the right type.
    qel::GraphicsState stray{};
    EXPECT_NE(h.r.gginit(&stray), 0);
    EXPECT_EQ(h.r.ggstop(), 0);
}

TEST(GraphicsState, ModeDrivesStatisticalGraphicsAndOptionGraphics)
{
    struct Case {
        qelhost::GraphicsMode mode;
        bool statistical;
        int option;
    };
    const Case cases[] = {
        {qelhost::GraphicsMode::stat, true, 1},
        {qelhost::GraphicsMode::device, false, 1},
        {qelhost::GraphicsMode::none, false, 0},
    };
    for (const auto& c : cases) {
        Host h;
        qelhost::set_graphics_mode(h.session, c.mode);
        EXPECT_EQ(h.session.output().statistical_graphics, c.statistical);
        // The value starts at -1, which no case expects, so a call that returned 0 without storing
        // anything would be noticed, even in the case where the option is 0.
        int value = -1;
        ASSERT_EQ(h.r.xoptbgt("GRAPHICS", &value), 0);
        EXPECT_EQ(value, c.option);
    }
    qelhost::GraphicsMode mode{};
    EXPECT_TRUE(qelhost::parse_graphics_mode("Device", &mode));
    EXPECT_EQ(mode, qelhost::GraphicsMode::device);
    EXPECT_FALSE(qelhost::parse_graphics_mode("on", &mode));
}

TEST(GraphicsState, PageAreaLeavesTitlesFootnotesAndTheByLine)
{
    Host h;
    qel::GraphicsState* state = h.r.ggznew(h.task);
    ASSERT_EQ(h.r.gginit(state), 0);
    const double cell = state->cell_height;
    // The area holds left, bottom, right and top in percent of the page. Starting from -1 shows
    // that the call writes all four values.
    double area[4] = {-1, -1, -1, -1};
    ASSERT_EQ(h.r.ggphdrl(0, area, 0, nullptr), 0);
    EXPECT_EQ(area[0], 0.0);
    EXPECT_EQ(area[1], 0.0);
    EXPECT_EQ(area[2], 100.0);
    EXPECT_EQ(area[3], 100.0);

    h.session.titles()[1] = "Bore diameter";
    h.session.titles()[2] = "Lot 3";
    h.session.footnotes()[1] = "Measured in the lab";
    const char by_line[] = "lot=3";
    // Five is the length of the BY line text. With a cell of 100 / 36, two titles and the BY line
    // take 3.5 rows, and 0.4 more lies above the first title: 3.9 * 1.25 * 2.778 is about 13.5, so
    // the graph's top comes down to about 86.5.
    ASSERT_EQ(h.r.ggphdrl(0, area, 5, by_line), 0);
    // rows of 1.25 text heights: titles 1.25 cells high, the BY line 1, footnotes 0.8; 0.4
    // of the first title's height above it
    EXPECT_DOUBLE_EQ(area[3], 100.0 - (2 * 1.25 + 1) * 1.25 * cell - 0.4 * 1.25 * cell);
    // One footnote row is 1.25 * 0.8 cells, which is exactly one cell, so the bottom rises to
    // about 2.78 percent. Left and right do not move, since titles and footnotes take only height.
    EXPECT_DOUBLE_EQ(area[1], 0.8 * 1.25 * cell);
    EXPECT_EQ(area[0], 0.0);
    EXPECT_EQ(area[2], 100.0);
    EXPECT_NE(h.r.ggphdrl(0, nullptr, 0, nullptr), 0);
}

// ---------------------------------------------------------------------------------------
// graph catalogs and segments
// ---------------------------------------------------------------------------------------

std::int32_t both_halves(int length)
{
    // The length is placed in both the high and the low 16 bits: 4 becomes 0x00040004. The shift
    // is done on an unsigned value so that it cannot run into the sign bit, and the length must
    // fit in 16 bits or the halves would mix.
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(length) << 16) | static_cast<std::uint32_t>(length));
}

TEST(GraphCatalogs, FolderNamesAreSanitisedAndConfined)
{
    TempFolder gpath;
    ASSERT_FALSE(gpath.path.empty());
    struct Case {
        const char* library;
        const char* name;
        const char* folder;
    };
    // Names are put in upper case, and parentheses and slashes of both kinds become underscores,
    // so "../x" turns into the single folder name ".._X". A name that is only ".." becomes "__",
    // because it would otherwise mean the parent folder. A blank library and WORK add no prefix;
    // any other library is put in front with a dot.
    const Case cases[] = {
        {"        ", "A(B)", "A_B_"},      {"        ", "../x", ".._X"}, {"WORK    ", "GSEG", "GSEG"},    {"GOUT    ", "GSEG", "GOUT.GSEG"},
        {"gout    ", "html", "GOUT.HTML"}, {"        ", "..", "__"},     {"A/B     ", "C\\D", "A_B.C_D"},
    };
    Host h;
    h.g.gpath = gpath.path.string();
    for (const auto& c : cases) {
        void* catalog = nullptr;
        const int length = static_cast<int>(std::strlen(c.name));
        ASSERT_EQ(h.r.ggadcat(0, c.library, both_halves(length), c.name, &catalog, 4, 1), 0) << c.name << h.log.str();
        ASSERT_NE(catalog, nullptr);
        // The handle is the address of the host's own GraphCatalog, so the test can look at its
        // folder directly. Other code should treat it as opaque.
        const auto* made = static_cast<qelhost::GraphCatalog*>(catalog);
        EXPECT_EQ(fs::path(made->folder), gpath.path / c.folder) << c.name;
        EXPECT_TRUE(fs::is_directory(gpath.path / c.folder)) << c.name;
    }
    // the same catalog again gives the same handle
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(h.r.ggadcat(0, "GOUT    ", both_halves(4), "GSEG", &first, 4, 1), 0);
    ASSERT_EQ(h.r.ggadcat(0, "GOUT    ", both_halves(4), "GSEG", &second, 4, 1), 0);
    EXPECT_EQ(first, second);
}

TEST(GraphCatalogs, RefusedNamesFoldersAndLinks)
{
    TempFolder gpath, elsewhere;
    Host h;
    h.g.gpath = gpath.path.string();
    void* catalog = nullptr;
    EXPECT_NE(h.r.ggadcat(0, "        ", both_halves(0), "", &catalog, 4, 1), 0);
    EXPECT_NE(h.r.ggadcat(0, "        ", both_halves(31), "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE", &catalog, 4, 1), 0);
    EXPECT_TRUE(h.logged(303));

    // The temporary stream is closed at the end of this statement, so a finished plain file stands
    // where the catalog's folder would go. It must be refused and not replaced.
    std::ofstream(gpath.path / "FILE") << "in the way";
    EXPECT_NE(h.r.ggadcat(0, "        ", both_halves(4), "FILE", &catalog, 4, 1), 0);
    // The link points to a real folder, so a check that only asks whether a folder exists would
    // accept it. It has to be refused because graphs written through it would land outside the
    // graph folder.
    fs::create_directory_symlink(elsewhere.path, gpath.path / "ESCAPE");
    EXPECT_NE(h.r.ggadcat(0, "        ", both_halves(6), "ESCAPE", &catalog, 4, 1), 0);
    EXPECT_TRUE(h.logged(302));

    h.session.test_control().fail_ggadcat = true;
    EXPECT_NE(h.r.ggadcat(0, "        ", both_halves(4), "GSEG", &catalog, 4, 1), 0);
    // The injected failure must strike before anything is created on disk, so a refused catalog
    // leaves no empty folder behind.
    EXPECT_FALSE(fs::exists(gpath.path / "GSEG"));
}

TEST(GraphCatalogs, DefaultFolderIsGraphsInWork)
{
    TempFolder work;
    Host h;
    // No graph folder is set here, so the path has to come from the WORK library: its folder, then
    // "graphs", then the catalog name.
    h.session.data().libraries["WORK"] = work.path.string();
    void* catalog = nullptr;
    ASSERT_EQ(h.r.ggadcat(0, "        ", both_halves(4), "GSEG", &catalog, 4, 1), 0);
    EXPECT_TRUE(fs::is_directory(work.path / "graphs" / "GSEG"));
}

// The result of one ggoseg call. The field is the entry name actually given, eight characters with
// its padding, which may differ from the requested name when that was taken.
struct OpenedSegment {
    int rc;
    std::int32_t number;
    std::string field;
};

OpenedSegment open_segment(Host& h, void* catalog, const char* name, const char* description = "", const char* by_line = nullptr,
                           int by_line_value = 0)
{
    // The name comes back as eight characters without a terminator. Filling the buffer with
    // question marks first makes any character the call fails to write visible in the comparisons.
    char field[8];
    std::memset(field, '?', sizeof field);
    char entry[9];
    // The name is padded to eight characters and a longer one is cut there; the ninth byte only
    // holds the terminator.
    std::snprintf(entry, sizeof entry, "%-8s", name);
    std::string text(256, ' ');
    // Exactly as many blanks are overwritten as the description is long, so the text keeps its 256
    // characters and its blank padding for descriptions up to that length.
    text.replace(0, std::strlen(description), description);
    OpenedSegment s{};
    s.rc = h.r.ggoseg(0, 256, catalog, &s.number, field, entry, nullptr, text.data(), 1, 0, 0, by_line, by_line_value);
    s.field.assign(field, 8);
    return s;
}

// Catalog WORK.GSEG in the given graph folder; null when it cannot be made.
void* graph_catalog(Host& h, const TempFolder& gpath)
{
    // The host only gets the path as a string, so the caller's TempFolder must outlive all drawing
    // done into the catalog.
    h.g.gpath = gpath.path.string();
    void* catalog = nullptr;
    return h.r.ggadcat(0, "        ", both_halves(4), "GSEG", &catalog, 4, 1) == 0 ? catalog : nullptr;
}

TEST(Segments, EntryNamesAreMadeUniqueWithinTheCatalog)
{
    TempFolder gpath;
    Host h;
    h.g.gpath = gpath.path.string();
    void* gseg = nullptr;
    void* other = nullptr;
    ASSERT_EQ(h.r.ggadcat(0, "        ", both_halves(4), "GSEG", &gseg, 4, 1), 0);
    ASSERT_EQ(h.r.ggadcat(0, "        ", both_halves(4), "HTML", &other, 4, 1), 0);
    std::vector<std::string> names;
    // Eleven opens are enough to pass from one digit to two. The number replaces the end of the
    // name so that eight characters are kept: the stem loses one letter for CAPABIL9 and two for
    // CAPABI10.
    for (int i = 0; i < 11; ++i) {
        OpenedSegment s = open_segment(h, gseg, "CAPABILI");
        ASSERT_EQ(s.rc, 0);
        names.push_back(s.field);
    }
    EXPECT_EQ(names[0], "CAPABILI");
    EXPECT_EQ(names[1], "CAPABIL1");
    EXPECT_EQ(names[2], "CAPABIL2");
    EXPECT_EQ(names[9], "CAPABIL9");
    EXPECT_EQ(names[10], "CAPABI10");
    // short names keep their stem; another catalog has names of its own
    EXPECT_EQ(open_segment(h, gseg, "HIST").field, "HIST    ");
    EXPECT_EQ(open_segment(h, gseg, "HIST").field, "HIST1   ");
    EXPECT_EQ(open_segment(h, other, "CAPABILI").field, "CAPABILI");
}

// Numbered names of one stem meet names given as they are and the numbered names of other
// stems: each open takes the lowest STEMk no earlier open has taken, whoever took it.
TEST(Segments, NumberedNamesStepOverNamesTakenAnotherWay)
{
    TempFolder gpath;
    Host h;
    void* gseg = graph_catalog(h, gpath);
    ASSERT_NE(gseg, nullptr);
    // The rows build on each other in one catalog, so their order is part of the test. Each row
    // opens the same requested name a number of times and checks only the name given last;
    // changing or moving a row changes what later rows should expect.
    struct Open {
        const char* requested;
        int times;
        const char* last_given;
    };
    const Open opens[] = {
        {"A", 1, "A       "},         {"A", 11, "A11     "},  // A1 .. A11
        {"A1", 1, "A12     "},                                // A1 and A11 are A's
        {"A", 1, "A13     "},                                 // A12 is A1's
        {"A13", 1, "A131    "},                               // A13 is A's
        {"CAPABI12", 1, "CAPABI12"},                          // free: taken as named
        {"CAPABILI", 12, "CAPABI11"},                         // CAPABILI, CAPABIL1 .. CAPABI11
        {"CAPABILI", 1, "CAPABI13"},                          // CAPABI12 was named
        {"CAPABI1", 1, "CAPABI1 "},                           // free: not CAPABIL1
        {"CAPABI1", 1, "CAPABI14"},                           // CAPABI11 .. CAPABI13 are taken
        {"B9", 1, "B9      "},        {"B", 10, "B10     "},  // B, B1 .. B8, then B10
    };
    for (const Open& o : opens) {
        std::string last;
        for (int i = 0; i < o.times; ++i) {
            OpenedSegment s = open_segment(h, gseg, o.requested);
            ASSERT_EQ(s.rc, 0) << o.requested;
            last = s.field;
        }
        EXPECT_EQ(last, o.last_given) << o.requested << " x" << o.times;
    }
}

TEST(Segments, DescriptionByLineSelectionAndRecordedCalls)
{
    TempFolder gpath;
    Host h;
    void* gseg = graph_catalog(h, gpath);
    ASSERT_NE(gseg, nullptr);
    const char by_line[] = "lot=3     ";
    OpenedSegment first = open_segment(h, gseg, "HISTOGRA", "Histogram of diameter", by_line, 5);
    // The BY line buffer has trailing blanks and its length is passed as 5, so only "lot=3" may be
    // stored. The second open, straight after the first, is what closes the first segment.
    OpenedSegment second = open_segment(h, gseg, "QQPLOT");
    ASSERT_EQ(first.rc, 0);
    ASSERT_EQ(second.rc, 0);
    EXPECT_NE(first.number, second.number);
    qelhost::GraphSegment* segment = h.g.find_segment(first.number);
    ASSERT_NE(segment, nullptr);
    EXPECT_EQ(segment->description, "Histogram of diameter");
    EXPECT_EQ(segment->by_line, "lot=3");
    EXPECT_FALSE(segment->open) << "opening a segment closes the one before";

    // A closed segment is as unusable as a number that was never given out: selecting either
    // fails. Only the open one can be selected, and the drawing calls below go to it.
    EXPECT_NE(h.r.ggsel(0, first.number), 0);
    EXPECT_NE(h.r.ggsel(0, 9999), 0);
    ASSERT_EQ(h.r.ggsel(0, second.number), 0);
    qel::GradientRecord gradient{};
    std::memcpy(gradient.start_colour, "WHITE   ", 8);
    std::memcpy(gradient.end_colour, "GRAY    ", 8);
    gradient.direction = 2;
    // The query succeeds although no such style gradient exists, and it leaves the caller's record
    // alone. The gradient recorded next still runs from WHITE to GRAY in direction 2, as set
    // above.
    EXPECT_EQ(h.r.gqdsgrad(nullptr, "GraphBackground", 15, &gradient), 0);
    EXPECT_EQ(h.r.gdrwgrad(0, 0, 0, 100, 100, &gradient), 0);
    qel::BackgroundImageRequest image{};
    image.catalog = gseg;
    image.image = "paper.png";
    image.rectangle[2] = image.rectangle[3] = 100;
    EXPECT_EQ(h.r.ggbimg(0, &image), 0);
    const auto& calls = h.g.find_segment(second.number)->calls;
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1], "style gradient GraphBackground");  // the query, which finds none
    EXPECT_EQ(calls[2], "gradient 0 0 100 100 WHITE GRAY 2");
    EXPECT_EQ(calls[3], "image paper.png 0 0 100 100");

    EXPECT_EQ(h.r.ggstop(), 0);
    EXPECT_NE(h.r.ggsel(0, second.number), 0) << "ggstop closes the open segments";
    // With every segment closed there is nothing to draw into, so the same gradient call that
    // worked before must now report a failure.
    EXPECT_NE(h.r.gdrwgrad(0, 0, 0, 100, 100, &gradient), 0);
    int not_a_catalog = 0;
    std::int32_t number = 0;
    char field[8];
    EXPECT_NE(h.r.ggoseg(0, 256, &not_a_catalog, &number, field, "X       ", nullptr, "", 1, 0, 0, nullptr, 0), 0);
}

// ---------------------------------------------------------------------------------------
// output manager: destinations, segment hand-over, collections
// ---------------------------------------------------------------------------------------

int call(void* object, int key, std::vector<OutputAttribute>& a)
{
    // Every object starts with a header that names its class. The lookup begins at that class and
    // goes up through the parents; in each, the key masked with bucket_mask picks a chain, and the
    // first entry with the same key is called. A method in a class therefore hides one with the
    // same key in its parent. If no class has the key, the result is host_no_method.
    auto* header = static_cast<qel::OutputObjectHeader*>(object);
    for (qel::OutputClass* c = header->object_class; c != nullptr; c = c->parent)
        for (qel::OutputMethodEntry* e = c->buckets[static_cast<std::uint32_t>(key) & c->bucket_mask]; e != nullptr; e = e->next)
            if (e->key == key)
                return e->routine->routine(object, e->method_data, e->routine->routine_data, static_cast<int>(a.size()), a.data());
    return qel::host_no_method;
}

OutputAttribute literal(std::uint16_t tag, const char* text)
{
    OutputAttribute a{};
    a.tag = tag;
    a.type = qel::attr_text;
    // The text is passed by count and pointer without being copied, so it must stay valid for the
    // whole call. The string literals used here do.
    a.value.counted.count = static_cast<std::uint16_t>(std::strlen(text));
    a.value.counted.pointer = text;
    return a;
}
OutputAttribute pointer(std::uint16_t tag, std::uint16_t type, void* p)
{
    OutputAttribute a{};
    a.tag = tag;
    a.type = type;
    a.value.pointer = p;
    return a;
}
OutputAttribute out_slot(std::uint16_t tag, void** slot)
{
    OutputAttribute a{};
    a.tag = tag;
    a.type = qel::attr_out;
    // The attribute carries the address of the caller's variable, and the called method stores its
    // result there. The variable must therefore still exist when the method runs.
    a.value.out = slot;
    return a;
}

void* make_manager(Host& h)
{
    void* instance = nullptr;
    EXPECT_EQ(h.r.xobinit(&instance, 0), 0);
    void* manager = nullptr;
    // Objects are made by sending method 147 to an existing one, with a family, a kind and a place
    // for the result. The instance from xobinit makes the manager this way, and the manager in
    // turn makes the collections.
    std::vector<OutputAttribute> a = {literal(qel::tag_family, "qds"), literal(qel::tag_kind, "manager"),
                                      out_slot(qel::tag_created, &manager)};
    EXPECT_EQ(call(instance, 147, a), 0);
    return manager;
}

void* make_collection(void* manager, const char* kind)
{
    void* made = nullptr;
    std::vector<OutputAttribute> a = {literal(qel::tag_family, "collection"), literal(qel::tag_kind, kind),
                                      out_slot(qel::tag_created, &made)};
    EXPECT_EQ(call(manager, 147, a), 0) << kind;
    return made;
}

TEST(OutputDestinations, ListedAndGivenBack)
{
    Host h;
    h.g.destinations.push_back("HTML");
    void* manager = make_manager(h);
    void* list_word = nullptr;
    std::vector<OutputAttribute> get = {out_slot(qel::tag_destination_list, &list_word)};
    ASSERT_EQ(call(manager, qel::method_destinations, get), 0);
    auto* list = static_cast<qel::OutputDestinationList*>(list_word);
    ASSERT_NE(list, nullptr);
    // One destination was added by the test, yet two are listed: LISTING is there from the start
    // and comes first. Names carry a length and have no terminator to rely on, while device and
    // style are padded fields.
    ASSERT_EQ(list->count, 2);
    EXPECT_EQ(std::string(list->entries[0].name, static_cast<std::size_t>(list->entries[0].name_length)), "LISTING");
    EXPECT_EQ(std::string(list->entries[1].name, static_cast<std::size_t>(list->entries[1].name_length)), "HTML");
    EXPECT_EQ(std::string(list->entries[0].device, 8), "        ");
    EXPECT_EQ(std::string(list->entries[0].style, 8), "DEFAULT ");
    EXPECT_EQ(list->entries[0].hsize, 0.0);

    std::vector<OutputAttribute> back = {pointer(qel::tag_destination_list, qel::attr_record, list)};
    EXPECT_EQ(call(manager, qel::method_destinations_release, back), 0);
    // A list can be given back once. The second attempt with the same address must be recognised
    // as no longer outstanding and refused, so the host has to keep track of the lists it has
    // handed out.
    EXPECT_EQ(call(manager, qel::method_destinations_release, back), qel::qds_bad_object) << "given back twice";
    std::vector<OutputAttribute> wrong_type = {out_slot(qel::tag_destination_list, &list_word)};
    // The tag is right but the type says the value is a place for a result and not a record. The
    // type is checked before the pointer is used.
    EXPECT_EQ(call(manager, qel::method_destinations_release, wrong_type), qel::qds_bad_attribute);
    std::vector<OutputAttribute> none;
    EXPECT_EQ(call(manager, qel::method_destinations, none), qel::qds_missing_attribute);
}

TEST(OutputDestinations, SegmentHandOverIsValidatedAndKept)
{
    Host h;
    // the first handed segment was drawn and written; the report learns its file
    TempFolder gpath;
    h.g.gpath = gpath.path.string();
    ASSERT_EQ(h.r.gginit(h.r.ggznew(h.task)), 0);
    void* gseg = nullptr;
    ASSERT_EQ(h.r.ggadcat(0, "        ", both_halves(4), "GSEG", &gseg, 4, 1), 0);
    ASSERT_EQ(open_segment(h, gseg, "CAPABILI").rc, 0);
    // Closing the segment is the step that leaves a written file behind. Only CAPABILI is opened
    // and closed here; CAPABIL1 is handed over below without having been drawn, so its file name
    // must stay empty.
    ASSERT_EQ(h.r.ggcseg(0), 0);
    void* manager = make_manager(h);
    void* list_word = nullptr;
    std::vector<OutputAttribute> get = {out_slot(qel::tag_destination_list, &list_word)};
    ASSERT_EQ(call(manager, qel::method_destinations, get), 0);

    qel::SegmentRecord records[2]{};
    for (int i = 0; i < 2; ++i) {
        std::memcpy(records[i].library, "        ", 8);
        records[i].catalog_name_length = 4;
        std::memcpy(records[i].catalog_name, "GSEG", 4);
        records[i].entry_name_length = 8;
        std::memcpy(records[i].entry_name, i == 0 ? "CAPABILI" : "CAPABIL1", 8);
        records[i].label = h.r.qdstxt(i == 0 ? "Histogram" : "Q-Q plot", -1);
        records[i].description = h.r.qdstxt("of diameter", -1);
    }
    qel::SegmentItem items[2] = {{qel::attr_record, &records[0]}, {qel::attr_record, &records[1]}};
    // There is one element for each destination in the list, and this session has only LISTING.
    // The element points to two items, which in turn point to the records, so the later changes to
    // items and records are seen by the next hand-over without rebuilding anything.
    qel::DestinationSegments per_destination[1] = {{2, items}};
    // Everything is captured by reference, list_word included, so each call sends the current
    // state of the records. This lets the checks below break one thing at a time and try again.
    auto handover = [&] {
        std::vector<OutputAttribute> a = {pointer(qel::tag_name, qel::attr_text_handle, h.r.qdstxt("Capability", -1)),
                                          pointer(qel::tag_label, qel::attr_text_handle, h.r.qdstxt("Plots", -1)),
                                          pointer(qel::tag_destination_list, qel::attr_record, list_word),
                                          pointer(qel::tag_segment_array, qel::attr_record, per_destination)};
        return call(manager, qel::method_segments_handover, a);
    };
    ASSERT_EQ(handover(), 0) << h.log.str();
    const auto& handed = h.session.output().handed_graphs;
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].name, "Capability");
    ASSERT_EQ(handed[0].segments.size(), 2u);
    EXPECT_EQ(handed[0].segments[1].destination, "LISTING");
    EXPECT_EQ(handed[0].segments[1].catalog, "GSEG");
    EXPECT_EQ(handed[0].segments[1].entry_name, "CAPABIL1");
    EXPECT_EQ(handed[0].segments[1].label, "Q-Q plot");
    EXPECT_EQ(handed[0].segments[0].description, "of diameter");
    EXPECT_EQ(handed[0].segments[0].file, (gpath.path / "GSEG" / "CAPABILI.png").string());
    EXPECT_TRUE(fs::exists(handed[0].segments[0].file));
    EXPECT_EQ(handed[0].segments[1].file, "") << "never written";

    // faults in what is handed over are refused, not followed
    items[1].type = 3;
    EXPECT_EQ(handover(), qel::qds_bad_state);
    items[1].type = qel::attr_record;
    // The entry name field holds eight characters, so a length of 9 would read past it. The record
    // is put right again afterwards, so that the next refusal has only one cause.
    records[0].entry_name_length = 9;
    EXPECT_EQ(handover(), qel::qds_bad_state);
    records[0].entry_name_length = 8;
    int stray_text = 0;
    records[0].label = &stray_text;
    EXPECT_EQ(handover(), qel::qds_bad_text);
    records[0].label = nullptr;  // no label is allowed
    EXPECT_EQ(handover(), 0);
    // This list looks well formed, with a count of 1, but it did not come from the manager, so it
    // is refused by its address.
    qel::OutputDestinationList stray_list{1, nullptr};
    list_word = &stray_list;
    EXPECT_EQ(handover(), qel::qds_bad_object);
    // Of all the attempts only the first and the one without a label succeeded, so two graphs are
    // kept. The refused hand-overs must leave nothing behind, not even the segments that came
    // before the fault.
    EXPECT_EQ(h.session.output().handed_graphs.size(), 2u);
}

TEST(Collections, MapsFindByKeyAndListsAppend)
{
    Host h;
    void* manager = make_manager(h);
    void* map = make_collection(manager, "associativearray");
    void* list = make_collection(manager, "list");
    ASSERT_NE(map, nullptr);
    ASSERT_NE(list, nullptr);

    int listing_value = 1, html_value = 2;
    // A null key leaves the name attribute out altogether and does not send an empty one. The same
    // helper can therefore append to a list and test a map that is given no key.
    auto add = [&](void* collection, const char* key, void* value) {
        std::vector<OutputAttribute> a;
        if (key) a.push_back(pointer(qel::tag_name, qel::attr_text_handle, h.r.qdstxt(key, -1)));
        a.push_back(pointer(qel::tag_collection_value, qel::attr_record, value));
        return call(collection, qel::method_collection_add, a);
    };
    auto find = [&](const char* key, void** found) {
        *found = reinterpret_cast<void*>(1);
        std::vector<OutputAttribute> a = {pointer(qel::tag_name, qel::attr_text_handle, h.r.qdstxt(key, -1)),
                                          out_slot(qel::tag_created, found)};
        return call(map, qel::method_collection_find, a);
    };
    ASSERT_EQ(add(map, "LISTING", &listing_value), 0);
    ASSERT_EQ(add(map, "HTML_1_", &html_value), 0);
    void* found = nullptr;
    EXPECT_EQ(find("HTML_1_", &found), 0);
    EXPECT_EQ(found, &html_value);
    EXPECT_EQ(find("LISTING", &found), 0);
    EXPECT_EQ(found, &listing_value);
    // A key that is not in the map is no error: the call returns 0 and stores null. The helper
    // sets the result to a non-null value beforehand, so this null must have been written by the
    // call.
    EXPECT_EQ(find("PDF", &found), 0);
    EXPECT_EQ(found, nullptr);

    EXPECT_EQ(add(list, nullptr, &listing_value), 0);
    EXPECT_EQ(add(list, nullptr, &html_value), 0);
    EXPECT_EQ(add(map, nullptr, &html_value), qel::qds_missing_attribute) << "a map needs a key";
    std::vector<OutputAttribute> no_value = {pointer(qel::tag_name, qel::attr_text_handle, h.r.qdstxt("X", -1))};
    EXPECT_EQ(call(map, qel::method_collection_add, no_value), qel::qds_missing_attribute);
    std::vector<OutputAttribute> by_key = {pointer(qel::tag_name, qel::attr_text_handle, h.r.qdstxt("X", -1)),
                                           out_slot(qel::tag_created, &found)};
    // Lists only append, so a search by key is refused as a bad state even though both attributes
    // are well formed. The unknown kind "tree" below gets the same code when a collection is made.
    EXPECT_EQ(call(list, qel::method_collection_find, by_key), qel::qds_bad_state);

    void* bad = nullptr;
    std::vector<OutputAttribute> a = {literal(qel::tag_family, "collection"), literal(qel::tag_kind, "tree"),
                                      out_slot(qel::tag_created, &bad)};
    EXPECT_EQ(call(manager, 147, a), qel::qds_bad_state);
}

}  // namespace
