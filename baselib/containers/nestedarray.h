#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "baselib/containers/basicvector.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/servicepool.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"

// The nested arrays: 1-based arrays whose elements are containers of the level below
// (`dvector2` holds `dvector`s, `dvector3` holds `dvector2`s, ...), each element with a
// length of its own. The header is {count, capacity, items}: elements 1..count are in use
// and items holds capacity + 1 element headers, slot 0 an empty spare. The array owns its
// element headers and, through them, their storage; growing it moves headers, never data,
// and it never shrinks, so elements beyond a smaller count keep their storage and values.
//
// Self is the member class (CRTP), which names the module for traces and messages:
//     static constexpr const char *name = "dvector2", *create_name = "dvector2::Create",
//         *release_name = "dvector2::Release";
// Header chooses how users see the header: through count() and capacity() (the default,
// nested_detail::sealed_header), or as the public fields count, capacity and items
// (nested_detail::open_header) for the arrays whose users read and set those directly.

namespace nested_detail {

// The level of a container: 1 for a vector, one more per level of nesting.
template <class E> struct level_of { static constexpr int value = 1; };
template <class E>
requires requires {
    E::level;
}
struct level_of<E> {
    static constexpr int value = E::level;
};

template <class E> constexpr bool is_nested = level_of<E>::value > 1;

// Vectors that can be reference views over storage they do not own.
template <class E>
concept has_views = requires(const E &e) {
    e.is_reference();
};

// The elements' value type; containers without one (bit sets) get a stand-in that no
// value-taking operation accepts.
struct no_value {};
template <class E> struct value_of { using type = no_value; };
template <class E>
requires requires {
    typename E::value_type;
}
struct value_of<E> {
    using type = typename E::value_type;
};

// The header fields: elements 1..count in use, items holding slots 0..capacity, null while
// the capacity is 0.
template <class Element> struct header_fields {
    int32_t count = 0;
    int32_t capacity = 0;
    Element *items = nullptr;
};

template <class Element> class sealed_header : protected header_fields<Element> {
public:
    int32_t count() const { return header_fields<Element>::count; }
    int32_t capacity() const { return header_fields<Element>::capacity; }
};

template <class Element> struct open_header : header_fields<Element> {};

// The element operations a nested array applies: the vector's verb at level 2 and the
// nested array's verb above it, with whatever arguments follow. Each is usable exactly when
// the element offers it, so an array has the arithmetic its elements have.
#define TERVANE_NESTED_VERB(verb, Verb)                                                            \
    template <class E, class... A>                                                                 \
    auto verb(E &e, A &&...a)->decltype(e.verb(std::forward<A>(a)...)) {                           \
        return e.verb(std::forward<A>(a)...);                                                      \
    }                                                                                              \
    template <class E, class... A>                                                                 \
    auto verb(E &e, A &&...a)->decltype(e.Verb(std::forward<A>(a)...)) {                           \
        return e.Verb(std::forward<A>(a)...);                                                      \
    }
TERVANE_NESTED_VERB(negate, Negate)
TERVANE_NESTED_VERB(add, Add)
TERVANE_NESTED_VERB(sub, Sub)
TERVANE_NESTED_VERB(mul, Mul)
TERVANE_NESTED_VERB(div, Div)
TERVANE_NESTED_VERB(addc, AddC)
TERVANE_NESTED_VERB(subc, SubC)
TERVANE_NESTED_VERB(mulc, MulC)
TERVANE_NESTED_VERB(divc, DivC)
TERVANE_NESTED_VERB(sum, Sum)
TERVANE_NESTED_VERB(diff, Diff)
TERVANE_NESTED_VERB(prod, Prod)
TERVANE_NESTED_VERB(quot, Quot)
TERVANE_NESTED_VERB(zaxpy, Zaxpy)
TERVANE_NESTED_VERB(copy, Copy)
TERVANE_NESTED_VERB(print, Print)
TERVANE_NESTED_VERB(print_line, PrintLine)
TERVANE_NESTED_VERB(print_line_hex, PrintLineHex)
#undef TERVANE_NESTED_VERB

// How the lengths of two vectors must relate before an element operation may run, and the
// lengths it reports otherwise.
enum class shape_rule {
    at_least, // the second operand is at least as long as the first (x op= y, z = x op y)
    equal,    // the two are equally long (z = a x + y)
    any,      // no condition (the receiver takes the other's shape)
};

inline bool lengths_agree(shape_rule rule, int32_t first, int32_t second) {
    switch (rule) {
    case shape_rule::at_least:
        return second >= first;
    case shape_rule::equal:
        return second == first;
    case shape_rule::any:
        return true;
    }
    return true;
}

// "module::operation" for a length error.
[[noreturn]] void refuse_shape(int32_t a, int32_t b, const char *module, const char *operation);

} // namespace nested_detail

