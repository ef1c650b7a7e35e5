// The balanced search tree (ztrebdf) against an in-order std::set walk with the AVL
// height and balance invariants checked after every insert, and the form characters
// (zgetfch) from the host's FORMCHAR option with their messages. Host-backed: both reach
// the host (the internal-error print, the option and the message log).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lineprinter/lineprinter.h"
#include "numeric/histbins.h"
#include "tests/support/test_host.h"

namespace {

struct Node {
    qel::TreeLinks links;
    double key;
    char text[6];
};
const auto key_offset = static_cast<std::ptrdiff_t>(offsetof(Node, key));
const auto text_offset = static_cast<std::ptrdiff_t>(offsetof(Node, text));

// Height of a subtree; checks that every balance word equals the height difference
// (larger minus smaller) and lies in -1..1, and that keys are in order.
int check(const Node* n, int* failures)
{
    if (n == nullptr) return 0;
    const auto* smaller = static_cast<const Node*>(n->links.left);
    const auto* larger = static_cast<const Node*>(n->links.right);
    const int hs = check(smaller, failures), hl = check(larger, failures);
    if (n->links.balance != hl - hs || hl - hs < -1 || hl - hs > 1) ++*failures;
    if (smaller != nullptr && !(smaller->key < n->key)) ++*failures;
    if (larger != nullptr && !(larger->key > n->key)) ++*failures;
    return 1 + (hs > hl ? hs : hl);
}

void in_order(const Node* n, std::vector<double>* out)
{
    if (n == nullptr) return;
    in_order(static_cast<const Node*>(n->links.left), out);
    out->push_back(n->key);
    in_order(static_cast<const Node*>(n->links.right), out);
}

TEST(Ztrebdf, BalancedInsertOrFindMatchesAnOrderedSet)
{
    qeltest::TestHost host;
    std::mt19937 random(11);
    for (int pattern = 0; pattern < 3; ++pattern) {
        std::vector<Node> nodes(600);
        void* root = nullptr;
        std::set<double> reference;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            // random with duplicates, ascending, descending: every rotation kind occurs
            const double key = pattern == 0 ? static_cast<double>(random() % 300) : pattern == 1 ? i : -1.0 * i;
            nodes[i].key = key;
            void* got = qel::ztrebdf(&root, &nodes[i], -1, key_offset, nullptr);
            const bool fresh = reference.insert(key).second;
            if (fresh) {
                EXPECT_EQ(got, &nodes[i]);
            } else {
                ASSERT_NE(got, &nodes[i]);
                EXPECT_EQ(static_cast<Node*>(got)->key, key);  // the node already there
            }
            int failures = 0;
            const int height = check(static_cast<Node*>(root), &failures);
            ASSERT_EQ(failures, 0) << "after inserting " << key;
            // An AVL tree of m nodes is at most 1.44 log2(m + 2) high.
            EXPECT_LE(height, 1.45 * std::log2(reference.size() + 2.0));
        }
        std::vector<double> walk;
        in_order(static_cast<Node*>(root), &walk);
        EXPECT_EQ(walk, std::vector<double>(reference.begin(), reference.end()));
    }
    EXPECT_EQ(host.message_ids(), "");
}

int reversed_text(const void* a, const void* b, int length, std::ptrdiff_t offset) { return -qel::ztrecc(a, b, length, offset); }

TEST(Ztrebdf, ByteKeysAndCompareRoutines)
{
    qeltest::TestHost host;
    const char* words[] = {"pear ", "apple", "fig  ", "kiwi ", "apple", "date "};
    for (qel::SearchTreeCompare compare : {static_cast<qel::SearchTreeCompare>(nullptr), &reversed_text}) {
        std::vector<Node> nodes(6);
        void* root = nullptr;
        for (int i = 0; i < 6; ++i) {
            std::memcpy(nodes[i].text, words[i], 5);
            qel::ztrebdf(&root, &nodes[i], 5, text_offset, compare);
        }
        // Walk in order through the smaller/larger links.
        std::string order;
        std::vector<const Node*> stack;
        const Node* n = static_cast<Node*>(root);
        while (n != nullptr || !stack.empty()) {
            while (n != nullptr) {
                stack.push_back(n);
                n = static_cast<const Node*>(n->links.left);
            }
            n = stack.back();
            stack.pop_back();
            order += std::string(n->text, 5) + "|";
            n = static_cast<const Node*>(n->links.right);
        }
        EXPECT_EQ(order, compare == nullptr ? "apple|date |fig  |kiwi |pear |" : "pear |kiwi |fig  |date |apple|");
    }
}

int calls = 0;
int inconsistent(const void*, const void*, int, std::ptrdiff_t) { return ++calls == 1 ? -1 : 0; }

TEST(Ztrebdf, InconsistentCompareIsAnInternalError)
{
    qeltest::TestHost host;
    Node a{}, b{};
    void* root = nullptr;
    EXPECT_EQ(qel::ztrebdf(&root, &a, 0, 0, inconsistent), &a);  // the empty tree takes it unasked
    calls = 0;
    EXPECT_EQ(qel::ztrebdf(&root, &b, 0, 0, inconsistent), nullptr);
    EXPECT_NE(host.log.str().find("ztrebld: invalid compare"), std::string::npos) << host.log.str();
}

std::string fetch(const std::vector<double>& positions, const std::string& chars, int out_length)
{
    std::string out(static_cast<std::size_t>(out_length), '?');
    qel::zgetfch(positions.empty() ? nullptr : positions.data(), static_cast<int>(positions.size()), chars.data(),
                 static_cast<int>(chars.size()), out.data(), out_length);
    return out;
}

TEST(Zgetfch, FormCharactersWithOverrides)
{
    qeltest::TestHost host;
    const std::string option = "|----|+|---+=|-/\\<>*";  // the host's default FORMCHAR
    EXPECT_EQ(fetch({}, "", 11), option.substr(0, 11));
    EXPECT_EQ(fetch({}, "", 25), option + "     ");
    EXPECT_EQ(fetch({}, "ABC", 11), "ABC" + option.substr(3, 8));
    EXPECT_EQ(fetch({}, "ABCDEFGHIJKLMN", 4), "ABCD");
    EXPECT_EQ(fetch({2, 5.9}, "XY", 11), "|X--Y|+|---");
    EXPECT_EQ(host.message_ids(), "");

    // Counts that differ: 210/45, the smaller count is used.
    EXPECT_EQ(fetch({1, 2, 3}, "XY", 6), "XY---|");
    EXPECT_EQ(host.message_ids(), "210/45");
    // Positions outside the field: 210/46 each, the rest still applied.
    EXPECT_EQ(fetch({0, 12, 3}, "XYZ", 11), "|-Z--|+|---");
    EXPECT_EQ(host.message_ids(), "210/45 210/46 210/46");
}

}  // namespace
