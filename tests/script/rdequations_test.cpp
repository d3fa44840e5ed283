/*
 * Small scripts go through the reader, and the equation records it leaves are printed as compact
 * text and compared with expected trees, groups and messages. The fixture's parse and error_of run
 * one script, and work() then looks into the fixture's current reader, so an expectation refers to
 * the latest script read. The last two tests call action handlers directly with hand-built values,
 * which also shows who has to free the trees. Two tests compare the byte count of the current
 * context before and after, and for that the reader has to be gone first.
 */
#include <gtest/gtest.h>

#include <optional>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "baselib/file_fixture.h"
#include "baselib/runtime/threadcontext.h"
#include "expr/trees/idrec.h"
#include "expr/trees/tree.h"
#include "script/pdeactions.h"
#include "script/pdegrammar.h"
#include "script/rdequations.h"
#include "script/rdpde.h"
#include "script/readerfixture.h"
#include "script/rdvars.h"

// The equation sections read by the real reader, with the declaring sections' own actions.

#include "script/stand_in_actions.h"

namespace {

// Works down from the root, so one string pins operators, order and operands at once: "sin(u) = 2"
// prints as subop(sinop(U),2). A null child prints as "_" and a constant with %g.
std::string shape(const tree *node) {
    if (!node) return "_";
    if (node->is(treeops::realval)) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", node->value);
        return text;
    }
    // The name wins over the operator only on a leaf. A node with children keeps its operator
    // name, so its structure stays visible.
    if (node->name && node->arity == 0) return node->name->text;
    std::string out = treeop_name(node->op);
    if (node->arity == 0) return out;
    out += "(";
    // Children count from 1, and a fourth child would not be printed.
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        out += (i > 1 ? "," : "") + shape(node->child(i));
    return out + ")";
}

class equation_sections : public scripttest::script_reader {
protected:
    // The eigenvalue problem an eigenvalue test reads for; the others read without a record.
    std::unique_ptr<scripttest::script_problem> eigen;

    // The record goes last, because parse gives the reader its bare address.
    void TearDown() override {
        script_reader::TearDown();
        eigen.reset();
    }
    // Later parses read for a record whose SELECT says MODES = modes.
    void read_modes(int32_t modes) {
        // Call this before parse, which is where the record is handed over. It then stays in force
        // for the later parses of the same test.
        eigen = std::make_unique<scripttest::script_problem>(folder.path() + "/");
        eigen->record.select.modes = modes;
    }

    void parse(const std::string &text) {
        read_anew("q.pde", text + "\nEND\n", eigen ? &eigen->record : nullptr);
    }
    equation_work &work() { return *reader->equation_state; }
    // v is the number of the variable in order of declaration, from 1, and not the position of the
    // equation in the script.
    std::string equation_of(int32_t v) { return shape(work().equations[v].equation); }
    rt_exception error_of(const std::string &text) {
        return raised([&] { parse(text); });
    }
};

TEST_F(equation_sections, OneVariableTakesTheUntaggedEquation) {
    parse("VARIABLES u\nEQUATIONS\n sin(u) = 2");
    // An equation is kept as left side minus right side, and names are stored in capitals.
    EXPECT_EQ(equation_of(1), "subop(sinop(U),2)");
    EXPECT_EQ(work().equation_count, 1);
    ASSERT_EQ(work().groups.size(), 1u);
    EXPECT_EQ(work().groups[0], std::vector<int32_t>{1});
    // A lone variable needs no tag, but its one equation is taken by "u = 2", so "u = 3" has no
    // variable left to go to.
    rt_exception e = error_of("VARIABLES u\nEQUATIONS\n u = 2\n u = 3");
    EXPECT_STREQ(e.message, "Too Many Equations");
}

