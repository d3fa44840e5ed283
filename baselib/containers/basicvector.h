#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// The one-dimensional vector family: 1-based, growable arrays of one element type behind a
// header of three words (element pointer, length, capacity word), whose storage is counted
// in the byte total of the thread that allocates or frees it.
//
// Storage is one zeroed array of capacity + 1 elements. The header points at element 1 of
// that array, never before it: element 0 exists in owned storage but lies outside the vector,
// and a reference view over someone else's array of n elements has no element 0 at all. Index
// i is therefore first_[i - 1], one load with a constant displacement.
//
// This header holds the declarations and the accessors that hot loops use; the bodies of the
// operations are in basicvector_impl.h, compiled once per member in the member's own module.

class lvector;

// The operation groups of a member. Every member has the lifecycle, fill, assign, pop and the
// appends; the groups below come on top as the member's traits ask for them.
namespace vector_ops {
constexpr unsigned positional = 1u << 0;   // insert_at, remove_at
constexpr unsigned ordered = 1u << 1;      // search, removal, identifier lists, sorts, ranges
constexpr unsigned swapped = 1u << 2;      // copy_swapped
constexpr unsigned printed = 1u << 3;      // print, print_line, print_line_hex
constexpr unsigned integer_math = 1u << 4; // the wrapping integer arithmetic
constexpr unsigned members = 1u << 5;      // same_members
constexpr unsigned full = positional | ordered | swapped | printed;
} // namespace vector_ops

template <class Traits, unsigned group>
concept vector_has = (Traits::ops & group) != 0;

// What the template does outside its element type: allocation with byte accounting, the
// refusals and the shared checks. Compiled once, in basicvector.cpp.
namespace vector_storage {
constexpr int32_t max_capacity = (1 << 27) - 1; // the 28-bit signed capacity field

// A zeroed array of cells elements of size bytes, added to the calling thread's byte total.
void *take(int32_t cells, size_t size);
// Frees an array of cells elements and subtracts it from the calling thread's byte total.
void give_back(void *base, int32_t cells, size_t size);
// A zeroed array of new_slots elements holding the old array's old_slots elements; the old
// array is given back.
void *regrow(void *base, int32_t old_slots, int32_t new_slots, size_t size);

// The capacity a full vector grows to when it is appended to: capacity * 5 / 4 + 8.
int32_t grown_capacity(int32_t capacity);
// Refuses a negative length or a capacity beyond the 28-bit field, as an index error.
void check_size(int32_t length, int32_t capacity, const char *module, const char *operation);

[[noreturn]] void refuse_reference(const char *module, const char *operation);
// The diagnostic line written before a reference view's resize is refused.
void report_reference(const void *header, int32_t length, int32_t capacity, const void *data,
                      int32_t reference);
[[noreturn]] void refuse_range(const char *module);
// "ENLIST 0": an identifier list holds no zero.
[[noreturn]] void refuse_zero_entry();
[[noreturn]] void refuse_zero_divisor(const char *module, const char *operation);
[[noreturn]] void refuse_index(int32_t index, int32_t length, const char *module,
                               const char *operation);
[[noreturn]] void refuse_length(int32_t a, int32_t b, const char *module, const char *operation);

// Row layout shared by the prints: a row of values per_row at a time.
void print_heading(FILE *file, const char *label);
void print_row_start(FILE *file, int32_t index);
void print_continuation(FILE *file, const char *label);
void print_empty_line(FILE *file, const char *label, bool always);
// Values per row below 1 print the whole vector in one row.
int32_t row_size(int32_t per_row, int32_t length);
// The text of a real number as every print of the system writes it.
void print_real(FILE *file, double value, int32_t digits);
} // namespace vector_storage

