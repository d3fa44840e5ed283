#pragma once
#include <cstdint>

#include "baselib/text/bstring.h"
#include "baselib/text/textlocator.h"
#include "expr/trees/treevector.h"

class idrec;
class tree;

// The value that travels with each symbol on the parse stack: the scanner fills it for a
// terminal, the grammar actions for a nonterminal.
struct parsevalue {
    int32_t symbol = 0;
    uint8_t character = 0;  // of a one-character token
    uint8_t dimension = 0;  // coordinates of a point value
    textlocator where;      // of the value's last token
    idrec *entry = nullptr; // a name's entry; lent
    tree *node = nullptr;   // owned until an action hands it on (and clears this)
    bstring string;
    double number = 0;
    int32_t integer = 0;
    double x = 0, y = 0, z = 0;
    treevector list;  // arguments, array elements; owned with their trees
    treevector2 rows; // the rows of a matrix; owned with their trees

    // Takes every field of the other value, leaving the other owning nothing.
    void move_from(parsevalue &other);
    // Empties every field. The storage of a string or list left behind is freed; trees are
    // not, as an action may have linked them elsewhere.
    void reset();
    // Releases what the value owns: its tree (an action that hands a tree on clears the
    // pointer), the string and both lists with their trees; never the entry.
    void release();
};

// The value stack of a reader: values 0..capacity, counted in the thread's byte total.
class parsevector {
public:
    int32_t length = 0;
    int32_t capacity = 0;
    parsevalue *data = nullptr;

    parsevector() = default;
    ~parsevector() { release(); }
    parsevector(const parsevector &) = delete;
    parsevector &operator=(const parsevector &) = delete;

    // New storage for max(length, capacity) + 1 values; the old values move in.
    void resize(int32_t new_length, int32_t new_capacity);
    void release();
    // Releases what every value owns, keeping the storage.
    void clear_values();
    parsevalue &operator[](int32_t i) { return data[i]; }
};