TEST_F(equation_sections, TaggedEquationsGroupsAndTheEndCheck) {
    // The equation of v is written first but sits at index 2, the number of v. THEN closes the
    // first group, which gives the groups {2} and {1}.
    parse("VARIABLES u, v\nEQUATIONS\n v: v = 1 then u: u = v");
    EXPECT_EQ(equation_of(1), "subop(U,V)");
    EXPECT_EQ(equation_of(2), "subop(V,1)");
    ASSERT_EQ(work().groups.size(), 2u);
    EXPECT_EQ(work().groups[0], std::vector<int32_t>{2});
    EXPECT_EQ(work().groups[1], std::vector<int32_t>{1});
    // A FINALLY equation goes to a list of its own, yet it still counts in equation_count.
    parse("VARIABLES u, v\nEQUATIONS\n u: u = 1 finally v: v = 2");
    EXPECT_EQ(work().finally_group, std::vector<int32_t>{2});
    EXPECT_EQ(work().equation_count, 2);

    struct {
        const char *text;
        const char *message;
        int line;
    } cases[] = {
        {"VARIABLES u, v\nEQUATIONS\n u = 1",
         "Each equation must identify its primary "
         "variable\n with the prefix 'variable_name :'",
         3},
        {"VARIABLES u, v\nEQUATIONS\n u: u = 1\n",
         "Variable V is not associated with any "
         "Equation.",
         1},
        {"VARIABLES u, v\nEQUATIONS\n then u: u = 1", "Empty Equation List", 3},
        {"VARIABLES u, v\nEQUATIONS\n u: u = 1 finally\n finally v: v = 1", "Empty Equation List",
         4},
        {"VARIABLES u, v\nEQUATIONS\n u: u = 1 v: v = 1\n = 2",
         "Second Equal Sign\nDid you start the equation with minus?", 4},
        {"VARIABLES u, v\nEQUATIONS\n u: u = 1\n u: v = 1",
         "This Variable already has an associated Equation", 4},
        {"VARIABLES u, v\nINITIAL EQUATIONS\n u: u = 1", "This construct is not allowed here", 3},
        {"VARIABLES u, v\nINITIAL VALUES\n w = 1", "The name of a VARIABLE is required", 3},
        {"VARIABLES u, v\nINITIAL VALUES\n u =\n STAGED",
         "Unsupported form\nUse DEFINITIONS to create STAGED Initializers", 4},
    };
    // A parse that fails must not disturb the next one, as the cases run one after another in the
    // same fixture. The line is compared when the exception carries a location.
    for (const auto &c : cases) {
        rt_exception e = error_of(c.text);
        EXPECT_STREQ(e.message, c.message) << c.text;
        if (e.location) {
            EXPECT_EQ(e.location->line, c.line) << c.text;
        }
    }
    // The record has to be in place before the parse. THEN is accepted in the scripts above, which
    // are read without a record, and is refused once MODES is 1.
    read_modes(1);
    EXPECT_STREQ(error_of("VARIABLES u, v\nEQUATIONS\n u: u = 1 then v: v = 1").message,
                 "'THEN' equations are illegal\nin eigenvalue problems");
}

TEST_F(equation_sections, VectorAndComplexVariables) {
    // Components are numbered as they are declared: ux 1, uy 2, zr 3, zi 4. A value given to the
    // whole variable is wrapped once per component, so "z = 1" fills slots 3 and 4 with the real
    // and imaginary part of the same constant.
    parse("VARIABLES u = vector(ux, uy), z = complex(zr, zi)\nINITIAL VALUES z = 1 u = 2\n"
          "EQUATIONS\n u: vector(ux, uy) = vector(1, 2)\n z: zr = zi");
    EXPECT_EQ(shape(work().initials[3]), "realpart(1)");
    EXPECT_EQ(shape(work().initials[4]), "imagpart(1)");
    EXPECT_EQ(shape(work().initials[1]), "vxcomp(2)");
    EXPECT_EQ(shape(work().initials[2]), "vycomp(2)");
    // One vector equation becomes two entries, each taking its component of the same whole
    // difference. The component that was not given is filled with 0.
    EXPECT_EQ(equation_of(1), "vxcomp(subop(vector(UX,UY,0),vector(1,2,0)))");
    EXPECT_EQ(equation_of(2), "vycomp(subop(vector(UX,UY,0),vector(1,2,0)))");
    EXPECT_EQ(equation_of(3), "realpart(subop(ZR,ZI))");
    EXPECT_EQ(equation_of(4), "imagpart(subop(ZR,ZI))");
    // Two equations in the script yield four numbers in the group, one for each component.
    EXPECT_EQ(work().groups[0], (std::vector<int32_t>{1, 2, 3, 4}));

    // The tag names the vector u, but "ux = 0" has only a scalar on both sides, so it cannot be
    // split into components.
    rt_exception e =
        error_of("VARIABLES u = vector(ux, uy), z = complex(zr, zi)\nEQUATIONS\n u: ux = 0");
    EXPECT_STREQ(e.message, "Using a scalar equation to define a vector variable");
}

