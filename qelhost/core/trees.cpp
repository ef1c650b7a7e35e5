// AVL trees over records that carry their own links (qel::TreeLinks at offset 0).
//
// Insertion walks down once without recursion, remembering the deepest node whose balance
// is not zero: only that node can need a rotation, and only the nodes below it on the path
// change their balance (Knuth's Algorithm A). The key compare is chosen once per call for
// the key kind, so the loop over the levels does no dispatch.
//
// A tree of double keys that grows past a few dozen records turns into a hash index of its
// records (open addressing over the keys in their canonical form, in memory of the step
// from the host's heap pool): then an insert-or-find touches one or two cache lines instead
// of a path of up to twenty-odd records, and the listing sorts the index once. Callers see
// no difference: they only hand the root word back, and the listing is the same ascending
// list. When the index cannot have its memory the records stay in (or go back to) the tree.
#include "qelhost/core/trees.h"

#include <algorithm>
#include <cstring>

#include "host/keys.h"
#include "qelhost/core/session.h"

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
    {}

    int operator()(const void* other) const
    {
        const int c = std::memcmp(x, key_of(other, offset), length);
        return c > 0 ? 1 : c < 0 ? -1 : 0;
    }
};

void*& child(void* node, int direction) { return direction < 0 ? links(node)->left : links(node)->right; }

std::int16_t balance_of(int direction) { return static_cast<std::int16_t>(direction); }

