// ztrebdf: insert-or-find in a balanced binary search tree (Knuth's algorithm A). The
// only host call is the internal-error print for an inconsistent comparison.
#include <cstring>

#include "host/host.h"
#include "numeric/histbins.h"

namespace qel {

namespace {

TreeLinks* links(void* node) { return static_cast<TreeLinks*>(node); }

void*& link(void* node, int direction) { return direction < 0 ? links(node)->left : links(node)->right; }

int compare_keys(const void* a, const void* b, int key_length, std::ptrdiff_t key_offset, SearchTreeCompare compare)
{
    if (compare != nullptr) return compare(a, b, key_length, key_offset);
    if (key_length > 0) return ztrecc(a, b, key_length, key_offset);
    double x = 0.0, y = 0.0;
    std::memcpy(&x, static_cast<const char*>(a) + key_offset, sizeof x);
    std::memcpy(&y, static_cast<const char*>(b) + key_offset, sizeof y);
    return x < y ? -1 : x > y ? 1 : 0;
}

int sign(int c) { return c < 0 ? -1 : 1; }

}  // namespace

void* ztrebdf(void** root, void* node, int key_length, std::ptrdiff_t key_offset, SearchTreeCompare compare)
{
    if (*root == nullptr) {
        links(node)->left = links(node)->right = nullptr;
        links(node)->balance = 0;
        *root = node;
        return node;
    }

    // Search, remembering the deepest node with a nonzero balance (s) and its parent (t).
    void* t = nullptr;
    void* s = *root;
    void* p = *root;
    for (;;) {
        const int c = compare_keys(node, p, key_length, key_offset, compare);
        if (c == 0) return p;
        void*& child = link(p, sign(c));
        if (child == nullptr) {
            links(node)->left = links(node)->right = nullptr;
            links(node)->balance = 0;
            child = node;
            break;
        }
        if (links(child)->balance != 0) {
            t = p;
            s = child;
        }
        p = child;
    }

    // Balances from s down to the new node.
    const int cs = compare_keys(node, s, key_length, key_offset, compare);
    if (cs == 0) {
        xebug("ztrebld: invalid compare");
        return nullptr;
    }
    const int a = sign(cs);
    void* r = link(s, a);
    for (p = r; p != node;) {
        const int c = compare_keys(node, p, key_length, key_offset, compare);
        if (c == 0) {
            xebug("ztrebld: invalid compare");
            return nullptr;
        }
        links(p)->balance = static_cast<std::int16_t>(sign(c));
        p = link(p, sign(c));
    }

    const int balance = links(s)->balance;
    if (balance == 0) {  // the tree grew higher
        links(s)->balance = static_cast<std::int16_t>(a);
        return node;
    }
    if (balance == -a) {  // the tree got more balanced
        links(s)->balance = 0;
        return node;
    }
    // Out of balance: rotate at s.
    void* top = nullptr;
    if (links(r)->balance == a) {  // single rotation
        top = r;
        link(s, a) = link(r, -a);
        link(r, -a) = s;
        links(s)->balance = 0;
        links(r)->balance = 0;
    } else {  // double rotation
        top = link(r, -a);
        link(r, -a) = link(top, a);
        link(top, a) = r;
        link(s, a) = link(top, -a);
        link(top, -a) = s;
        const int b = links(top)->balance;
        links(s)->balance = static_cast<std::int16_t>(b == a ? -a : 0);
        links(r)->balance = static_cast<std::int16_t>(b == -a ? a : 0);
        links(top)->balance = 0;
    }
    if (t == nullptr) *root = top;
    else if (link(t, -1) == s) link(t, -1) = top;
    else link(t, 1) = top;
    return node;
}

}  // namespace qel