template <class Self, class Element, class Header = nested_detail::sealed_header<Element>>
class nested_array : public Header {
public:
    using element_type = Element;
    using value_type = typename nested_detail::value_of<Element>::type;
    static constexpr int level = nested_detail::level_of<Element>::value + 1;
    // Only arrays of vectors pass a worker pool on to their elements.
    static constexpr bool pooled = level == 2;

    nested_array() = default;
    nested_array(const nested_array &) = delete;
    nested_array &operator=(const nested_array &) = delete;
    nested_array(nested_array &&source) noexcept { take_header(source); }
    nested_array &operator=(nested_array &&source) noexcept {
        if (&source != this) {
            free_all();
            take_header(source);
        }
        return *this;
    }
    // The destructor frees everything silently; a reference view held in an element is
    // abandoned to its owner. Release is the operation that refuses views.
    ~nested_array() { free_all(); }

    // Element i, slot i; no test of the index.
    Element &operator[](int32_t i) { return head().items[i]; }
    const Element &operator[](int32_t i) const { return head().items[i]; }
    Element *begin() { return head().items ? head().items + 1 : nullptr; }
    Element *end() { return head().items ? head().items + 1 + head().count : nullptr; }
    const Element *begin() const { return head().items ? head().items + 1 : nullptr; }
    const Element *end() const { return head().items ? head().items + 1 + head().count : nullptr; }

    // Gives the array count elements in use and room for max(count, capacity). An array
    // that already holds elements gives them back first.
    void Create(int32_t count, int32_t capacity) {
        traced trace(Self::create_name);
        capacity = std::max(capacity, count);
        vector_storage::check_size(count, capacity, Self::name, "Create");
        free_all();
        if (capacity > 0) head().items = take_slots(capacity);
        head().capacity = capacity;
        head().count = count;
    }

    // Frees the elements' storage and the element array; with release_elements set, the
    // elements are first released one by one in ascending order. An element that is a
    // reference view cannot be released: the refusal comes before anything is freed.
    void Release(bool release_elements) {
        traced trace(Self::release_name);
        refuse_views();
        if (head().capacity > 0 && release_elements)
            for (int32_t i = 1; i <= head().capacity; ++i)
                release_element(head().items[i]);
        free_all();
    }

    // count elements in use and room for at least max(count, capacity). Growth moves the
    // element headers (views included) into the new array; nothing shrinks.
    void Resize(int32_t count, int32_t capacity) {
        capacity = std::max(capacity, count);
        vector_storage::check_size(count, capacity, Self::name, "Resize");
        if (head().capacity == 0) {
            Create(count, capacity);
            return;
        }
        if (head().capacity < capacity) {
            Element *grown = take_slots(capacity);
            for (int32_t i = 0; i <= head().capacity; ++i)
                grown[i] = std::move(head().items[i]);
            give_back_slots(head().items, head().capacity);
            head().items = grown;
            head().capacity = capacity;
        }
        head().count = count;
    }

    // count elements, each made length long: vectors keep their values, nested elements
    // their elements.
    void ResizeAll(int32_t count, int32_t length) {
        Resize(count, -1);
        for (int32_t i = 1; i <= head().count; ++i) {
            Element &e = head().items[i];
            if constexpr (nested_detail::is_nested<Element>)
                e.Resize(length, -1);
            else if (e.length() != length)
                e.resize(length, -1);
        }
    }

