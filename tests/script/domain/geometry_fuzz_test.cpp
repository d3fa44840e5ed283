#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "baselib/runtime/threadcontext.h"
#include "script/domain/geometryfixture.h"
#include "script/pdegrammar.h"

namespace {

// Coordinates: mostly plain ones, which make points repeat and lie on lines, now and then one
// that strains the geometry (huge, tiny, infinite, undefined, not constant, staged).
const char *const plain[] = {"0", "1", "2", "0.5", "3", "-1"};
const char *const strange[] = {
    "1e300", "-1e300", "1e-300",       "w", "xs[2]", "1e308*10", "(1e308*10)-(1e308*10)",
    "0/0",   "u",      "3.0000000001",
};

const char *const segments[] = {
    "LINE TO (@,@)",
    "LINE TO (@,@) TO (@,@)",
    "SPLINE TO (@,@) TO (@,@)",
    "SPLINE TO (@,@)",
    "LINE LIST(xs, ys)",
    "SPLINE LIST(xs, ys)",
    "LINE LIST(m)",
    "SPLINE LIST(m)",
    "MESH_SPACING = @",
    "MESH_DENSITY = @",
    "LINE TO CLOSE",
    "LINE TO (@,@) CLOSE",
    "LINE TO (@,@) FINISH",
    "LABEL 'a' LINE TO (@,@) ENDLABEL 'a'",
    "LINE TO (@,@) TO (@,@) TO (@,@) TO (@,@)",
    "ARC(CENTER=@,@) ANGLE=@",
    "ARC(CENTER=@,@) ANGLE=@ RADIANS",
    "ARC(CENTER=@,@ ROTATE=@) TO (@,@)",
    "ARC(CENTER=@,@,@, ROTATE=@ RADIANS) TO (@,@) TO (@,@)",
    "ARC(CENTER=p) TO (@,@)",
    "ARC(RADIUS=@) TO (@,@)",
    "ARC(RADIUS=@) TO CLOSE",
    "ARC TO (@,@) TO (@,@)",
    "ARC TO (@,@) TO (@,@) TO (@,@)",
    "LINE TO (@,@) FILLET @",
    "LINE TO (@,@) BEVEL @ TO (@,@)",
    "LINE TO CLOSE FILLET @",
    "ARC(CENTER=@,@) ANGLE=@ BEVEL @",
    "PERIODIC(x+@) LINE TO (@,@)",
    "ANTIPERIODIC(x, y-@) MAP(u) = -u LINE TO (@,@) TO (@,@)",
    "PERIODIC(@, @, @) MAP(q) = q LINE TO (@,@)",
    "VALUE(u) = @",
    "NATURAL(u) = @",
    "LOAD(q) = @ CONTACT(u) = @",
    "NOBC(u)",
    "VALUE(c) = COMPLEX(@, @)",
    "VALUE(v) = VECTOR(@, @)",
    "VALUE(a[2]) = @",
    "VELOCITY(xm) = @",
    "FREEZE(xm)",
    "DT(xm) = @",
    "POINT VALUE(u) = @",
    "POINT_LOAD(q) = @ POINT CONTACT(u) = @",
    "POINT PERIODIC(x - @)",
};

// Segment statements of layered domains.
const char *const layered_segments[] = {
    "LAYER 1 VALUE(u) = @ LINE TO (@,@)",
    "LAYER 2 MERGE LINE TO (@,@)",
    "SURFACE 2 NATURAL(u) = @ LINE TO (@,@)",
    "LAYER 'a' MESH_SPACING = @",
    "MERGE",
};

// Statements out of their usual place, and those refused everywhere.
const char *const strays[] = {
    "REGION 1",
    "FEATURE",
    "START(@)",
    "LINE TO (@)",
    "NODE POINT (@,@,@)",
    "FIXED POINT (@,@)",
    "USE 'a'",
    "INACTIVE(u)",
    "TO CLOSE",
    "INACTIVE(k)",
    "REPEAT i = 1 TO 3 LINE TO (i,@) ENDREPEAT",
    "LINE LIST(xs, m)",
    "SPLINE LIST(ys)",
    "VALUE(u) = @",
    "VALUE(k) = @",
    "VALUE(c) = @",
    "VALUE(v) = @",
    "VALUE(a) = @",
    "VALUE(u[1]) = @",
    "VELOCITY(u) = @",
    "SIN(u) = @",
    "FREEZE(u)",
    "MAP(u) = @",
    "FILLET @",
    "LAYER @",
    "SURFACE @",
    "LAYER 'b'",
    "SURFACE 'top'",
    "VOID",
    "ALIGN_MESH",
    "k = LAYERED(@, @)",
    "REPEAT j = 1 TO 2",
    "ENDREPEAT",
};

const char *const blocks[] = {
    "REGION 1",
    "REGION 'r'",
    "REGION 2 k = @",
    "FEATURE",
    "EXCLUDE",
    "LIMITED REGION 3",
    "REGION MESH_SPACING = @",
    "REGION INACTIVE(u)",
    "REGION SURFACE 1 VALUE(u) = @",
};

const char *const layered_blocks[] = {
    "REGION LAYER 1 VOID MERGE ALIGN_MESH",
    "LIMITED REGION LAYER 'a' k = @ SURFACE 'top' NATURAL(u) = @",
    "REGION LAYER 2 k = LAYERED(@, @)",
    "REGION SURFACE 2 MESH_SPACING = @ LAYER 1 INACTIVE(u)",
};

const char *const headers[] = {
    "",
    "",
    "",
    "",
    "COORDINATES cartesian1\n",
    "COORDINATES cartesian3\n",
    "COORDINATES ycylinder('R','Z')\n",
    "COORDINATES xcylinder\n",
    "COORDINATES cartesian3\nEXTRUSION z = 0, @, @\n",
    "COORDINATES cartesian3\nEXTRUSION z = @ 'a' @\n",
    "COORDINATES cartesian3\nPERIODIC EXTRUSION SURFACE 'bottom' z = @ LAYER 'a' SURFACE 'top' "
    "z = PLANE((0,0,@), (1,0,@), (@,1,@))\n",
    "COORDINATES cartesian3\nANTIPERIODIC EXTRUSION z = 0, SPHERE((@,@,@), @), "
    "CYLINDER((@,@,@), (@,@,@), @)\n",
    "EXTRUSION z = 0, @\n",
};

template <size_t N> std::string pick(const char *const (&list)[N], std::mt19937 &random) {
    return list[random() % N];
}

// Half the scripts take plain numbers only, so that more of them reach the end of the
// section and the end checks.
bool tame = false;

std::string number(std::mt19937 &random) {
    return tame || random() % 8 ? pick(plain, random) : pick(strange, random);
}

// The statement with each @ replaced by a number.
std::string filled(std::string statement, std::mt19937 &random) {
    for (size_t at = statement.find('@'); at != std::string::npos; at = statement.find('@'))
        statement.replace(at, 1, number(random));
    return statement;
}

std::string script(std::mt19937 &random) {
    std::string text = filled(pick(headers, random), random);
    // The cylinders name their coordinates otherwise.
    const bool cylinder = text.find("cylinder") != std::string::npos;
    const bool extruded = text.find("EXTRUSION") != std::string::npos;
    const bool timed = random() % 4 == 0;
    text += "VARIABLES u, q, c = COMPLEX(cr, ci), v = VECTOR(vx, vy), a = ARRAY[2]";
    text += cylinder ? ", xm\n" : ", xm = MOVE(x)\n";
    text += "DEFINITIONS k";
    if (random() % 3) text += " = 1";
    text += timed ? " w = 2\n" : " w = STAGED(1, 2)\n";
    const int32_t n = 1 + static_cast<int32_t>(random() % 5);
    std::string xs, ys;
    for (int32_t i = 0; i < n; ++i) {
        // An array's elements never name the array itself.
        std::string x = number(random), y = number(random);
        xs += (i ? ", " : "") + (x == "xs[2]" ? "2" : x);
        ys += (i ? ", " : "") + (y == "xs[2]" ? "2" : y);
    }
    text += "  xs = ARRAY(" + xs + ")  ys = ARRAY(" + ys + ")\n";
    text += "  m = MATRIX((" + xs + "), (" + ys + "))\n";
    text += filled("  p = POINT(@, @)\n", random);
    if (timed) text += filled("TIME 0 TO @ CRITICAL @\n", random);
    text += "BOUNDARIES\n";
    for (int32_t b = static_cast<int32_t>(random() % 4); b >= 0; --b) {
        const bool layer_block = extruded && random() % 2;
        text += filled(layer_block ? pick(layered_blocks, random) : pick(blocks, random), random) +
                "\n";
        for (int32_t p = static_cast<int32_t>(random() % 2); p >= 0; --p) {
            text += filled("  START(@,@)", random);
            for (int32_t g = static_cast<int32_t>(random() % 6); g >= 0; --g) {
                const bool layer_segment = extruded && random() % 4 == 0;
                text += " " + filled(layer_segment ? pick(layered_segments, random)
                                                   : pick(segments, random),
                                     random);
                if (!tame && random() % 12 == 0) text += " " + filled(pick(strays, random), random);
            }
            text += "\n";
        }
        if (random() % 4 == 0) text += filled("  NODE POINT (@,@)\n", random);
    }
    // Now and then a character changed or added.
    if (random() % 5 == 0) {
        size_t at = random() % (text.size() + 1);
        if (at < text.size() && random() % 2)
            text[at] = static_cast<char>(random() % 128);
        else
            text.insert(at, 1, "(),.'0 "[random() % 7]);
    }
    // The end: END, END and more, or the text cut off.
    switch (random() % 8) {
    case 0:
        return text;
    case 1:
        return text + "\nEND END .";
    case 2:
        return text + "\nREPEAT j = 1 TO 2 END";
    default:
        return text + "\nEND\n";
    }
}

class geometry_fuzz : public geometrytest::geometry {};

// Random boundary sections with their conditions, arcs, fillets, periodic segments, layers
// and surfaces, read with the reader's own actions to the end: every one ends accepted or
// with a script error placed at a line and column.
TEST_F(geometry_fuzz, EveryInputEndsAcceptedOrPlaced) {
    saved.reset();

    ThreadContext *context = current_context();
    FILE *quiet = std::fopen("/dev/null", "w");
    ASSERT_NE(quiet, nullptr);
    FILE *debug = context->debug, *log = context->log;
    context->debug = quiet;
    context->log = quiet;

    // A fixed count, not a time budget: the same scripts on every machine, so that the few
    // accepted among them (most random outlines are refused) are there under any load.
    std::mt19937 random(5701);
    int32_t runs = 0, accepted = 0;
    for (int32_t i = 0; i < 1500; ++i) {
        tame = i % 2 == 0;
        const std::string text = script(random);
        try {
            if (i % 4 == 3) {
                // A reader without a problem record builds a domain of its own.
                read_anew("g.pde", text, nullptr);
            } else {
                reader.reset();
                problem = std::make_unique<scripttest::script_problem>(folder.path() + "/");
                problem->thread.finish_notices = i % 2; // FINISH told before, or not yet
                read_anew("g.pde", text, &problem->record);
            }
            ++accepted;
        } catch (const rt_exception &e) {
            ASSERT_EQ(e.kind, rt_script) << text << "\n" << (e.message ? e.message : "");
            ASSERT_NE(e.location, nullptr) << text;
            ASSERT_GT(e.location->line, 0) << text << "\n" << (e.message ? e.message : "");
        }
        ++runs;
    }
    reader.reset();
    context->debug = debug;
    context->log = log;
    std::fclose(quiet);
    EXPECT_GT(runs, 100);
    EXPECT_GT(accepted, 0);
    std::printf("%d boundary scripts, %d accepted\n", runs, accepted);
}

} // namespace
