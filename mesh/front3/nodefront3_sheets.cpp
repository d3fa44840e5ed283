// Sheet links: where the two sides of an internal sheet lie a small distance apart, the thin
// prisms between matching faces are filled before the front starts to grow.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "baselib/geometry/point3ops.h"
#include "baselib/runtime/tbtable.h"
#include "expr/evaluation/basisfun.h"
#include "mesh/front3/nodefront3.h"
#include "mesh/model/compmesh.h"
#include "problem/pderec.h"

namespace {

// Finds pairs of faces on opposite sides of an internal sheet, one carrying sheet_id1 and the
// other sheet_id2, and fills the prism between each pair with tetrahedra. sheet_links searches for
// the pairs by geometry and passes each to sheet_link, which reads from the vertex rings which
// diagonals exist and picks a matching set of simple_taco calls. These calls change the front, so
// the search repeats until a pass adds nothing. Planes, rings and tacos must be current before the
// search starts.
const auto &rot = basisfun::tri_rotation;

} // namespace

// Without a problem to pause, the message only goes to the log and the caller carries on.
void nodefront3::sheet_pause(const char *message) {
    if (problem) {
        problem->pause_quit(message, true);
    } else {
        log_text(message);
    }
}

int32_t nodefront3::sheet_links() {
    traced trace("nodefront3::sheet_links");
    node_resize();
    cell_resize();
    // The search measures against faceplanes and sheet_link looks up rings, so both are refreshed
    // for the whole front first, after the resizes have made room.
    for (int32_t c = 1; c <= front->NCELLS; ++c)
        face_data(c);
    for (int32_t n = 1; n <= front->NODES; ++n)
        rebuild_vertex(n);
    build_tacos();
    // Link until a pass links nothing.
    int32_t total = 0;
    for (;;) {
        int32_t made = 0;
        for (int32_t s = 1; s <= front->NCELLS; ++s) {
            if (!front->cell_live(s)) continue;
            int32_t other;
            // The test for zero matters: close_taco sets the CELLREG of the faces it reshapes to
            // 0, and an unset sheet id would otherwise match them.
            if (sheet_id2 != 0 && front->CELLREG[s] == sheet_id2) {
                other = sheet_id1;
            } else if (sheet_id1 != 0 && front->CELLREG[s] == sheet_id1) {
                other = sheet_id2;
            } else {
                continue;
            }
            for (int32_t j = 1; j <= 3; ++j) {
                const int32_t A = front->NODIX(s, rot[j][1]), B = front->NODIX(s, rot[j][2]),
                              E = front->NODIX(s, rot[j][3]);
                const dpoint3 &a = front->POS[A], &b = front->POS[B], &e = front->POS[E];
                // The face u across the side B-E.
                int32_t u = front->common_cell(B, E);
                // common_cell may return s itself, so the last common cell is tried to get the
                // face on the other side of B-E.
                if (u == s) u = front->last_common_cell(B, E);
                if (u <= 0 || u == s || !front->cell_live(u)) continue;
                // Only faces near a right angle to each other are linked.
                if (!(std::fabs(dihedral_angle(faceplanes[s], faceplanes[u], sub3(b, e)) -
                                M_PI / 2) <= 0.1))
                    continue;
                // P: the corner of u off the side.
                int32_t P = 0;
                for (int32_t k = 1; k <= 3; ++k) {
                    const int32_t n = front->NODIX(u, k);
                    if (n != B && n != E) P = n;
                }
                if (P == 0) continue;
                const dpoint3 &p = front->POS[P];
                const double H = faceplanes[s].distance(p);
                // The gap must be small against the local sizes: with scales 2 and 3 the limit is
                // 0.2. A negative H passes here but makes tol negative, so no corner distance
                // below can match.
                if (!(H < 0.1 * std::min(front->SCALE[A], front->SCALE[P]))) continue;
                // Whichever of E and B lies nearer to P, E on a tie, decides the order in which
                // the corners of N are paired with A, B and E.
                const int32_t *triple = e.distance(p) <= b.distance(p) ? order_ebh : order_bhe;
                const double tol = 1.1 * H;
                bool linked_here = false;
                lvector cells;
                cells.assign(front->NODECELLS[P]);
                for (int32_t N : cells) {
                    if (!front->cell_live(N) || front->CELLREG[N] != other) continue;
                    const int32_t q = front->node_index(N, P);
                    if (q == 0) continue;
                    const int32_t na = front->NODIX(N, rot[q][triple[0]]),
                                  nb = front->NODIX(N, rot[q][triple[1]]),
                                  ne = front->NODIX(N, rot[q][triple[2]]);
                    // All three pairs must lie within 1.1 times the gap, so a face that merely
                    // touches P, or is shifted sideways, is rejected.
                    if (!(front->POS[na].distance(a) < tol && front->POS[nb].distance(b) < tol &&
                          front->POS[ne].distance(e) < tol))
                        continue;
                    made += sheet_link(s, j, N, rot[q][triple[0]]);
                    linked_here = true;
                    break;
                }
                // Linking reshapes s, so its remaining sides are left for the next pass.
                if (linked_here) break;
            }
        }
        total += made;
        if (made == 0) return total;
    }
}

