// The host session: pools, step control, messages, options, the math-error route and the
// listing's pages.
#include <gtest/gtest.h>
#include <malloc.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "qelhost/core/messages.h"
#include "qelhost/core/session.h"

namespace {

// The order of the members matters: session takes the addresses of both streams, and r is bound
// through session. On the way out the session goes first, while the streams it writes to still
// exist.
struct Host {
    std::ostringstream log, listing;
    qelhost::Session session{&log, &listing};
    const qel::HostRoutines& r = *session.gcb()->routines;
};

qel::MessageArg text(const char* t) { return qel::message_arg(t); }

TEST(Pools, ZeroFillAndRelease)
{
    Host h;
    // The last argument is the pool's kind, the number that fault injection counts by in a later
    // test.
    qel::MemoryPool* pool = h.r.xmpoolc(0, 1024, 4226);
    ASSERT_NE(pool, nullptr);
    // The block is filled with 0xAB and given back so that the pool has dirty memory to hand out
    // again. Without this the zero check below could pass on fresh memory that merely happened to
    // be zero. The second request differs only in its flags, 0x2002 in place of 0x2000.
    auto* dirty = static_cast<unsigned char*>(pool->allocate(pool, 4096, 0x2000));
    std::memset(dirty, 0xAB, 4096);
    EXPECT_EQ(pool->release(pool, dirty, 0, 4), 0);
    auto* clean = static_cast<unsigned char*>(pool->allocate(pool, 4096, 0x2002));
    ASSERT_NE(clean, nullptr);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(clean[i], 0) << i;
    // a block released twice, or one that is not the pool's, is refused, not freed
    EXPECT_EQ(pool->release(pool, clean, 0, 4), 0);
    EXPECT_LT(pool->release(pool, clean, 0, 4), 0);
    int local = 0;
    EXPECT_LT(pool->release(pool, &local, -1, 4), 0);
    h.r.xmpoold(pool);
}

// A host table of some megabytes (a wide data set's variables) comes from the heap, whose
// pages serve the next such table again; a mapping of its own, made afresh each time,
// costs a page fault every 4 KB. (The sanitizers' allocator counts no mappings here.)
TEST(Heap, TablesOfSomeMegabytesComeFromTheHeap)
{
    Host h;
    // The hblks field counts blocks that malloc got from mmap. It is read after the Host is built,
    // so that nothing the session maps itself enters the comparison.
    const std::size_t mapped = mallinfo2().hblks;
    // The volatile pointer keeps the compiler from dropping the unused malloc and free pair. By
    // default glibc would map a request of 8 MB on its own, which would raise hblks by one.
    void* volatile table = std::malloc(std::size_t{8} << 20);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(mallinfo2().hblks, mapped);
    std::free(table);
}

TEST(Pools, DeleteFreesEveryBlock)
{
    Host h;
    // A new session may already hold pools and blocks of its own, so the test compares with these
    // counts and not with zero.
    std::size_t blocks = h.session.live_block_count(), pools = h.session.live_pool_count();
    qel::MemoryPool* pool = h.r.xmpoolc(8192, 8192, 4226);
    // Sizes run from 64 to 163 bytes, and none of the blocks is released by itself: deleting the
    // pool has to bring both counts back.
    for (int i = 0; i < 100; ++i) ASSERT_NE(pool->allocate(pool, 64 + i, 0x2000), nullptr);
    EXPECT_EQ(h.session.live_block_count(), blocks + 100);
    h.r.xmpoold(pool);
    EXPECT_EQ(h.session.live_block_count(), blocks);
    EXPECT_EQ(h.session.live_pool_count(), pools);
}

// The step bodies are lambdas that capture nothing, so they reach their host through this pointer.
// It points at a local of the running test, and each test that uses it must set it before its
// first run_step.
Host* step_host = nullptr;

TEST(Steps, XexitEndsTheStepAndItsPoolsAreFreed)
{
    Host h;
    step_host = &h;
    std::size_t blocks = h.session.live_block_count(), pools = h.session.live_pool_count();
    int rc = h.session.run_step(
        [] {
            const auto& r = step_host->r;
            qel::MemoryPool* p = r.xmpoolc(0, 1024, 4098);
            p->allocate(p, 100, 0x2002);
            r.xmpoolc(0, 1024, 4226);
            // This block comes from the task's own pool, which the step did not create. The block
            // count returns to its start only if the end of the step frees it along with the two
            // pools made above.
            qel::MemoryPool* task = step_host->session.gcb()->task->task_allocator;
            task->allocate(task, 220, 0x3006);
            // Control does not come back from here; the first argument becomes the result of
            // run_step. A code other than zero is still an ordinary end, so no host error is
            // recorded.
            r.xexit(1016, 0);
        },
        "TEST");
    EXPECT_EQ(rc, 1016);
    EXPECT_EQ(h.session.live_pool_count(), pools);
    EXPECT_EQ(h.session.live_block_count(), blocks);
    EXPECT_FALSE(h.session.host_error_written());
}

TEST(Steps, AbortIsAHostErrorAndAReturnedEntryIsCodeZero)
{
    Host h;
    step_host = &h;
    // Here the second argument is the step's code, unlike xexit, where it is the first.
    EXPECT_EQ(h.session.run_step([] { step_host->r.xytabrt(1, 1008); }, "TEST"), 1008);
    EXPECT_TRUE(h.session.host_error_written());
    // An entry that simply returns gives 0, even in a session whose last step aborted.
    EXPECT_EQ(h.session.run_step([] {}, "TEST"), 0);
}

TEST(Pools, FaultInjectionFailsExactlyTheNthRequestOfThatKind)
{
    Host h;
    std::string error;
    // A plain entry is kind:n and counts allocations; one with create- counts the making of pools.
    // Requests on the 4096 pool are mixed in below to show that they do not advance the count for
    // 4226: its requests 1, 2 and 4 succeed and only 3 gives null.
    ASSERT_TRUE(h.session.parse_pool_faults("4226:3,create-4098:2", &error)) << error;
    qel::MemoryPool* other = h.r.xmpoolc(0, 1024, 4096);
    qel::MemoryPool* pool = h.r.xmpoolc(0, 1024, 4226);
    EXPECT_NE(other->allocate(other, 8, 0), nullptr);
    EXPECT_NE(pool->allocate(pool, 8, 0), nullptr);
    EXPECT_NE(other->allocate(other, 8, 0), nullptr);
    EXPECT_NE(pool->allocate(pool, 8, 0), nullptr);
    EXPECT_EQ(pool->allocate(pool, 8, 0), nullptr);  // third of kind 4226
    EXPECT_NE(pool->allocate(pool, 8, 0), nullptr);
    qel::MemoryPool* by1 = h.r.xmpoolc(0, 1024, 4098);
    EXPECT_NE(by1, nullptr);
    EXPECT_EQ(h.r.xmpoolc(0, 1024, 4098), nullptr);  // second creation of kind 4098
    EXPECT_NE(h.r.xmpoolc(0, 1024, 4098), nullptr);

    // In turn: no count, a kind that is no number, a count of zero, text after the count, no kind
    // after create-, and a negative kind.
    const char* bad[] = {"4226", "x:1", "4226:0", "4226:2x", "create-:1", "-5:1"};
    for (const char* spec : bad) EXPECT_FALSE(h.session.parse_pool_faults(spec, &error)) << spec;
}

TEST(Messages, TypedArgumentsFillTheirPlaceholders)
{
    std::map<int, qelhost::CatalogMessage> catalog;
    std::string error;
    ASSERT_TRUE(qelhost::Catalogs::parse("# comment\n7 W Variable {s} has {d} values, mean {g}.\n8 I plain\n", &catalog, &error));
    ASSERT_EQ(catalog.size(), 2u);
    const auto& m = catalog[7];
    EXPECT_EQ(m.severity, 'W');
    // The text is eight bytes padded with blanks and has no terminating null, so its length goes
    // with it. The filled message must drop the two trailing blanks.
    char padded[8] = {'W', 'E', 'I', 'G', 'H', 'T', ' ', ' '};
    qel::MessageArg args[] = {qel::message_arg(qel::MessageText{padded, 8}), qel::message_arg(12), qel::message_arg(2.5)};
    std::string out, mismatch;
    ASSERT_TRUE(qelhost::fill_message(m, 3, args, &out, &mismatch));
    EXPECT_EQ(out, "Variable WEIGHT has 12 values, mean 2.5.");

    struct Bad {
        int count;
        qel::MessageArg args[3];
    };
    const Bad bad[] = {
        {2, {text("A"), qel::message_arg(1), {}}},                               // too few
        {3, {text("A"), qel::message_arg(1.0), qel::message_arg(2.5)}},          // double for {d}
        {3, {qel::message_arg(1), qel::message_arg(1), qel::message_arg(2.5)}},  // integer for {s}
    };
    for (const auto& b : bad) EXPECT_FALSE(qelhost::fill_message(m, b.count, b.args, &out, &mismatch));

    // In turn: no number, an unknown severity, nothing after the number, a name without a
    // severity, a capital in the name, a hyphen in the name, and two names.
    const char* malformed[] = {"x N text\n",       "7 Q text\n",          "7\n", "7 name_only\n", "7 Name N text\n",
                               "7 na-me N text\n", "7 name name N text\n"};
    for (const char* text : malformed) EXPECT_FALSE(qelhost::Catalogs::parse(text, &catalog, &error)) << text;
}

TEST(Messages, ANameBeforeTheSeverityIsKeptAndNeverShown)
{
    std::map<int, qelhost::CatalogMessage> catalog;
    std::string error;
    // a text may start with a word that looks like a name; only the field before the severity is one
    ASSERT_TRUE(qelhost::Catalogs::parse("7 too_many_plots2 W plots {d} too many.\n8 N e is a text.\n9 ab I x\n", &catalog, &error))
        << error;
    EXPECT_EQ(catalog[7].name, "too_many_plots2");
    EXPECT_EQ(catalog[7].severity, 'W');
    EXPECT_EQ(catalog[7].text, "plots {d} too many.");
    EXPECT_EQ(catalog[7].placeholders.size(), 1u);
    // The N stands right after the number, so it is the severity and the name stays empty; the "e"
    // after it belongs to the text.
    EXPECT_EQ(catalog[8].name, "");
    EXPECT_EQ(catalog[8].text, "e is a text.");
    EXPECT_EQ(catalog[9].name, "ab");
    EXPECT_EQ(catalog[9].text, "x");
}

TEST(Messages, MismatchIsReportedAndUnknownMessagesAreNamed)
{
    Host h;
    qel::MessageArg one[] = {qel::message_arg(3.0)};
    h.r.xpmlog(1, 10, 1, one);  // {s} expected, a number given
    EXPECT_TRUE(h.session.host_error_written());
    ASSERT_EQ(h.session.messages().size(), 1u);
    EXPECT_EQ(h.session.messages()[0].severity, 'E');

    // A second host is needed because the first has already recorded a host error, while an
    // unknown message must not record one.
    Host k;
    k.r.xpmlog(999, 5, 1, one);
    ASSERT_EQ(k.session.messages().size(), 1u);
    EXPECT_EQ(k.session.messages()[0].catalog, 999);
    EXPECT_EQ(k.session.messages()[0].args[0], "3");
    EXPECT_NE(k.log.str().find("999/5"), std::string::npos);
    EXPECT_FALSE(k.session.host_error_written());

    char field[12];
    EXPECT_LT(k.r.wkread(999, 5, field, 12), 0);
}

// A long run keeps its notes in the log alone: the kept list holds warnings and errors, and
// the id of every message, kept or not, before or after, reaches the id stream in order.
TEST(Messages, NotesKeptOutStillReachTheLogAndTheIdStream)
{
    Host h;
    h.session.host_note(59, {"CAPABILITY"});
    std::ostringstream ids;
    // The first note was kept before this call. Its id must be written to the stream as the kept
    // list is emptied, which is why 1/59 appears twice below.
    h.session.keep_notes_out(&ids);
    EXPECT_TRUE(h.session.messages().empty());
    h.session.host_note(59, {"CAPABILITY"});
    qel::MessageArg one[] = {qel::message_arg(3.0)};
    h.r.xpmlog(999, 5, 1, one);  // no text in the catalogs: a warning
    EXPECT_EQ(ids.str(), "1/59\n1/59\n999/5\n");
    ASSERT_EQ(h.session.messages().size(), 1u);
    EXPECT_EQ(h.session.messages()[0].catalog, 999);
    EXPECT_EQ(h.session.messages()[0].severity, 'W');
    const std::string log = h.log.str();
    // The first and last places found differ only if the log holds the note at least twice, once
    // from before the switch and once from after.
    EXPECT_NE(log.find("NOTE: The CAPABILITY step ended."), log.rfind("NOTE: The CAPABILITY step ended."));
}

TEST(Messages, PrintfStyleTextOverTypedArguments)
{
    Host h;
    qel::MessageArg a[] = {qel::message_arg(3), qel::message_arg("REDDISH"), qel::message_arg("ab"), qel::message_arg(1.5),
                           qel::message_arg(-7)};
    // The %1z prints nothing and uses no argument. The star takes 3 as its width, which also cuts
    // REDDISH to RED, while %5s pads "ab" on the left.
    EXPECT_EQ(h.session.format_printf("%1zitem=%*s [%5s] %.2f %d%%", 5, a), "item=RED [   ab] 1.50 -7%");
    // a directive whose argument is missing or of another kind prints "?"
    qel::MessageArg b[] = {qel::message_arg("x")};
    // The %d uses up the text argument although it cannot print it, so nothing is left for %s.
    EXPECT_EQ(h.session.format_printf("%d and %s", 1, b), "? and ?");
    char field[10];
    // The result is the length of the text, 3, and the rest of the field is filled with blanks,
    // not ended by a null.
    EXPECT_EQ(h.r.xpsstr(field, 10, "n=%d", 1, a), 3);
    EXPECT_EQ(std::string(field, 10), "n=3       ");
}

TEST(Options, ValuesSwitchesAndRanges)
{
    Host h;
    std::string error;
    EXPECT_TRUE(h.session.set_option("linesize", "100", &error));
    EXPECT_EQ(h.r.xpprnl(0), 100);
    EXPECT_FALSE(h.session.set_option("LINESIZE", "5", &error));
    EXPECT_FALSE(h.session.set_option("PAGESIZE", "sixty", &error));
    EXPECT_FALSE(h.session.set_option("NOSUCH", "1", &error));
    // The NO prefix turns the switch around: setting NOGSTYLE to true makes GSTYLE read as 0. The
    // value starts at -1 so that a 0 must have been written by the call.
    EXPECT_TRUE(h.session.set_boolean_option("NOGSTYLE", true, &error));
    int value = -1;
    EXPECT_EQ(h.r.xoptbgt("GSTYLE", &value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_LT(h.r.xoptbgt("NOSUCH", &value), 0);
    EXPECT_TRUE(h.session.set_option("DEBUG", "syn sem", &error));
    char field[10];
    int length = 0;
    EXPECT_EQ(h.r.xoptcgt("debug", field, 10, &length), 0);
    EXPECT_EQ(length, 7);
    EXPECT_EQ(std::string(field, 10), "syn sem   ");
    // FORMCHAR was not set here, so this reads its default.
    EXPECT_EQ(h.r.xoptcgt("FORMCHAR", field, 10, &length), 0);
    EXPECT_EQ(field[0], '|');
}

std::jmp_buf jump_point;
int seen_code = 0;
// The callback receives only the code, so it finds the routines through the current session. It
// stores the code before wtresum jumps; the return is reached only if the jump fails to happen.
int math_callback(int code)
{
    seen_code = code;
    qelhost::Session::current()->gcb()->routines->wtresum(&jump_point, 1);
    return 0;
}

TEST(MathErrors, CallbackResumesAtTheJumpPoint)
{
    Host h;
    EXPECT_EQ(h.r.xymerr(3), -1);  // no callback installed
    h.r.xytmath(math_callback);
    volatile int resumed = 0;
    // The first pass gets 0 and raises the error. The callback then jumps back here with 1, which
    // leads to the else branch; FAIL runs only if xymerr returns.
    if (setjmp(jump_point) == 0) {
        h.r.xymerr(12);
        FAIL() << "the math error did not resume";
    } else {
        resumed = 1;
    }
    EXPECT_EQ(resumed, 1);
    EXPECT_EQ(seen_code, 12);
    // The jump point is dead once this function returns, so the callback must not stay installed.
    h.r.xytmath(nullptr);
}

TEST(Listing, TitlesPageNumbersAndPageBreaks)
{
    Host h;
    std::string error;
    ASSERT_TRUE(h.session.set_option("LINESIZE", "64", &error));
    ASSERT_TRUE(h.session.set_option("PAGESIZE", "15", &error));
    h.session.titles()[1] = "Study";
    // Twenty rows cannot fit on a page of 15 lines, so at least one form feed follows.
    for (int i = 0; i < 20; ++i) h.r.xpline("row", 3);
    std::string out = h.listing.str();
    auto first_line = out.substr(0, out.find('\n'));
    EXPECT_EQ(first_line.size(), 64u);
    EXPECT_EQ(first_line.back(), '1');
    EXPECT_NE(first_line.find("Study"), std::string::npos);
    EXPECT_NE(out.find('\f'), std::string::npos);
    // The second page's title line starts right after the form feed and is again 64 wide, with the
    // page number in its last column.
    EXPECT_EQ(out.substr(out.find('\f') + 1, 64).back(), '2');
}

// OPTIONS NUMBER and DATE decide what the first title line of each page ends with; the
// date is the run's (SOURCE_DATE_EPOCH fixes it).
TEST(Listing, NumberAndDateOptionsMarkThePage)
{
    ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1);  // 2023-11-14 22:13:20 UTC
    struct Case {
        std::vector<const char*> switches;  // as OPTIONS writes them
        const char* ends_with;
    };
    // Each text is the tail of the title line, so the blanks inside it check the columns. The
    // first case shows the defaults, number on and date off; in the last one the later of two
    // opposite switches wins.
    const Case cases[] = {
        {{}, "Study                             1"},
        {{"NONUMBER"}, "Study"},
        {{"DATE"}, "Study           2023-11-14 22:13  1"},
        {{"DATE", "NONUMBER"}, "Study              2023-11-14 22:13"},
        {{"DATE", "NODATE", "NONUMBER", "NUMBER"}, "Study                             1"},
    };
    for (const auto& c : cases) {
        // A new host for each case keeps the switches of one from reaching the next.
        Host h;
        std::string error;
        ASSERT_TRUE(h.session.set_option("LINESIZE", "64", &error));
        for (const char* name : c.switches) ASSERT_TRUE(h.session.set_boolean_option(name, true, &error)) << name << error;
        h.session.titles()[1] = "Study";
        h.r.xpline("row", 3);
        const std::string out = h.listing.str();
        const std::string first_line = out.substr(0, out.find('\n'));
        const std::string wanted = c.ends_with;
        // This must come before the substr below: with a shorter line the unsigned subtraction
        // would wrap round and substr would throw.
        ASSERT_GE(first_line.size(), wanted.size()) << first_line;
        EXPECT_EQ(first_line.substr(first_line.size() - wanted.size()), wanted) << first_line;
    }
    ::unsetenv("SOURCE_DATE_EPOCH");
}

}  // namespace
