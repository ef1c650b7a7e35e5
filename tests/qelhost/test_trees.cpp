// Balanced trees of records: insert-or-find and the ascending list, for double keys with
// every missing kind, int32 keys and byte keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "host/keys.h"
#include "qelhost/core/trees.h"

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
        auto same = std::find_if(distinct.begin(), distinct.end(), [&](Record* d) { return qel::compare_keys(d->key, r.key, key_length) == 0; });
        if (same == distinct.end()) {
            EXPECT_EQ(found, &r);
            distinct.push_back(&r);
        } else {
            EXPECT_EQ(found, *same);  // the record already there is given back
        }
    }
    EXPECT_TRUE(balanced(root));
    std::stable_sort(distinct.begin(), distinct.end(), [&](Record* a, Record* b) { return qel::compare_keys(a->key, b->key, key_length) < 0; });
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
