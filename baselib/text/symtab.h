#pragma once
#include <cstdint>
#include <cstdio>

#include "baselib/text/bstring.h"

// A named entry of a symbol table. Readers derive their name records from it; a table
// deletes its entries through the virtual destructor.
class SYMnode {
public:
    SYMnode *greater = nullptr; // keys that order after this one
    SYMnode *lesser = nullptr;  // keys that order before this one
    bstring name;
    uint32_t hash = 0;
    // 0 both subtrees equally deep, 1 the lesser one level deeper, 2 the greater one.
    uint8_t balance = 0;

    SYMnode();
    SYMnode(const bstring &name, int hash);
    // The hash is the name's bstring::hash.
    explicit SYMnode(const bstring &name);
    virtual ~SYMnode();
    SYMnode(const SYMnode &) = delete;
    SYMnode &operator=(const SYMnode &) = delete;
};

// A height-balanced tree of entries ordered by hash (unsigned), then by name
// (bstring::compare: shorter first). It owns its entries.
class SYMtable {
public:
    SYMnode *root = nullptr;

    SYMtable() = default;
    virtual ~SYMtable();
    SYMtable(const SYMtable &) = delete;
    SYMtable &operator=(const SYMtable &) = delete;

    // Takes the node and returns the entry that now stands for its key: the node itself, or
    // the entry already present, in which case the node is deleted and must not be used.
    SYMnode *insert(SYMnode *node);
    // The entry with the key, or null. Pass the hash the entry was made with.
    SYMnode *find(const bstring &name, uint32_t hash) const;
    // Deletes every entry, children before their parent.
    void clear();
    // Removes a leaf entry of this table and deletes it; the tree stays height-balanced.
    void detach(SYMnode *node);
    // One line per entry in pre-order; the root is at the given depth.
    void print(FILE *file, int depth) const;

private:
    void rebalance_after_removal(SYMnode **path, const uint8_t *sides, int n);
};

// The stack of scopes of a reader: scope 1 is the outermost, scope `depth` the innermost,
// and names are looked up from the innermost outwards. Traced under the module symtab.
class displaytable {
public:
    uint16_t depth = 0;
    uint16_t capacity = 0;
    uint16_t mark = 0; // 1 after every nest; the script reader sets it for function scopes
    SYMtable **scopes = nullptr; // capacity + 1 entries, index 0 and those above depth null

    displaytable() = default;
    ~displaytable();
    displaytable(const displaytable &) = delete;
    displaytable &operator=(const displaytable &) = delete;

    // Opens a new innermost scope and returns it.
    SYMtable *nest();
    // Deletes the innermost scope with its entries; returns the new innermost (null if none).
    SYMtable *pop();
    SYMnode *find(const bstring &name, uint32_t hash) const;
    // Deletes every scope and the array (subfree must be set: keeping the tables is refused).
    void release(bool subfree);
    // Refused: the array grows only through nest.
    [[noreturn]] void resize();
};