TEST_F(equation_sections, UpwindingCountsAsZeroInEquations) {
    parse("VARIABLES u\nEQUATIONS\n u + upwind(u) = 0");
    EXPECT_EQ(equation_of(1), "subop(addop(U,realzero),0)");
}

TEST_F(equation_sections, GlobalVariablesGoToTheGlobalList) {
    // Ordinary and global equations are numbered separately, each list from 1, while
    // equation_count covers both: 1 + 1 = 2.
    parse("VARIABLES u GLOBAL VARIABLES g\nEQUATIONS\n g: g = 1 u: u = g");
    EXPECT_EQ(work().equations.count, 1);
    ASSERT_EQ(work().global_equations.count, 1);
    EXPECT_EQ(shape(work().global_equations[1].expression), "subop(G,1)");
    EXPECT_EQ(work().equation_count, 2);
}

TEST_F(equation_sections, InitialEquationsAndValues) {
    // Initial equations have their own array and group and leave equation_count at 0.
    parse("VARIABLES u\nINITIAL VALUES u = 1, u = 2\nINITIAL EQUATIONS\n u = 3");
    EXPECT_EQ(shape(work().initials[1]), "2"); // the later value replaces the first
    EXPECT_EQ(shape(work().initial_equations[1].equation), "subop(U,3)");
    EXPECT_EQ(work().initial_group, std::vector<int32_t>{1});
    EXPECT_EQ(work().equation_count, 0);
}

TEST_F(equation_sections, TimeDerivativesAndArrayElements) {
    // The array takes two variable numbers after u, so w[1] is variable 2 and w[2] is variable 3.
    // That is why the value of w[2] is found in initials[3].
    parse("VARIABLES u, w = array[2]\nINITIAL VALUES w[2] = 5\n"
          "EQUATIONS\n u: dt(u) = 1\n w[1]: u = 0\n w[2]: 2*u = 1");
    const declared_state &d = *reader->declared;
    ASSERT_EQ(d.variables.count, 3);
    EXPECT_EQ(d.variables.at(1)->time_derivative, 1);
    EXPECT_EQ(d.variables.at(2)->time_derivative, 0); // cleared after each equation
    EXPECT_EQ(shape(work().initials[3]), "5");
    EXPECT_EQ(work().groups[0], (std::vector<int32_t>{1, 2, 3}));
    EXPECT_STREQ(error_of("VARIABLES u\nEQUATIONS\n u[1]: u = 0").message,
                 "Variable Array name required");
}

TEST_F(equation_sections, SizeofReadsTheDeclaredArray) {
    // sizeof is settled while the definition is read: N holds the constant 3, and the equation
    // refers to N by name.
    parse("VARIABLES u\nDEFINITIONS b = array(1, 2, 3) n = sizeof(b)\n"
          "EQUATIONS\n u = n");
    EXPECT_EQ(equation_of(1), "subop(U,N)");
    const paramtable &params = rdexpr::params_of(*reader);
    const tree *size = nullptr;
    // The parameter is looked up by name because its number is not what is being tested. A record
    // can lack a name, hence the null test ahead of the comparison.
    for (int32_t i = 1; i <= params.count; ++i)
        if (params.record(i)->name && std::string(params.record(i)->name->name.text) == "N")
            size = params.record(i)->definition;
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(shape(size), "3");
    EXPECT_STREQ(error_of("VARIABLES u\nDEFINITIONS n = sizeof(u)").message, "Illegal Argument");
}