// The header and its accessors. Copying a header would share storage that both copies then
// free, so headers are moved, never copied.
template <class T> class vector_header {
public:
    // The family's module constants: growth increment, growth divisor and base index.
    static constexpr int32_t growth_increment = 8;
    static constexpr int32_t growth_divisor = 4;
    static constexpr int32_t base_index = 1;

    vector_header() = default;
    vector_header(const vector_header &) = delete;
    vector_header &operator=(const vector_header &) = delete;
    // A header that is a reference view is abandoned, never freed: its storage has an owner.
    ~vector_header() {
        if (capacity() > 0 && !is_reference())
            vector_storage::give_back(storage(), capacity() + 1, sizeof(T));
    }

    int32_t length() const { return length_; }
    int32_t capacity() const { return capword_ >> 4; }
    // The reference field: 0 for a header that owns its storage, 1 for a reference view.
    int32_t reference() const {
        return static_cast<int32_t>(static_cast<uint32_t>(capword_) << 28) >> 28;
    }
    bool is_reference() const { return (capword_ & 15) != 0; }

    T &operator[](int32_t i) { return first_[i - 1]; }
    const T &operator[](int32_t i) const { return first_[i - 1]; }
    // Elements 1..length as a range.
    T *begin() { return first_; }
    T *end() { return first_ + length_; }
    const T *begin() const { return first_; }
    const T *end() const { return first_ + length_; }

protected:
    T *first_ = nullptr; // element 1; null while the capacity is 0
    int32_t length_ = 0;
    int32_t capword_ = 0; // bits 0-3: reference field; bits 4-31: capacity

    void set_capacity(int32_t capacity) { capword_ = (capacity << 4) | (capword_ & 15); }
    void clear_header() {
        first_ = nullptr;
        length_ = 0;
        capword_ = 0;
    }
    // Element 0 of owned storage.
    T *storage() const { return first_ - 1; }
    void take_header(vector_header &source) {
        first_ = source.first_;
        length_ = source.length_;
        capword_ = source.capword_;
        source.clear_header();
    }
};

// Three words, as every module of the family and its nested arrays lay them out.
static_assert(sizeof(vector_header<double>) == sizeof(double *) + 2 * sizeof(int32_t));