// Fills the prism between corner j of face s and corner p of face N, which must face each other.
// Returns the number of successful closings, or 0 if no diagonal exists or the needed split fails.
int32_t nodefront3::sheet_link(int32_t s, int32_t j, int32_t N, int32_t p) {
    traced trace("nodefront3::sheet_link");
    int32_t f = front->NODIX(s, rot[j][1]), g = front->NODIX(s, rot[j][2]),
            h = front->NODIX(s, rot[j][3]);
    // The two faces wind opposite ways, so the second and third corners of N are swapped to put uh
    // over h and ug over g.
    int32_t uf = front->NODIX(N, p), uh = front->NODIX(N, rot[p][2]),
            ug = front->NODIX(N, rot[p][3]);
    // The links between the two sheets' matching corners must be there already.
    if (!rings[ug].find(g)) sheet_pause("MISSING 2-2 LINK");
    if (!rings[uh].find(h)) sheet_pause("MISSING 3-3 LINK");
    // Which diagonals already link the two faces.
    int32_t flags = 0;
    if (rings[h].find(ug))
        flags |= 0x100;
    else if (rings[g].find(uh))
        flags |= 0x200;
    if (rings[f].find(uh))
        flags |= 0x10;
    else if (rings[h].find(uf))
        flags |= 0x20;
    if (rings[g].find(uf))
        flags |= 0x1;
    else if (rings[f].find(ug))
        flags |= 0x2;
    // Turning the corners lets a few cases cover every nonzero pattern: 0x012 becomes 0x120 after
    // one turn, and 0x001 needs two to become 0x100.
    for (int32_t turn = 0; turn <= 3; ++turn) {
        int32_t count = -1, expected = 3;
        switch (flags) {
        // A zero digit leaves that side free. These three tetrahedra use the diagonals of 0x112,
        // so they also suit 0x100 and 0x110.
        case 0x100:
        case 0x110:
        case 0x112:
            count =
                simple_taco(f, g, h, ug) + simple_taco(f, ug, h, uh) + simple_taco(f, ug, uh, uf);
            break;
        case 0x120:
        case 0x121:
            count =
                simple_taco(g, h, f, uf) + simple_taco(uf, g, h, ug) + simple_taco(uf, ug, h, uh);
            break;
        case 0x200:
        case 0x210:
        case 0x212:
            count =
                simple_taco(f, g, h, uh) + simple_taco(f, g, uh, ug) + simple_taco(f, ug, uh, uf);
            break;
        case 0x220:
        case 0x221:
            count =
                simple_taco(g, h, f, uf) + simple_taco(g, h, uf, uh) + simple_taco(g, uh, uf, ug);
            break;
        case 0x111:
            // The three diagonals turn one way about the prism: no three tetrahedra fill it, a
            // node in the middle of a side is needed.
            if (const int32_t n = split_taco(g, h, f, uh); n > 0) {
                count = simple_taco(f, g, h, n) + simple_taco(n, h, f, uh);
                expected = 2;
            }
            break;
        case 0x222:
            // The mirror case: g-uh is the side to split, being the one that crosses h-ug.
            if (const int32_t n = split_taco(h, f, g, ug); n > 0) {
                count = simple_taco(f, g, h, n) + simple_taco(n, f, g, ug);
                expected = 2;
            }
            break;
        default:
            break;
        }
        if (count >= 0) {
            if (count != expected) {
                char message[64];
                snprintf(message, sizeof message, "SHEET_LINK %03x FAILED!", unsigned(flags));
                sheet_pause(message);
            }
            return count;
        }
        if (turn == 3) break;
        // The digits move with the corners: tens to hundreds, ones to tens, hundreds to ones. The
        // renaming below must match this, or the flags would describe the wrong sides.
        flags = (flags >> 8) | ((flags & 0xff) << 4);
        const int32_t f0 = f, uf0 = uf;
        f = g;
        g = h;
        h = f0;
        uf = ug;
        ug = uh;
        uh = uf0;
    }
    return 0;
}