    // Copies other's elements 1..count into this array; elements beyond that count keep
    // their storage and values.
    Self &Assign(const Self &other) {
        if (&other == this) return self();
        if (head().capacity < other.head().count) Resize(other.head().count, other.head().capacity);
        for (int32_t i = 1; i <= other.head().count; ++i) {
            if constexpr (nested_detail::is_nested<Element>)
                head().items[i].Assign(other.head().items[i]);
            else
                head().items[i].assign(other.head().items[i]);
        }
        head().count = other.head().count;
        return self();
    }

    // This array takes other's shape, every element its length and capacity, with all values
    // zero.
    void CreateLike(const Self &other) {
        if (&other == this) return;
        Create(other.head().count, other.head().capacity);
        for (int32_t i = 1; i <= head().capacity; ++i) {
            const Element &model = other.head().items[i];
            if constexpr (nested_detail::is_nested<Element>)
                head().items[i].CreateLike(model);
            else
                head().items[i].create(model.length(), model.capacity());
        }
    }

    // Empties every element slot up to the capacity, keeping its storage.
    void Clear() {
        for (int32_t i = 1; i <= head().capacity; ++i) {
            Element &e = head().items[i];
            if constexpr (nested_detail::is_nested<Element>) {
                e.head().count = 0;
            } else if (is_view(e)) {
                // A view may not be resized, even to nothing; it can only be emptied.
                while (e.length() > 0)
                    e.pop();
            } else if (e.length() != 0) {
                e.resize(0, -1);
            }
        }
    }

    void Fill(const value_type &value) {
        for (Element &e : *this) {
            if constexpr (nested_detail::is_nested<Element>)
                e.Fill(value);
            else
                e.fill(value);
        }
    }

    // ---- element-wise arithmetic ----------------------------------------------------------
    // Every operation checks the whole shape of its operands (counts, and the lengths of
    // the vectors at the bottom) before it changes any element, so a mismatch leaves the
    // receiver as it was and nothing is read past the end of an operand.

    // The forms with a pool run each element's pooled operation with that pool, one element
    // after the other; they exist on arrays of vectors only.

    Self &Negate() requires requires(Element &e) { nested_detail::negate(e); }
    {
        return each([](Element &e) { nested_detail::negate(e); });
    }
    Self &Negate(ServicePool *pool) requires pooled && requires(Element &e) {
        nested_detail::negate(e, pool);
    }
    {
        return each([pool](Element &e) { nested_detail::negate(e, pool); });
    }

#define TERVANE_NESTED_UPDATE(Verb, verb)                                                          \
    Self &Verb(const Self &y) requires requires(Element & e) {                                     \
        nested_detail::verb(e, e);                                                                 \
    }                                                                                              \
    {                                                                                              \
        return update(y, #Verb, #verb,                                                             \
                      [](Element &e, const Element &f) { nested_detail::verb(e, f); });            \
    }                                                                                              \
    Self &Verb(const Self &y, ServicePool *pool) requires pooled && requires(Element & e) {        \
        nested_detail::verb(e, e, pool);                                                           \
    }                                                                                              \
    {                                                                                              \
        return update(y, #Verb, #verb,                                                             \
                      [pool](Element &e, const Element &f) { nested_detail::verb(e, f, pool); });  \
    }
    TERVANE_NESTED_UPDATE(Add, add)
    TERVANE_NESTED_UPDATE(Sub, sub)
    TERVANE_NESTED_UPDATE(Mul, mul)
    TERVANE_NESTED_UPDATE(Div, div)
#undef TERVANE_NESTED_UPDATE

#define TERVANE_NESTED_CONSTANT(Verb, verb)                                                        \
    Self &Verb(value_type c) requires requires(Element & e) {                                      \
        nested_detail::verb(e, c);                                                                 \
    }                                                                                              \
    {                                                                                              \
        return each([c](Element &e) { nested_detail::verb(e, c); });                               \
    }                                                                                              \
    Self &Verb(value_type c, ServicePool *pool) requires pooled && requires(Element & e) {         \
        nested_detail::verb(e, c, pool);                                                           \
    }                                                                                              \
    {                                                                                              \
        return each([c, pool](Element &e) { nested_detail::verb(e, c, pool); });                   \
    }
    TERVANE_NESTED_CONSTANT(AddC, addc)
    TERVANE_NESTED_CONSTANT(SubC, subc)
    TERVANE_NESTED_CONSTANT(MulC, mulc)
    TERVANE_NESTED_CONSTANT(DivC, divc)
#undef TERVANE_NESTED_CONSTANT