TEST_F(equation_sections, FailedSectionsLeaveNothingBehind) {
    // Taken before a reader exists, so that a tree still held after the failures shows up as a
    // difference.
    uint64_t before = current_context()->bytes_in_use;
    for (const char *text :
         {"VARIABLES u = vector(ux, uy)\nEQUATIONS\n u: ux + uy = 0",
          "VARIABLES u = vector(ux, uy)\nEQUATIONS\n ux: ux = 1 = 2",
          "VARIABLES u = vector(ux, uy)\nINITIAL VALUES u = 1 u = 2 ux = STAGED"}) {
        // The scripts stop at different stages: with a complete tree of the wrong class, at a
        // second equal sign, and after one initial value has already replaced another. The
        // exception itself is not needed.
        error_of(text);
        reader.reset();
    }
    EXPECT_EQ(current_context()->bytes_in_use, before);
}

// Constraints and the eigenvalue guess, driven with hand-built values (the integral calls
// and LAMBDA need the fit list and the MODES selector).
TEST(equation_handlers, ConstraintsTakeIntegralsOnly) {
    parse_pde reader(nullptr);
    auto integral = [] { return new tree(treeops::volint, static_cast<int16_t>(1)); };
    parsevalue v[4];
    v[1].node = new tree(treeops::addop, static_cast<int16_t>(0));
    v[1].node->child(1) = integral();
    v[1].node->child(2) = integral();
    v[2].node = new tree(1.0);
    // The two handlers read different slots: the first takes the sides from v[1] and v[2], the
    // second from v[2] and v[3]. On success the trees pass into the constraint list, so the slots
    // are filled again without freeing them.
    pde_handler_of(act_rdexpr_constraint1)(reader, v);
    ASSERT_EQ(equations_of(reader).constraints.count, 1);
    EXPECT_EQ(shape(equations_of(reader).constraints[1].expression),
              "subop(addop(volint,volint),1)");

    v[2].node = new tree(treeops::addop, static_cast<int16_t>(0));
    v[2].node->child(1) = integral();
    v[2].node->child(2) = integral();
    v[2].where.line = 9;
    v[3].node = new tree(1.0);
    rt_exception e = raised([&] { pde_handler_of(act_rdexpr_constraint2)(reader, v); });
    EXPECT_STREQ(e.message, "Only Integrals may be constrained");
    ASSERT_NE(e.location, nullptr);
    EXPECT_EQ(e.location->line, 9);
    // A refused constraint leaves both trees with the caller, who has to free them.
    trees::destroy_tree(v[2].node);
    trees::destroy_tree(v[3].node);

    // A plain constant on the left holds no integral, so the first handler refuses it too.
    v[1].node = new tree(2.0);
    v[2].node = new tree(1.0);
    e = raised([&] { pde_handler_of(act_rdexpr_constraint1)(reader, v); });
    EXPECT_STREQ(e.message, "Only Integrals may be constrained");
    trees::destroy_tree(v[1].node);
    trees::destroy_tree(v[2].node);
}

// The second guess replaces the first one, whose tree has to be freed at that moment, and the last
// tree goes with the reader. A leak or a second release would upset the balance of bytes.
TEST(equation_handlers, EigenvalueGuessIsReplacedAndFreedOnce) {
    uint64_t before = current_context()->bytes_in_use;
    {
        // The inner block ends the life of the reader before the bytes are compared.
        parse_pde reader(nullptr);
        parsevalue v[3];
        for (double guess : {1.0, 2.0}) {
            v[2].node = new tree(guess);
            pde_handler_of(act_rdexpr_initialambda)(reader, v);
        }
        EXPECT_EQ(equations_of(reader).eigen_guess->value, 2.0);
    }
    EXPECT_EQ(current_context()->bytes_in_use, before);
}

} // namespace