// The template of the family. Traits give the element type, the module's names and its
// operation groups:
//   using value_type; using index_vector (the vector sort_index fills);
//   static constexpr const char *name, *create_name; static constexpr unsigned ops.
template <class Traits> class basic_vector : public vector_header<typename Traits::value_type> {
public:
    using traits_type = Traits;
    using value_type = typename Traits::value_type;
    using index_vector = typename Traits::index_vector;
    using T = value_type;

    basic_vector() = default;
    basic_vector(basic_vector &&source) noexcept { this->take_header(source); }
    basic_vector &operator=(basic_vector &&source) {
        move(source);
        return *this;
    }

    // Lifecycle.
    void create(int32_t length, int32_t capacity);
    void release();
    int32_t resize(int32_t length, int32_t capacity);
    void move(basic_vector &source);

    // Content.
    void fill(T value);
    void assign(const basic_vector &other);
    T pop();
    int32_t append(T value) {
        int32_t n = this->length_ + 1;
        if (this->capacity() < n) grow_for(n);
        this->length_ = n;
        this->first_[n - 1] = value;
        return n;
    }
    int32_t append2(T a, T b);
    int32_t append3(T a, T b, T c);

    void insert_at(int32_t index, T value) requires vector_has<Traits, vector_ops::positional>;
    void remove_at(int32_t index) requires vector_has<Traits, vector_ops::positional>;

    void fill_range(T first, T step, T last) requires vector_has<Traits, vector_ops::ordered>;
    void insert_sorted(T value) requires vector_has<Traits, vector_ops::ordered>;
    void merge_sorted(const basic_vector &other) requires vector_has<Traits, vector_ops::ordered>;
    void copy_swapped(const basic_vector &other) requires vector_has<Traits, vector_ops::swapped>;

    // Search and removal; equality is the element type's own. The search is defined here, as
    // the appends are: the lists it runs over are mostly short, and it runs in hot loops.
    int32_t find(T value) const requires vector_has<Traits, vector_ops::ordered> {
        if constexpr (!vector_has<Traits, vector_ops::ordered>) {
            __builtin_unreachable();
        } else {
            const T *v = this->first_;
            for (int32_t j = 0; j < this->length_; ++j)
                if (v[j] == value) return j + 1;
            return 0;
        }
    }
    int32_t find_either_sign(T value) const requires vector_has<Traits, vector_ops::ordered>;
    void remove(T value) requires vector_has<Traits, vector_ops::ordered>;
    void remove_unordered(T value) requires vector_has<Traits, vector_ops::ordered>;
    void keep_from(int32_t index) requires vector_has<Traits, vector_ops::ordered>;
    void remove_zeros() requires vector_has<Traits, vector_ops::ordered>;

    // Identifier lists: ordered sets of non-zero values.
    int32_t enlist(T value) requires vector_has<Traits, vector_ops::ordered> {
        if constexpr (!vector_has<Traits, vector_ops::ordered>) {
            __builtin_unreachable();
        } else {
            if (value == T(0)) vector_storage::refuse_zero_entry();
            int32_t j = find(value);
            return j ? j : append(value);
        }
    }
    void enlist_all(const basic_vector &other) requires vector_has<Traits, vector_ops::ordered>;
    int32_t intersect(const basic_vector &a,
                      const basic_vector &b) requires vector_has<Traits, vector_ops::ordered>;
    int32_t
    same_members(const basic_vector &other) const requires vector_has<Traits, vector_ops::members>;

    // Ordering.
    void sort() requires vector_has<Traits, vector_ops::ordered>;
    void sort_index(index_vector &index) const requires vector_has<Traits, vector_ops::ordered>;

    // Prints; the third argument is the digit count of a real member and the field width of
    // an integer member.
    void print(FILE *file, const char *label, int32_t digits,
               int32_t per_row) const requires vector_has<Traits, vector_ops::printed>;
    void print_line(FILE *file, const char *label, int32_t digits,
                    int32_t per_row) const requires vector_has<Traits, vector_ops::printed>;
    void print_line_hex(FILE *file, const char *label, int32_t width,
                        int32_t per_row) const requires vector_has<Traits, vector_ops::printed>;

    // Integer arithmetic: results wrap to the element width, division truncates (unsigned
    // in the unsigned members).
    void negate() requires vector_has<Traits, vector_ops::integer_math>;
    void abs() requires vector_has<Traits, vector_ops::integer_math>;
    void abs_of(const basic_vector &x) requires vector_has<Traits, vector_ops::integer_math>;
    void add(const basic_vector &y) requires vector_has<Traits, vector_ops::integer_math>;
    void sub(const basic_vector &y) requires vector_has<Traits, vector_ops::integer_math>;
    void mul(const basic_vector &y) requires vector_has<Traits, vector_ops::integer_math>;
    void div(const basic_vector &y) requires vector_has<Traits, vector_ops::integer_math>;
    void addw(T c, const basic_vector &y) requires vector_has<Traits, vector_ops::integer_math>;
    void subw(T c, const basic_vector &y) requires vector_has<Traits, vector_ops::integer_math>;
    void addc(T c) requires vector_has<Traits, vector_ops::integer_math>;
    void subc(T c) requires vector_has<Traits, vector_ops::integer_math>;
    void mulc(T c) requires vector_has<Traits, vector_ops::integer_math>;
    void divc(T c) requires vector_has<Traits, vector_ops::integer_math>;
    void rsubc(T c) requires vector_has<Traits, vector_ops::integer_math>;
    void sum(const basic_vector &x,
             const basic_vector &y) requires vector_has<Traits, vector_ops::integer_math>;
    void diff(const basic_vector &x,
              const basic_vector &y) requires vector_has<Traits, vector_ops::integer_math>;
    void prod(const basic_vector &x,
              const basic_vector &y) requires vector_has<Traits, vector_ops::integer_math>;
    void quot(const basic_vector &x,
              const basic_vector &y) requires vector_has<Traits, vector_ops::integer_math>;

protected:
    // Sizes the receiver of a three-operand form for x op y.
    void size_for(const basic_vector &x, const basic_vector &y, const char *operation);

private:
    void grow_for(int32_t n);
    void drop_storage();
    template <class Op> void update(const basic_vector &y, const char *operation, Op op);
    template <class Op> void update_each(Op op);
    template <class Op>
    void combine(const basic_vector &x, const basic_vector &y, const char *operation, Op op);
    // Only the integer members divide exactly and refuse a zero divisor; members whose
    // element is a record have no division at all.
    void check_divisors(const basic_vector &y, const char *operation) const requires
        vector_has<Traits, vector_ops::integer_math>;
};