    // z = x op y: this array takes x's count, growing to the smaller capacity of x and y
    // when it is too small.
#define TERVANE_NESTED_COMBINE(Verb, verb)                                                         \
    Self &Verb(const Self &x, const Self &y) requires requires(Element & e) {                      \
        nested_detail::verb(e, e, e);                                                              \
    }                                                                                              \
    {                                                                                              \
        return combine(x, y, #Verb, #verb, [](Element &z, const Element &a, const Element &b) {    \
            nested_detail::verb(z, a, b);                                                          \
        });                                                                                        \
    }                                                                                              \
    Self &Verb(const Self &x, const Self &y, ServicePool *pool) requires pooled &&                 \
        requires(Element & e) {                                                                    \
        nested_detail::verb(e, e, e, pool);                                                        \
    }                                                                                              \
    {                                                                                              \
        return combine(x, y, #Verb, #verb,                                                         \
                       [pool](Element &z, const Element &a, const Element &b) {                    \
                           nested_detail::verb(z, a, b, pool);                                     \
                       });                                                                         \
    }
    TERVANE_NESTED_COMBINE(Sum, sum)
    TERVANE_NESTED_COMBINE(Diff, diff)
    TERVANE_NESTED_COMBINE(Prod, prod)
    TERVANE_NESTED_COMBINE(Quot, quot)
#undef TERVANE_NESTED_COMBINE

    // Element i = a x[i] + y[i]; x and y have the same shape and this array takes it.
    void Zaxpy(value_type a, const Self &x, const Self &y) requires requires(Element &e) {
        nested_detail::zaxpy(e, a, e, e);
    }
    {
        check_pairs(x, y, "Zaxpy", "zaxpy", nested_detail::shape_rule::equal);
        Resize(x.head().count, std::min(x.head().capacity, y.head().capacity));
        for (int32_t i = 1; i <= head().count; ++i)
            nested_detail::zaxpy(head().items[i], a, x.head().items[i], y.head().items[i]);
    }

    // Element i becomes a copy of y's element i over this array's count, which does not
    // change.
    void Copy(const Self &y, ServicePool *pool) requires pooled && requires(Element &e) {
        nested_detail::copy(e, e, pool);
    }
    {
        check_pairs(self(), y, "Copy", "copy", nested_detail::shape_rule::any);
        for (int32_t i = 1; i <= head().count; ++i)
            nested_detail::copy(head().items[i], y.head().items[i], pool);
    }

    // ---- prints ---------------------------------------------------------------------------
    // "name(count)" on a line, then element i under the label "name[i]" by the element's own
    // printer, with the two layout numbers passed on unchanged.

    void Print(FILE *stream, const char *name, int32_t a, int32_t b) const {
        print_counted(stream, name, [&](const Element &e, const char *label) {
            nested_detail::print(e, stream, label, a, b);
        });
    }
    void PrintLine(FILE *stream, const char *name, int32_t a, int32_t b) const {
        print_counted(stream, name, [&](const Element &e, const char *label) {
            nested_detail::print_line(e, stream, label, a, b);
        });
    }
    void PrintLineHex(FILE *stream, const char *name, int32_t a, int32_t b) const {
        print_counted(stream, name, [&](const Element &e, const char *label) {
            nested_detail::print_line_hex(e, stream, label, a, b);
        });
    }