// balance = height(right) - height(left); a direction is -1 (left) or +1 (right).
// *height receives the tree's new height when the insert made the whole tree taller, else 0.
template <class Compare>
void* insert(void** root, void* node, const Compare& compare, int* height)
{
    *height = 0;
    void* p = *root;
    if (p == nullptr) {
        links(node)->left = links(node)->right = nullptr;
        links(node)->balance = 0;
        *root = node;
        *height = 1;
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
        *height = depth + 1;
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

// ---- the hash index of a large tree of double keys ----

// A root word whose record has this balance is an index header, not a record.
constexpr std::int16_t hashed_mark = 0x4854;

// A tree this tall (at least 54 records) turns into an index: past a few dozen records a
// descent costs more (a mispredicted branch per level, then a cache miss per level) than
// one probe of the index.
constexpr int hashing_height = 8;

constexpr std::size_t smallest_index = 64;  // slots

struct Slot {
    std::uint64_t order;  // the key as an unsigned number in key order; 0: empty
    void* record;
};

struct HashIndex {
    Links links;  // balance: hashed_mark
    std::ptrdiff_t key_offset;
    std::size_t count;
    std::size_t mask;  // slots - 1
    Slot* slots;
};

bool is_index(void* root) { return root != nullptr && links(root)->balance == hashed_mark; }

// A double key as an unsigned number with the order and the equality of qel::compare_keys:
// a missing value's kind (from -128 to 127) plus 129 below every number, numbers by their
// sign-flipped bits (-0 as 0; -inf gives 0x000F..., above every kind). Never 0, which
// marks an empty slot.
std::uint64_t order_of(double x)
{
    if (qel::is_missing(x)) return static_cast<std::uint64_t>(qel::missing_code(x) + 129);
    if (x == 0.0) x = 0.0;
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits >> 63) != 0 ? ~bits : bits | (1ull << 63);
}

std::uint64_t order_of_record(const void* record, std::ptrdiff_t offset) { return order_of(load_double(key_of(record, offset))); }

// The index lives in the step's memory: the host's heap pool gives back at the step's end
// whatever a step that ends early leaves.
qel::MemoryPool* index_pool()
{
    Session* session = Session::current();
    return session != nullptr ? session->heap_pool() : nullptr;
}

void* take(std::size_t bytes, int flags)
{
    qel::MemoryPool* pool = index_pool();
    return pool != nullptr ? pool->allocate(pool, bytes, flags) : nullptr;
}

void give_back(void* block)
{
    qel::MemoryPool* pool = index_pool();
    if (pool != nullptr && block != nullptr) pool->release(pool, block, 0, 0);
}

// Places a record whose key is not in the slots yet.
void place(Slot* slots, std::size_t mask, std::uint64_t order, void* record)
{
    std::size_t i = qel::spread_key(order, mask);
    while (slots[i].order != 0) i = (i + 1) & mask;
    slots[i] = Slot{order, record};
}

// Doubles the slots; false when the memory is short (the index stays as it was).
bool grow(HashIndex* index)
{
    const std::size_t old_size = index->mask + 1, size = 2 * old_size;
    auto* slots = static_cast<Slot*>(take(size * sizeof(Slot), qel::pool_zero_fill));
    if (slots == nullptr) return false;
    for (std::size_t i = 0; i < old_size; ++i)
        if (index->slots[i].order != 0) place(slots, size - 1, index->slots[i].order, index->slots[i].record);
    give_back(index->slots);
    index->slots = slots;
    index->mask = size - 1;
    return true;
}

// Calls `visit` on every record of the tree below `root` in key order; a record's links
// have been read before it is visited, so the visit may change them.
template <class Visit>
void in_order(void* root, Visit visit)
{
    void* stack[max_depth];
    int depth = 0;
    for (void* n = root; n != nullptr || depth > 0;) {
        while (n != nullptr) {
            if (depth == max_depth) return;  // cannot happen for a balanced tree of addressable size
            stack[depth++] = n;
            n = links(n)->left;
        }
        n = stack[--depth];
        void* right = links(n)->right;
        visit(n);
        n = right;
    }
}

// Turns the tree at *root into an index, when the memory for one can be had.
void make_index(void** root, std::ptrdiff_t key_offset)
{
    std::size_t count = 0;
    in_order(*root, [&](void*) { ++count; });
    std::size_t size = smallest_index;
    while (size < 2 * count) size *= 2;
    auto* index = static_cast<HashIndex*>(take(sizeof(HashIndex), 0));
    if (index == nullptr) return;
    auto* slots = static_cast<Slot*>(take(size * sizeof(Slot), qel::pool_zero_fill));
    if (slots == nullptr) {
        give_back(index);
        return;
    }
    in_order(*root, [&](void* n) { place(slots, size - 1, order_of_record(n, key_offset), n); });
    index->links.left = index->links.right = nullptr;
    index->links.balance = hashed_mark;
    index->key_offset = key_offset;
    index->count = count;
    index->mask = size - 1;
    index->slots = slots;
    *root = index;
}

// An index whose slots cannot grow: its records go back into an AVL tree.
void back_to_tree(void** root)
{
    auto* index = static_cast<HashIndex*>(*root);
    void* tree = nullptr;
    int height = 0;
    for (std::size_t i = 0; i <= index->mask; ++i) {
        void* record = index->slots[i].record;
        if (index->slots[i].order != 0) insert(&tree, record, DoubleKey(record, index->key_offset), &height);
    }
    give_back(index->slots);
    give_back(index);
    *root = tree;
}

void* insert_hashed(void** root, void* node)
{
    auto* index = static_cast<HashIndex*>(*root);
    const std::uint64_t order = order_of_record(node, index->key_offset);
    for (std::size_t i = qel::spread_key(order, index->mask); index->slots[i].order != 0; i = (i + 1) & index->mask)
        if (index->slots[i].order == order) return index->slots[i].record;
    // at most 70% full, so that probes stay short; when the slots cannot grow, the records
    // go back into a tree
    if (10 * (index->count + 1) > 7 * (index->mask + 1) && !grow(index)) {
        const std::ptrdiff_t offset = index->key_offset;
        back_to_tree(root);
        int height = 0;
        return insert(root, node, DoubleKey(node, offset), &height);
    }
    place(index->slots, index->mask, order, node);
    ++index->count;
    return node;
}

// Sorts the first n of `room` slots by key: a byte-wise radix sort (least significant byte
// first, skipping the bytes all keys share) through the free slots when they are enough,
// else through a buffer of the step's memory, or std::sort when that cannot be had. The
// keys are distinct, so all give the same order.
void sort_slots(Slot* slots, std::size_t n, std::size_t room)
{
    Slot* buffer = nullptr;
    const bool own = n >= 256 && room - n < n;
    if (n >= 256) buffer = own ? static_cast<Slot*>(take(n * sizeof(Slot), 0)) : slots + n;
    if (buffer == nullptr) {
        std::sort(slots, slots + n, [](const Slot& a, const Slot& b) { return a.order < b.order; });
        return;
    }
    std::size_t counts[8][256] = {};
    for (std::size_t i = 0; i < n; ++i)
        for (int b = 0; b < 8; ++b) ++counts[b][(slots[i].order >> (8 * b)) & 0xFF];
    Slot* from = slots;
    Slot* to = buffer;
    for (int b = 0; b < 8; ++b) {
        std::size_t* c = counts[b];
        if (c[(from[0].order >> (8 * b)) & 0xFF] == n) continue;  // every key has this byte
        std::size_t start = 0;
        for (int d = 0; d < 256; ++d) {
            const std::size_t k = c[d];
            c[d] = start;
            start += k;
        }
        for (std::size_t i = 0; i < n; ++i) to[c[(from[i].order >> (8 * b)) & 0xFF]++] = from[i];
        std::swap(from, to);
    }
    if (from != slots) std::memcpy(static_cast<void*>(slots), from, n * sizeof(Slot));
    if (own) give_back(buffer);
}

constexpr std::size_t list_lookahead = 8;

// The listing of an index: its records sorted by key and linked through their first word.
void list_index(void** root)
{
    auto* index = static_cast<HashIndex*>(*root);
    Slot* slots = index->slots;
    std::size_t n = 0;
    for (std::size_t i = 0; i <= index->mask; ++i)
        if (slots[i].order != 0) slots[n++] = slots[i];
    sort_slots(slots, n, index->mask + 1);
    for (std::size_t i = 0; i < n; ++i) {
        Links* l = links(slots[i].record);
        l->left = i + 1 < n ? slots[i + 1].record : nullptr;
        // a record some places on, so that a walk over records spread through memory can
        // ask for them early
        l->right = i + list_lookahead < n ? slots[i + list_lookahead].record : nullptr;
        l->balance = 0;
    }
    *root = n > 0 ? slots[0].record : nullptr;
    give_back(slots);
    give_back(index);
}

}  // namespace

void* host_ztrebld(void** root, void* node, int key_length, std::ptrdiff_t key_offset)
{
    if (root == nullptr || node == nullptr) return nullptr;
    int height = 0;
    if (key_length < 0) {
        if (is_index(*root)) return insert_hashed(root, node);
        void* found = insert(root, node, DoubleKey(node, key_offset), &height);
        if (height >= hashing_height) make_index(root, key_offset);
        return found;
    }
    if (key_length == 0) return insert(root, node, IntKey(node, key_offset), &height);
    return insert(root, node, ByteKey(node, key_length, key_offset), &height);
}

void host_ztrelst(void** root)
{
    if (root == nullptr) return;
    if (is_index(*root)) {
        list_index(root);
        return;
    }
    // Each record is linked to the previous one's first word. The second link and the
    // balance of a listed record mean nothing any more.
    void* head = nullptr;
    void* tail = nullptr;
    in_order(*root, [&](void* node) {
        links(node)->right = nullptr;
        links(node)->balance = 0;
        if (tail) links(tail)->left = node;
        else head = node;
        tail = node;
    });
    if (tail) links(tail)->left = nullptr;
    *root = head;
}

}  // namespace qelhost
