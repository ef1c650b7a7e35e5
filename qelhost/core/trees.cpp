// AVL trees over records that carry their own links (qel::TreeLinks at offset 0).
//
// Insertion walks down once without recursion, remembering the deepest node whose balance
// is not zero: only that node can need a rotation, and only the nodes below it on the path
// change their balance (Knuth's Algorithm A). The key compare is chosen once per call for
// the key kind, so the loop over the levels does no dispatch.
#include "qelhost/core/trees.h"

#include <cstring>

#include "host/keys.h"

namespace qelhost {

namespace {

using Links = qel::TreeLinks;

// Deeper than any AVL tree of records that fit in memory (height < 1.44 log2(n + 2)).
constexpr int max_depth = 128;

Links* links(void* node) { return static_cast<Links*>(node); }

const unsigned char* key_of(const void* node, std::ptrdiff_t offset) { return static_cast<const unsigned char*>(node) + offset; }

double load_double(const unsigned char* p)
{
    double x;
    std::memcpy(&x, p, sizeof x);
    return x;
}

// Compare of a new double key against the records' keys, in the order qel::compare_keys
// gives (every missing value below every number, missing values by their kind; -0 equals 0).
struct DoubleKey {
    double x;
    bool missing;
    int code;
    std::ptrdiff_t offset;

    DoubleKey(const void* node, std::ptrdiff_t key_offset) : x(load_double(key_of(node, key_offset))), offset(key_offset)
    {
        missing = qel::is_missing(x);
        code = missing ? qel::missing_code(x) : 0;
    }

    int operator()(const void* other) const
    {
        const double y = load_double(key_of(other, offset));
        if (!missing) {
            if (y < x) return 1;
            if (x < y) return -1;
            return qel::is_missing(y) ? 1 : 0;
        }
        if (!qel::is_missing(y)) return -1;
        const int cy = qel::missing_code(y);
        return code > cy ? 1 : code < cy ? -1 : 0;
    }
};

struct IntKey {
    std::int32_t x;
    std::ptrdiff_t offset;

    IntKey(const void* node, std::ptrdiff_t key_offset) : offset(key_offset) { std::memcpy(&x, key_of(node, key_offset), sizeof x); }

    int operator()(const void* other) const
    {
        std::int32_t y;
        std::memcpy(&y, key_of(other, offset), sizeof y);
        return x > y ? 1 : x < y ? -1 : 0;
    }
};

struct ByteKey {
    const unsigned char* x;
    std::size_t length;
    std::ptrdiff_t offset;

    ByteKey(const void* node, int key_length, std::ptrdiff_t key_offset)
        : x(key_of(node, key_offset)), length(static_cast<std::size_t>(key_length)), offset(key_offset)
    {
    }

    int operator()(const void* other) const
    {
        const int c = std::memcmp(x, key_of(other, offset), length);
        return c > 0 ? 1 : c < 0 ? -1 : 0;
    }
};

void*& child(void* node, int direction) { return direction < 0 ? links(node)->left : links(node)->right; }

std::int16_t balance_of(int direction) { return static_cast<std::int16_t>(direction); }

// balance = height(right) - height(left); a direction is -1 (left) or +1 (right).
template <class Compare>
void* insert(void** root, void* node, const Compare& compare)
{
    void* p = *root;
    if (p == nullptr) {
        links(node)->left = links(node)->right = nullptr;
        links(node)->balance = 0;
        *root = node;
        return node;
    }
    signed char path[max_depth];  // direction taken at each depth
    int depth = 0;
    void** top_slot = root;  // the link that holds `top`
    void* top = p;           // deepest node on the path whose balance is not zero
    int top_depth = 0;
    void** slot = root;
    for (;;) {
        const int c = compare(p);
        if (c == 0) return p;
        if (links(p)->balance != 0) {
            top = p;
            top_slot = slot;
            top_depth = depth;
        }
        if (depth == max_depth) return nullptr;  // cannot happen for a balanced tree
        path[depth++] = static_cast<signed char>(c);
        slot = &child(p, c);
        if (*slot == nullptr) break;
        p = *slot;
    }
    links(node)->left = links(node)->right = nullptr;
    links(node)->balance = 0;
    *slot = node;

    // The nodes below `top` were level; they now lean towards the new record.
    void* n = child(top, path[top_depth]);
    for (int d = top_depth + 1; d < depth; ++d) {
        links(n)->balance = balance_of(path[d]);
        n = child(n, path[d]);
    }

    const int dir = path[top_depth];
    if (links(top)->balance == 0) {  // the whole tree grew one level
        links(top)->balance = balance_of(dir);
        return node;
    }
    if (links(top)->balance == -dir) {  // the shorter side caught up
        links(top)->balance = 0;
        return node;
    }
    void* b = child(top, dir);
    if (links(b)->balance == dir) {  // single rotation
        child(top, dir) = child(b, -dir);
        child(b, -dir) = top;
        links(top)->balance = links(b)->balance = 0;
        *top_slot = b;
        return node;
    }
    // double rotation through b's inner child x
    void* x = child(b, -dir);
    child(b, -dir) = child(x, dir);
    child(x, dir) = b;
    child(top, dir) = child(x, -dir);
    child(x, -dir) = top;
    const int xb = links(x)->balance;
    links(top)->balance = balance_of(xb == dir ? -dir : 0);
    links(b)->balance = balance_of(xb == -dir ? dir : 0);
    links(x)->balance = 0;
    *top_slot = x;
    return node;
}

}  // namespace

void* host_ztrebld(void** root, void* node, int key_length, std::ptrdiff_t key_offset)
{
    if (root == nullptr || node == nullptr) return nullptr;
    if (key_length < 0) return insert(root, node, DoubleKey(node, key_offset));
    if (key_length == 0) return insert(root, node, IntKey(node, key_offset));
    return insert(root, node, ByteKey(node, key_length, key_offset));
}

void host_ztrelst(void** root)
{
    if (root == nullptr) return;
    // In-order walk with an explicit stack (the tree is balanced: its height is small),
    // linking each record to the previous one's first word. A record's right link has
    // been read (stacked or followed) before the record is listed, so it is cleared at once.
    void* stack[max_depth];
    int depth = 0;
    void* node = *root;
    void* head = nullptr;
    void* tail = nullptr;
    while (node != nullptr || depth > 0) {
        while (node != nullptr) {
            if (depth == max_depth) return;  // cannot happen for a balanced tree of addressable size
            stack[depth++] = node;
            node = links(node)->left;
        }
        node = stack[--depth];
        void* right = links(node)->right;
        // the second link and the balance of a listed record mean nothing any more
        links(node)->right = nullptr;
        links(node)->balance = 0;
        if (tail) links(tail)->left = node;
        else head = node;
        tail = node;
        node = right;
    }
    if (tail) links(tail)->left = nullptr;
    *root = head;
}

}  // namespace qelhost
