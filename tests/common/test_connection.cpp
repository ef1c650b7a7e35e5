// The module's boundary: output-object method calls, pool handlers and the release of the
// task's parsed item lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "common/connection.h"
#include "tests/support/test_host.h"

namespace {

using qel::OutputAttribute;

int own_routine(void*, void* method_data, void* routine_data, int count, OutputAttribute* attributes)
{
    // Report who answered through the first attribute so the test can tell.
    attributes[0].value.i32 = *static_cast<int*>(method_data) + *static_cast<int*>(routine_data) + count;
    return 0;
}

struct ClassFixture {
    int own_data = 100, parent_data = 200, routine_data = 1;
    qel::OutputRoutineRecord record{own_routine, nullptr, &routine_data};
    // keys 5 and 13 share bucket 1 with mask 3: the chain must be followed
    qel::OutputMethodEntry parent_entry{nullptr, &parent_data, &record, 300};
    qel::OutputMethodEntry own_second{nullptr, &own_data, &record, 13};
    qel::OutputMethodEntry own_first{&own_second, &parent_data, &record, 5};
    qel::OutputMethodEntry* parent_buckets[4] = {&parent_entry, nullptr, nullptr, nullptr};
    qel::OutputMethodEntry* own_buckets[4] = {nullptr, &own_first, nullptr, nullptr};
    qel::OutputClass parent{nullptr, parent_buckets, 3, "parent"};
    qel::OutputClass own{&parent, own_buckets, 3, "own"};
    qel::OutputObjectHeader object{&own};
};

TEST(Wobmth, OwnKeyParentKeyAndMissingKey)
{
    ClassFixture f;
    OutputAttribute attribute{};
    EXPECT_EQ(qel::wobmth(&f.object, nullptr, 13, 1, &attribute), 0);
    EXPECT_EQ(attribute.value.i32, 100 + 1 + 1);  // own class, second entry of its bucket
    EXPECT_EQ(qel::wobmth(&f.object, nullptr, 300, 2, &attribute), 0);
    EXPECT_EQ(attribute.value.i32, 200 + 1 + 2);  // found in the parent
    EXPECT_EQ(qel::wobmth(&f.object, nullptr, 9, 1, &attribute), qel::host_no_method);
    // an explicit class starts the search there
    EXPECT_EQ(qel::wobmth(&f.object, &f.parent, 13, 1, &attribute), qel::host_no_method);
}

TEST(Wobmth, ANegativeResultEndsTheStepThroughTheHost)
{
    qeltest::TestHost host;
    ClassFixture f;
    int rc = host.step([&] {
        OutputAttribute attribute{};
        int result = qel::wobmth(&f.object, nullptr, 77, 1, &attribute);
        if (result < 0) {
            qel::xprrlog(0, result);
            qel::xexit(result, 0);
        }
    });
    EXPECT_EQ(rc, qel::host_no_method);
    EXPECT_EQ(host.message_ids(), "1/40");
}

TEST(PoolHandlers, PassThroughToTheHostPool)
{
    qeltest::TestHost host;
    qel::MemoryPool* pool = qel::xmpoolc(0, 1024, qel::PoolKind::run);
    ASSERT_NE(pool, nullptr);
    auto* block = static_cast<unsigned char*>(qel::vmalcp_handler(pool, 64, 0x2006));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(std::all_of(block, block + 64, [](unsigned char b) { return b == 0; }));
    EXPECT_EQ(qel::vmfree_handler(pool, block), 0);
    EXPECT_LT(qel::vmfree_handler(pool, block), 0);  // already released
    qel::xmpoold(pool);
}

TEST(Gpspnot, ReleasesTheChainAndClearsItsHead)
{
    qeltest::TestHost host;
    qel::TaskRecord* task = qel::v_global_gcb_anchor->task;

    // no parse record, then no chain holder: nothing happens
    task->parse_record = nullptr;
    qel::gpspnot();
    qel::TaskParseRecord parse{host.session.create_pool(0, 1024, 0x1000), nullptr};  // the host's pool, of its task allocator's kind
    task->parse_record = &parse;
    qel::gpspnot();

    std::size_t baseline = host.session.live_block_count();
    qel::ParsedItemChainHolder holder{};
    parse.chain_holder = &holder;
    qel::gpspnot();  // empty chain
    EXPECT_EQ(holder.first, nullptr);

    // two lists; items: F (owns a buffer), M (three slots, its slot 1 looks like a 'V' with
    // a buffer that must NOT be released), G (owns a buffer), plain 'N'
    auto alloc = [&](std::size_t n) { return qel::vmalcp_handler(parse.pool, n, 0x2002); };
    qel::ParsedItemList* lists[2];
    for (auto*& list : lists) {
        list = static_cast<qel::ParsedItemList*>(alloc(sizeof(qel::ParsedItemList)));
        list->buffer = alloc(16);
        list->area_length = static_cast<std::int32_t>(6 * sizeof(qel::ParsedItem));
        list->area = static_cast<qel::ParsedItem*>(alloc(6 * sizeof(qel::ParsedItem)));
        const char types[6] = {'F', 'M', 'V', 'x', 'G', 'N'};
        for (int i = 0; i < 6; ++i) list->area[i].type = types[i];
        list->area[0].buffer = alloc(8);
        list->area[4].buffer = alloc(8);
    }
    static int not_a_pool_block;
    lists[0]->area[2].buffer = &not_a_pool_block;  // inside the 'M' item: skipped
    lists[1]->area[2].buffer = &not_a_pool_block;
    lists[0]->next = lists[1];
    holder.first = lists[0];
    EXPECT_GT(host.session.live_block_count(), baseline);
    qel::gpspnot();
    EXPECT_EQ(holder.first, nullptr);
    EXPECT_EQ(host.session.live_block_count(), baseline);
    task->parse_record = nullptr;
    qel::xmpoold(parse.pool);
}

}  // namespace