protected:
    template <class, class, class> friend class nested_array;
    using fields = nested_detail::header_fields<Element>;

    fields &head() {
        return *this;
    }
    const fields &head() const {
        return *this;
    }

    Self &self() {
        return static_cast<Self &>(*this);
    }

    // Calls print(element, label) for elements 1..count, label "name[i]".
    template <class Print> void for_each_labelled(const char *name, Print print) const {
        std::string label;
        for (int32_t i = 1; i <= head().count; ++i) {
            label = name ? name : "";
            label += '[';
            label += std::to_string(i);
            label += ']';
            print(head().items[i], label.c_str());
        }
    }

    // The line "name(count)", then print(element, label) as for_each_labelled calls it.
    template <class Print> void print_counted(FILE *stream, const char *name, Print print) const {
        fprintf(stream, "%s(%d)\n", name ? name : "", head().count);
        for_each_labelled(name, print);
    }

    // One more element in use, the array growing by the module's increment when full; the
    // new element keeps whatever it held. Returns the new count.
    int32_t add_row() {
        if (head().count >= head().capacity)
            Resize(head().count, head().capacity + vector_header<value_type>::growth_increment);
        return ++head().count;
    }
    // One element less in use; its storage stays. An empty array stays empty.
    int32_t drop_row() {
        if (head().count > 0) --head().count;
        return head().count;
    }

private:
    static Element *take_slots(int32_t capacity) {
        Element *array = new Element[static_cast<size_t>(capacity) + 1];
        current_context()->bytes_in_use += (static_cast<uint64_t>(capacity) + 1) * sizeof(Element);
        return array;
    }
    static void give_back_slots(Element *array, int32_t capacity) {
        delete[] array;
        current_context()->bytes_in_use -= (static_cast<uint64_t>(capacity) + 1) * sizeof(Element);
    }

    void take_header(nested_array &source) {
        head() = source.head();
        source.head() = fields{};
    }

    void free_all() {
        if (head().items) give_back_slots(head().items, head().capacity);
        head() = fields{};
    }

    static bool is_view(const Element &e) {
        if constexpr (nested_detail::has_views<Element>)
            return e.is_reference();
        else
            return false;
    }

    static void release_element(Element &e) {
        if constexpr (nested_detail::is_nested<Element>) {
            if (e.head().capacity > 0) e.Release(true);
        } else if (e.capacity() >= 1) {
            e.release();
        }
    }

    // Raises the element's own refusal for the first reference view held anywhere below.
    void refuse_views() {
        for (int32_t i = 0; i <= head().capacity && head().items; ++i) {
            if constexpr (nested_detail::is_nested<Element>)
                head().items[i].refuse_views();
            else if (is_view(head().items[i]))
                head().items[i].release();
        }
    }

    // Checks that y has at least the elements x visits and, level by level, that each pair
    // of elements satisfies the rule; the first mismatch raises a length error naming the
    // level where it lies ("dvector2::Add", or the vector's "dvector::add").
    static void check_pairs(const Self &x, const Self &y, const char *operation,
                            const char *vector_operation, nested_detail::shape_rule rule) {
        bool counts_agree = rule == nested_detail::shape_rule::equal
                                ? y.head().count == x.head().count
                                : y.head().count >= x.head().count;
        if (!counts_agree)
            nested_detail::refuse_shape(x.head().count, y.head().count, Self::name, operation);
        for (int32_t i = 1; i <= x.head().count; ++i) {
            const Element &a = x.head().items[i];
            const Element &b = y.head().items[i];
            if constexpr (nested_detail::is_nested<Element>) {
                Element::check_pairs(a, b, operation, vector_operation, rule);
            } else if (!nested_detail::lengths_agree(rule, a.length(), b.length())) {
                nested_detail::refuse_shape(a.length(), b.length(), Element::traits_type::name,
                                            vector_operation);
            }
        }
    }

    template <class Op> Self &each(Op op) {
        for (Element &e : *this)
            op(e);
        return self();
    }

    template <class Op>
    Self &update(const Self &y, const char *operation, const char *vector_operation, Op op) {
        check_pairs(self(), y, operation, vector_operation, nested_detail::shape_rule::at_least);
        for (int32_t i = 1; i <= head().count; ++i)
            op(head().items[i], y.head().items[i]);
        return self();
    }

    template <class Op>
    Self &combine(const Self &x, const Self &y, const char *operation, const char *vector_operation,
                  Op op) {
        check_pairs(x, y, operation, vector_operation, nested_detail::shape_rule::at_least);
        int32_t n = x.head().count;
        if (head().capacity < n) Resize(n, std::min(x.head().capacity, y.head().capacity));
        head().count = n;
        for (int32_t i = 1; i <= n; ++i)
            op(head().items[i], x.head().items[i], y.head().items[i]);
        return self();
    }
};
