// AVL trees over records that carry their own links (qel::TreeLinks at offset 0).
#include "qelhost/core/trees.h"

#include "host/keys.h"

namespace qelhost {

namespace {

using Links = qel::TreeLinks;

Links* links(void* node) { return static_cast<Links*>(node); }

int compare(void* a, void* b, int key_length, std::ptrdiff_t offset)
{
    return qel::compare_keys(static_cast<const unsigned char*>(a) + offset, static_cast<const unsigned char*>(b) + offset, key_length);
}

void* rotate_right(void* n)
{
    void* l = links(n)->left;
    links(n)->left = links(l)->right;
    links(l)->right = n;
    return l;
}

void* rotate_left(void* n)
{
    void* r = links(n)->right;
    links(n)->right = links(r)->left;
    links(r)->left = n;
    return r;
}

// Inserts below *where; gives true when the subtree grew taller. `found` receives the
// record with an equal key, or `node` after it has been inserted.
bool insert(void** where, void* node, int key_length, std::ptrdiff_t offset, void** found)
{
    if (*where == nullptr) {
        links(node)->left = links(node)->right = nullptr;
        links(node)->balance = 0;
        *where = node;
        *found = node;
        return true;
    }
    void* n = *where;
    int c = compare(node, n, key_length, offset);
    if (c == 0) {
        *found = n;
        return false;
    }
    // balance = height(right) - height(left)
    if (c < 0) {
        if (!insert(&links(n)->left, node, key_length, offset, found)) return false;
        if (links(n)->balance == 1) {
            links(n)->balance = 0;
            return false;
        }
        if (links(n)->balance == 0) {
            links(n)->balance = -1;
            return true;
        }
        void* l = links(n)->left;
        if (links(l)->balance == -1) {
            *where = rotate_right(n);
            links(n)->balance = links(l)->balance = 0;
        } else {
            void* lr = links(l)->right;
            links(n)->left = rotate_left(l);
            *where = rotate_right(n);
            int b = links(lr)->balance;
            links(n)->balance = static_cast<std::int16_t>(b == -1 ? 1 : 0);
            links(l)->balance = static_cast<std::int16_t>(b == 1 ? -1 : 0);
            links(lr)->balance = 0;
        }
        return false;
    }
    if (!insert(&links(n)->right, node, key_length, offset, found)) return false;
    if (links(n)->balance == -1) {
        links(n)->balance = 0;
        return false;
    }
    if (links(n)->balance == 0) {
        links(n)->balance = 1;
        return true;
    }
    void* r = links(n)->right;
    if (links(r)->balance == 1) {
        *where = rotate_left(n);
        links(n)->balance = links(r)->balance = 0;
    } else {
        void* rl = links(r)->left;
        links(n)->right = rotate_right(r);
        *where = rotate_left(n);
        int b = links(rl)->balance;
        links(n)->balance = static_cast<std::int16_t>(b == 1 ? -1 : 0);
        links(r)->balance = static_cast<std::int16_t>(b == -1 ? 1 : 0);
        links(rl)->balance = 0;
    }
    return false;
}

}  // namespace

void* host_ztrebld(void** root, void* node, int key_length, std::ptrdiff_t key_offset)
{
    if (root == nullptr || node == nullptr) return nullptr;
    void* found = nullptr;
    insert(root, node, key_length, key_offset, &found);
    return found;
}

void host_ztrelst(void** root)
{
    if (root == nullptr) return;
    // In-order walk with an explicit stack (the tree is balanced: its height is small),
    // linking each record to the previous one's first word.
    void* stack[128];
    int depth = 0;
    void* node = *root;
    void* head = nullptr;
    void* tail = nullptr;
    while (node != nullptr || depth > 0) {
        while (node != nullptr) {
            if (depth == 128) return;  // cannot happen for a balanced tree of addressable size
            stack[depth++] = node;
            node = links(node)->left;
        }
        node = stack[--depth];
        void* right = links(node)->right;
        if (tail) links(tail)->left = node;
        else head = node;
        tail = node;
        node = right;
    }
    if (tail) {
        links(tail)->left = nullptr;
    }
    // the second link and the balance of a listed record mean nothing any more
    for (void* n = head; n; n = links(n)->left) {
        links(n)->right = nullptr;
        links(n)->balance = 0;
    }
    *root = head;
}

}  // namespace qelhost
