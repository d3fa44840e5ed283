#pragma once
#include <cstdint>

#include "baselib/text/symtab.h"

// The kinds of a name. The numbers are stored and compared; the names are what messages
// print (idkind_name).
namespace idkind {
enum : int32_t {
    Null = 0, // a name seen by the scanner and not declared (yet)
    Literal = 1,
    Coordinate = 2,
    Variable = 3,
    Parameter = 4,
    StagedParameter = 5,
    FunctionParameter = 6,
    FunctionArgument = 7,
    String = 8,
    Function = 9,
    DifferentialOp = 10,
    DifferentialFunc = 11,
    ArrayName = 12,
    RepeatVariable = 13,
    SumVariable = 14,
    PointParameter = 15,
    ComplexParameter = 16,
    StringParameter = 17,
    MatrixName = 18,
    VariableArray = 19,
    ComplexVariable = 20,
    VectorVariable = 21,
};
constexpr int32_t count = 22;
} // namespace idkind

// The text of a kind; "Illegal" for a number outside the 22 kinds.
const char *idkind_name(int32_t kind);

// One entry of a name table: a script name with what it stands for. The name is upper case
// and the hash is the name's bstring::hash, so that lookups can compare hashes first.
class idrec : public SYMnode {
public:
    // What the name stands for: a tree for literals and parameters, the record of a string,
    // point, array or matrix, or null. Lent: never freed with the entry.
    void *definition = nullptr;
    // Built-ins: the operator code; coordinates: the axis (1 x, 2 y, 3 z, 4 time); user
    // names: the number the declaring section gives (variable, parameter and the like).
    uint16_t code = 0;
    // A second number of some declarations: the length of a variable array, the number of
    // coordinates of a named point.
    uint16_t count = 0;
    int32_t kind = idkind::Null;
    // Extremum-location functions: the coordinate returned; derivative operators: the first
    // axis; user functions: the number of formal arguments.
    uint8_t attribute1 = 0;
    // Derivative operators: the second axis, 0 for a first derivative.
    uint8_t attribute2 = 0;
    // Bit k-1 set when the function takes k arguments (k = 1..4).
    uint8_t arg_mask = 0;
    // Several written arguments are packed into one vector argument.
    uint8_t vector_flag = 0;
    // The variable numbers of a vector variable's components, entries 1..3.
    uint8_t components[4] = {};
    // Set while a script reader keeps the entry on its list of entries made for unknown
    // names: the destructor clears the reader's slot, so that the reader, which frees the
    // entries that no table took, never frees one twice.
    idrec ***watch_list = nullptr;
    int32_t watch_slot = 0;

    idrec() = default;
    idrec(const bstring &name, int hash) : SYMnode(name, hash) {}
    explicit idrec(const bstring &name) : SYMnode(name) {}
    ~idrec() override;

    // Kind, code (its low 16 bits), both attribute bytes and the definition in one step.
    void define(int32_t new_kind, int32_t new_code, int32_t attr1, int32_t attr2,
                void *new_definition);
};
