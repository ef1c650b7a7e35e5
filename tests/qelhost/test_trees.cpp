// Balanced trees of records: insert-or-find and the ascending list, for double keys with
// every missing kind, int32 keys and byte keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <tuple>
#include <vector>

#include "host/keys.h"
#include "qelhost/core/trees.h"
#include "qelhost/core/session.h"

namespace {

struct Record {
    qel::TreeLinks links;
    int id;
    unsigned char key[8];
};

constexpr std::ptrdiff_t key_offset = offsetof(Record, key);

int height(void* node)
{
    if (!node) return 0;
    auto* l = static_cast<qel::TreeLinks*>(node);
    return 1 + std::max(height(l->left), height(l->right));
}

bool balanced(void* node)
{
    if (!node) return true;
    auto* l = static_cast<qel::TreeLinks*>(node);
    int d = height(l->right) - height(l->left);
    return d == l->balance && d >= -1 && d <= 1 && balanced(l->left) && balanced(l->right);
}

// Inserts every key, then checks insert-or-find, the balance and the listed order
// against a sort of the distinct keys by qel::compare_keys.
void check(std::vector<Record>& records, int key_length)
{
    void* root = nullptr;
    std::vector<Record*> distinct;
    for (auto& r : records) {
        void* got = qelhost::host_ztrebld(&root, &r, key_length, key_offset);
        auto* found = static_cast<Record*>(got);
        auto same =
            std::find_if(distinct.begin(), distinct.end(), [&](Record* d) { return qel::compare_keys(d->key, r.key, key_length) == 0; });
        if (same == distinct.end()) {
            EXPECT_EQ(found, &r);
            distinct.push_back(&r);
        } else {
            EXPECT_EQ(found, *same);  // the record already there is given back
        }
    }
    EXPECT_TRUE(balanced(root));
    std::stable_sort(distinct.begin(), distinct.end(),
                     [&](Record* a, Record* b) { return qel::compare_keys(a->key, b->key, key_length) < 0; });
    qelhost::host_ztrelst(&root);
    std::vector<Record*> listed;
    for (void* n = root; n; n = static_cast<qel::TreeLinks*>(n)->left) listed.push_back(static_cast<Record*>(n));
    EXPECT_EQ(listed, distinct);
}

TEST(Trees, DoubleKeysWithEveryMissingKind)
{
    std::mt19937 random(7);
    std::vector<Record> records(3000);
    for (std::size_t i = 0; i < records.size(); ++i) {
        double v;
        int pick = static_cast<int>(random() % 10);
        if (pick == 0) v = qel::missing_of_code(static_cast<int>(random() % 28) + 1);  // ._ . .A-.Z
        else v = static_cast<double>(static_cast<int>(random() % 500) - 250) / 4.0;
        records[i].id = static_cast<int>(i);
        std::memcpy(records[i].key, &v, sizeof v);
    }
    check(records, -1);
}

TEST(Trees, MissingKindsOrderBelowNumbers)
{
    const double keys[] = {3.0, qel::missing_of_code(4), -1e300, qel::missing_value, qel::missing_of_code(1), 0.0};
    std::vector<Record> records(6);
    for (int i = 0; i < 6; ++i) std::memcpy(records[static_cast<std::size_t>(i)].key, &keys[i], 8);
    void* root = nullptr;
    for (auto& r : records) qelhost::host_ztrebld(&root, &r, -1, key_offset);
    qelhost::host_ztrelst(&root);
    std::vector<double> order;
    for (void* n = root; n; n = static_cast<qel::TreeLinks*>(n)->left) {
        double v;
        std::memcpy(&v, static_cast<Record*>(n)->key, 8);
        order.push_back(v);
    }
    ASSERT_EQ(order.size(), 6u);
    EXPECT_EQ(qel::missing_code(order[0]), 1);  // ._
    EXPECT_EQ(qel::missing_code(order[1]), 2);  // .
    EXPECT_EQ(qel::missing_code(order[2]), 4);  // .B
    EXPECT_EQ(order[3], -1e300);
    EXPECT_EQ(order[4], 0.0);
    EXPECT_EQ(order[5], 3.0);
}

TEST(Trees, IntAndByteKeys)
{
    std::mt19937 random(11);
    std::vector<Record> ints(2000), bytes(2000);
    for (std::size_t i = 0; i < ints.size(); ++i) {
        std::int32_t v = static_cast<std::int32_t>(random() % 700) - 350;
        std::memcpy(ints[i].key, &v, sizeof v);
        for (int k = 0; k < 8; ++k) bytes[i].key[k] = static_cast<unsigned char>(k < 3 ? random() % 4 * 60 : ' ');
    }
    check(ints, 0);
    check(bytes, 8);
}

// The order of double keys written out independently of qel::compare_keys: missing
// values first, by their kind, then the numbers (with -0 equal to 0).
struct DoubleOrder {
    static std::tuple<int, int, double> rank(double v)
    {
        if (std::isnan(v)) return {0, qel::missing_code(v), 0.0};
        return {1, 0, v == 0.0 ? 0.0 : v};
    }
    bool operator()(double a, double b) const { return rank(a) < rank(b); }
};

// Every insert-or-find answer and the listed order against std::map, for key patterns that
// stress the rebalancing (sorted and reverse-sorted runs) and the compare (ties, every
// missing kind, signed zeros, infinities). `balance`: check the AVL shape before listing
// (a tree that has grown into the hash index of a session has none). `pattern_count`: the
// first so many patterns. `indexed` counts the patterns whose tree had turned into an index
// (its root word then holds the index header, marked by its balance word) before listing.
void check_against_map(std::size_t n, bool balance, std::size_t pattern_count = 6, int* indexed = nullptr)
{
    std::mt19937_64 random(2027);
    std::normal_distribution<double> normal(10.0, 1.0);
    auto missing_kind = [&] { return qel::missing_of_code(static_cast<int>(random() % 28) + 1); };
    struct Pattern {
        const char* name;
        std::function<double(std::size_t)> key;
    };
    const std::vector<Pattern> patterns = {
        {"random", [&](std::size_t) { return normal(random); }},
        {"sorted", [&](std::size_t i) { return static_cast<double>(i) * 0.25 - 100.0; }},
        {"reverse sorted", [&](std::size_t i) { return 1e6 - static_cast<double>(i) * 3.0; }},
        {"heavily tied", [&](std::size_t) { return std::round(normal(random) * 2.0) / 2.0; }},
        {"sorted with missing kinds", [&](std::size_t i) { return i % 7 == 0 ? missing_kind() : static_cast<double>(i / 3); }},
        {"every missing kind and odd numbers",
         [&](std::size_t i) {
             static const double odd[] = {0.0, -0.0, HUGE_VAL, -HUGE_VAL, 5e-324, -5e-324, 1.0, -1.0};
             const auto pick = random() % 16;
             return pick < 8 ? odd[pick] : pick < 12 ? missing_kind() : static_cast<double>(i) * (i % 2 ? 1.0 : -1.0);
         }},
    };
    for (std::size_t k = 0; k < pattern_count && k < patterns.size(); ++k) {
        const Pattern& pattern = patterns[k];
        SCOPED_TRACE(pattern.name);
        std::vector<Record> records(n);
        std::map<double, Record*, DoubleOrder> reference;
        void* root = nullptr;
        for (std::size_t i = 0; i < n; ++i) {
            const double v = pattern.key(i);
            std::memcpy(records[i].key, &v, sizeof v);
            auto [place, inserted] = reference.emplace(v, &records[i]);
            void* got = qelhost::host_ztrebld(&root, &records[i], -7, key_offset);
            ASSERT_EQ(got, place->second) << "key " << v << " at " << i;
        }
        if (balance) {
            EXPECT_TRUE(balanced(root));
        }
        if (indexed && static_cast<qel::TreeLinks*>(root)->balance == 0x4854) ++*indexed;
        qelhost::host_ztrelst(&root);
        std::vector<Record*> listed;
        for (void* r = root; r; r = static_cast<qel::TreeLinks*>(r)->left) listed.push_back(static_cast<Record*>(r));
        // the second link: null, or the walk hint eight records further along
        for (std::size_t i = 0; i < listed.size(); ++i) {
            void* hint = listed[i]->links.right;
            if (hint != nullptr) {
                ASSERT_LT(i + 8, listed.size());
                EXPECT_EQ(hint, listed[i + 8]);
            }
        }
        std::vector<Record*> expected;
        for (const auto& entry : reference) expected.push_back(entry.second);
        EXPECT_EQ(listed, expected);
    }
}

TEST(Trees, DoubleKeysAgainstStdMap) { check_against_map(20000, true); }

// Within a session a tree of double keys that grows past a few dozen records turns into a
// hash index; with the heap pool's memory short it stays a tree, or goes back to one when
// its index cannot grow.
TEST(Trees, LargeDoubleTreesAgainstStdMap)
{
    const char* shortages[] = {"", "4097:1", "4097:2", "4097:3,4097:4,4097:5,4097:6,4097:7,4097:8,4097:9,4097:10,4097:11,4097:12"};
    for (const char* shortage : shortages) {
        SCOPED_TRACE(shortage);
        std::ostringstream log, listing;
        qelhost::Session session(&log, &listing);
        std::string error;
        ASSERT_TRUE(session.parse_pool_faults(shortage, &error)) << error;
        const std::size_t blocks = session.live_block_count();
        int indexed = 0;
        check_against_map(30000, false, *shortage ? 1 : 6, &indexed);
        EXPECT_EQ(session.live_block_count(), blocks);  // the index gave its memory back
        if (!*shortage) {
            EXPECT_EQ(indexed, 5);  // all but the heavily tied keys (a few dozen values)
        }
    }
}

TEST(Trees, IntKeysAgainstStdMap)
{
    std::mt19937 random(5);
    for (int pattern = 0; pattern < 3; ++pattern) {
        std::vector<Record> records(5000);
        std::map<std::int32_t, Record*> reference;
        void* root = nullptr;
        for (std::size_t i = 0; i < records.size(); ++i) {
            const auto k = static_cast<std::int32_t>(i);
            const std::int32_t v = pattern == 0 ? k : pattern == 1 ? -k : static_cast<std::int32_t>(random()) % 50;
            std::memcpy(records[i].key, &v, sizeof v);
            auto [place, inserted] = reference.emplace(v, &records[i]);
            ASSERT_EQ(qelhost::host_ztrebld(&root, &records[i], 0, key_offset), place->second);
        }
        EXPECT_TRUE(balanced(root));
        qelhost::host_ztrelst(&root);
        auto entry = reference.begin();
        for (void* r = root; r; r = static_cast<qel::TreeLinks*>(r)->left, ++entry) {
            ASSERT_NE(entry, reference.end());
            EXPECT_EQ(r, entry->second);
        }
        EXPECT_EQ(entry, reference.end());
    }
}

TEST(Trees, EmptyAndSingle)
{
    void* root = nullptr;
    qelhost::host_ztrelst(&root);
    EXPECT_EQ(root, nullptr);
    Record r{};
    EXPECT_EQ(qelhost::host_ztrebld(&root, &r, 0, key_offset), &r);
    qelhost::host_ztrelst(&root);
    EXPECT_EQ(root, &r);
    EXPECT_EQ(r.links.left, nullptr);
}

}  // namespace
