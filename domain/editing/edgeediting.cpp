// Cleaning the edge set of a domain: edges split at joints lying on them and where they cross,
// duplicates merged with their boundary conditions, edges removed. An edge's number is its
// slot, so removing one renumbers every later edge in the loops and periodic lists.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "baselib/runtime/progress.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "domain/editing/edgegrid.h"
#include "domain/records/domain.h"
#include "expr/records/bcrec.h"
#include "expr/trees/tree.h"

namespace {

const char *const bc_conflict = "Boundary Condition Conflict!\nMore than one definition of the "
                                "BC\nfor a variable at a point or on a boundary.";

// Crossings closer to an end of either segment than this fraction of it are the ends.
constexpr double crossing_margin = 0.001;

int32_t sign_of(int32_t v) {
    return v < 0 ? -1 : 1;
}

// A node point within the merge distances of a boundary is put on it, at the foot of the
// point on the boundary, and the edge is cut there: the run log says where it went and that the
// point's own conditions hold there, as at any joint of a boundary; without conditions of its
// own the boundary's hold.
void put_point_on_edge(jointrec &point, const dpoint &foot, double length) {
    const dpoint3 from = point.position;
    point.position.x = foot.x;
    point.position.y = foot.y;
    // A point written on a curve is off it by rounding only: it is put on it without a word.
    const double scale = std::fabs(from.x) + std::fabs(from.y) + length;
    if (std::hypot(foot.x - from.x, foot.y - from.y) <= 1e-9 * scale) return;
    note_moved_point(point, from, point.position, false);
}

// A loop entry after edge |removed| left the list: `replacement` for it (0: none) and later
// numbers one closer to 0.
int32_t renumbered(int32_t entry, int32_t removed, int32_t replacement) {
    if (entry == removed) entry = replacement;
    if (entry == -removed) entry = -replacement;
    if (std::abs(entry) > std::abs(removed)) entry -= sign_of(entry);
    return entry;
}

// The loops after edge |removed| leaves the list, in favour of `kept` (signed; 0 deletes
// every occurrence).
void renumber_loops(loopvec &loops, int32_t removed, int32_t kept) {
    for (int32_t l = 1; l <= loops.count; ++l) {
        lvector &list = loops[l].edge_list;
        if (kept == 0) {
            for (int32_t i = list.length(); i >= 1; --i)
                if (std::abs(list[i]) == std::abs(removed)) list.remove_at(i);
        }
        for (int32_t &entry : list)
            entry = renumbered(entry, removed, kept);
    }
}

// The periodic lists after edge `removed` leaves the list in favour of `kept` (0 for none).
// A declared edge and its image share a position; a declaration that goes, or that becomes
// one already listed, takes its image entry with it.
void renumber_periodic(periodic &records, int32_t removed, int32_t kept) {
    for (int32_t p = 1; p <= records.count; ++p) {
        periodrec &r = records[p];
        nvector &declared = r.to_edges, &images = r.from_edges;
        const bool paired = images.length() == declared.length();
        for (int32_t j = declared.length(); j >= 1; --j) {
            if (declared[j] != removed) continue;
            bool listed = kept != 0 && declared.find(uint16_t(kept)) != 0;
            if (kept != 0 && !listed) {
                declared[j] = uint16_t(kept);
                continue;
            }
            declared.remove_at(j);
            if (paired) images.remove_at(j);
        }
        for (nvector *list : {&declared, &images})
            for (uint16_t &e : *list) {
                if (e == removed) e = uint16_t(kept);
                if (e > removed) --e;
            }
    }
}

// Whether the joint is an end of the edge.
bool ends_at(const edgerec &e, int32_t joint) {
    return e.first == joint || e.second == joint;
}

bool same_ends(const edgerec &a, const edgerec &b) {
    return (a.first == b.first && a.second == b.second) ||
           (a.first == b.second && a.second == b.first);
}

// Whether two arcs between the same two joints, a and b, bulge to the same side of the chord
// from a to b: arcs about one centre that do not are the two parts of its ellipse (two half
// circles closing a circle), no copy of one another.
bool same_side(const edgerec &e, const edgerec &d, const dpoint &a, const dpoint &b) {
    auto side = [&](const arc_spec &arc) {
        const dpoint m = arc.point_at(arc.start + 0.5 * arc.sweep);
        return (b.x - a.x) * (m.y - a.y) - (b.y - a.y) * (m.x - a.x) > 0;
    };
    return side(e.arc) == side(d.arc);
}

// The shapes whose curve a joint can be found on and cut at.
bool splittable(const edgerec &e) {
    return e.shape == edgeshape::line || e.is_arc();
}

double larger_radius(const edgerec &e) {
    return std::fmax(e.arc.rx, e.arc.ry);
}

// Whether two arcs lie on one ellipse: one centre (within the distance), the same radii and
// the same tilt, each to a relative 1e-9.
bool one_ellipse(const arc_spec &a, const arc_spec &b, double distance) {
    auto same = [](double x, double y) {
        return std::fabs(x - y) <= 1e-9 * std::fmax(std::fabs(x), std::fabs(y));
    };
    return a.centre().distance(b.centre()) <= distance && same(a.rx, b.rx) && same(a.ry, b.ry) &&
           same(a.tilt_cos, b.tilt_cos) && same(a.tilt_sin, b.tilt_sin);
}

// Whether the crossing of edges a and c (a < c) cuts either; with `made`, the cut is done and
// the new edges are appended to it, without, nothing is changed.
bool cross_pair(domain &d, int32_t a, int32_t c, std::vector<int32_t> *made) {
    edges &edge_list = d.edge_list;
    jointvec &joints = d.joints;
    const boundsrec &bounds = d.bounds;
    const edgerec &ea = edge_list[a], &ec = edge_list[c];
    if (ea.shape == edgeshape::cubic || ec.shape == edgeshape::cubic) return false;
    if (same_ends(ea, ec)) return false;
    // Two circles about one centre never cross: they lie apart or on one curve, where the walk
    // would report crossings all along the overlap and the cuts would go on until the pieces
    // were too short to cut.
    if (ea.shape == edgeshape::arc && ec.shape == edgeshape::arc &&
        ea.arc.centre().distance(ec.arc.centre()) <= bounds.gridlock)
        return false;
    // Nor do two pieces of one ellipse (about one centre, with the same radii and tilt), which
    // the cuts of an elliptic edge leave.
    if (ea.is_arc() && ec.is_arc() && one_ellipse(ea.arc, ec.arc, bounds.gridlock)) return false;
    int32_t found = 0;
    dpointvector &hits = edge_list.scratch;
    if (ea.shape == edgeshape::line) {
        found = edges::cross_edge(ec, hits, joints, joints[ea.first].xy(), joints[ea.second].xy(),
                                  crossing_margin);
    } else if (ec.shape == edgeshape::line) {
        found = edges::cross_edge(ea, hits, joints, joints[ec.first].xy(), joints[ec.second].xy(),
                                  crossing_margin);
    } else if (ea.is_arc() && ec.is_arc() &&
               ea.arc.centre().distance(ec.arc.centre()) <= larger_radius(ea) + larger_radius(ec)) {
        found = edges::arc_crossing(hits, ea, ec, joints, crossing_margin);
    }
    if (found == 0) return false;
    const dpoint at = hits[1];
    // Far from the origin, or on an arc about a far centre, the coordinates cannot tell a
    // crossing beside a joint the two edges share from that joint: cut there, the pieces meet
    // again a little farther on, without end.
    const double scale = std::fmax(
        std::fmax(std::fabs(at.x), std::fabs(at.y)),
        std::fmax(ea.is_arc() ? larger_radius(ea) : 0, ec.is_arc() ? larger_radius(ec) : 0));
    const double blur = 16 * std::numeric_limits<double>::epsilon() * scale;
    for (int32_t s : {ea.first, ea.second})
        if (ends_at(ec, s) && at.distance(joints[s].xy()) <= blur) return false;
    // Where the coordinates are too coarse for the merge distances (far out, or on an arc whose
    // sweep is lost to rounding), a crossing may match a joint at an end of the edge or beyond
    // it: cut there, the pieces would lie over each other and cross again without end. Such an
    // edge is left whole, as in the joint pass.
    auto cuts = [&joints, &bounds](const edgerec &edge, int32_t j, const dpoint &q) {
        if (j != 0 && ends_at(edge, j)) return false;
        const double to_first = q.distance(joints[edge.first].xy());
        const double to_second = q.distance(joints[edge.second].xy());
        if (to_first <= bounds.gridlock || to_second <= bounds.gridlock) return false;
        // No point of a line or an arc lies farther from an end than its length (an ellipse
        // flattened to a sliver reports crossings off its curve, and cut there it leaves a
        // piece as long as itself, to be cut again without end).
        if (edge.shape == edgeshape::line || edge.is_arc())
            return to_first < edge.length && to_second < edge.length;
        return true;
    };
    if (!made) {
        // Only asked whether the pair would be cut: the joint the cut would take, without
        // making it.
        const int32_t j =
            d.feature_induction > 0 ? joints.find_joint2(at.x, at.y, bounds.axisgridlock) : 0;
        const dpoint q = j != 0 ? joints[j].xy() : at;
        return cuts(ec, j, q) || cuts(ea, j, q);
    }
    const int32_t before = joints.count;
    const int32_t j = joints.get_joint2(at.x, at.y, d.bounds);
    if (joints.count > before) joints[j].where = joints[ec.first].where;
    // A crossing that matched an end joint of an edge leaves that edge whole; when it cuts
    // neither, the pair is passed over rather than found again.
    const dpoint q = joints[j].xy();
    const bool cut_c = cuts(ec, j, q), cut_a = cuts(ea, j, q);
    if (cut_c) made->push_back(d.split_edge(c, j));
    if (cut_a) made->push_back(d.split_edge(a, j));
    return cut_a || cut_c;
}

} // namespace

int32_t domain::split_edge(int32_t e, int32_t joint) {
    traced trace("domain::split_edge");
    int32_t n = edge_list.split(e, joints, joint, bounds);
    // Walking back, an insertion never moves an entry still to be visited.
    for (int32_t l = 1; l <= loops.count; ++l) {
        lvector &list = loops[l].edge_list;
        for (int32_t i = list.length(); i >= 1; --i) {
            if (list[i] == e)
                list.insert_at(i, n);
            else if (list[i] == -e)
                list.insert_at(i + 1, -n);
        }
    }
    edgerec &cut = edge_list[e];
    edge_list[n].bctag = cut.bctag;
    if (cut.periodic > 0) {
        periodrec &record = periodic_records[cut.periodic];
        edge_list[n].periodic = cut.periodic;
        record.to_edges.append(uint16_t(n));
        jointrec &j = joints[joint];
        // The joint is the script's doing: two periodic boundaries drawn through one point.
        if (j.periodic != 0 && j.periodic != cut.periodic)
            Thrower::reader_error(record.map, "Intersecting Periodic Boundaries");
        j.periodic = cut.periodic;
    }
    return n;
}

void domain::split_edges(Progress *progress) {
    traced trace("domain::split_edges");
    // The curves as drawn cross one another and meet the joints only so often: no domain needs
    // more cuts than this. Rounding on curves far larger than the merge distances can make a
    // crossing reappear after each cut; the cuts then stop here, and what is left uncut is the
    // front's to report.
    const double n = double(edge_list.count) + double(joints.count);
    const double most_cuts = 4 * n * n + 64;
    double cuts_made = 0;
    // Whether the last round cut edges at crossings only.
    bool crossed_only = false;
    for (;;) {
        edge_grid grid(*this);
        // Joints lying on edges. Only edges whose boxes hold the joint, widened by the
        // merge distances, can lie that near it.
        int32_t splits = 0;
        for (int32_t j = 1; j <= joints.count; ++j) {
            const dpoint3 &p = joints[j].position;
            const dpoint3 &t = bounds.axisgridlock;
            const std::vector<int32_t> near =
                grid.near(edge_box{p.x - t.x, p.y - t.y, p.x + t.x, p.y + t.y}, 0);
            for (int32_t e : near) {
                const edgerec &edge = edge_list[e];
                if (ends_at(edge, j) || !splittable(edge)) continue;
                const jointrec &joint = joints[j];
                dpoint q;
                edges::edge_distance(edge, joints, joint.xy(), q, bounds.fuzz);
                if (!joint.near_point({q.x, q.y, joint.position.z}, bounds.axisgridlock)) continue;
                const double to_first = q.distance(joints[edge.first].xy());
                const double to_second = q.distance(joints[edge.second].xy());
                if (to_first <= bounds.gridlock || to_second <= bounds.gridlock) continue;
                // With coarse merge distances the foot of a line may lie beyond an end: a cut
                // there would lay the two pieces over each other, and the next pass would cut
                // them again without end.
                if (edge.shape == edgeshape::line &&
                    (to_first >= edge.length || to_second >= edge.length))
                    continue;
                if (joints[j].kind == jointkind::fixpoint &&
                    (joints[j].position.x != q.x || joints[j].position.y != q.y))
                    put_point_on_edge(joints[j], q, edge.length);
                grid.add(split_edge(e, j));
                ++splits;
                if (++cuts_made > most_cuts) return;
            }
        }
        // The crossing pass before found no crossing left, and no joint has cut an edge since.
        if (crossed_only && splits == 0) return;
        // Crossings, one at a time, in the order of the pairs of edges: every cut changes
        // the edges, and the first crossing found after it is the first pair, in that order,
        // that crosses. Pairs before the cut's that kept their edges still do not cross; the
        // pieces of the cut edges are checked against the pairs before it, and the search goes
        // on from the cut's pair.
        if (progress) progress->start("Edge Crosses", edge_list.count, false);
        int32_t crossings = 0;
        int32_t a = 1, after = 1;
        while (a <= edge_list.count) {
            if (progress) progress->update(a);
            if (edge_list[a].shape == edgeshape::cubic) {
                ++a;
                after = a;
                continue;
            }
            const std::vector<int32_t> near = grid.near(grid.box_of(a), after);
            bool cut = false;
            for (int32_t c : near) {
                std::vector<int32_t> made;
                if (!cross_pair(*this, a, c, &made)) continue;
                for (int32_t e : made)
                    grid.add(e);
                ++crossings;
                if (++cuts_made > most_cuts) return;
                // The pieces may cross an edge of a pair before this one.
                int32_t first_a = 0, first_c = 0;
                std::vector<int32_t> changed = made;
                changed.push_back(a);
                changed.push_back(c);
                for (int32_t e : changed) {
                    const std::vector<int32_t> others = grid.near(grid.box_of(e), 0);
                    for (int32_t x : others) {
                        const int32_t p = std::min(x, e), q = std::max(x, e);
                        if (p == q || !(p < a || (p == a && q <= c))) continue;
                        if (first_a != 0 && !(p < first_a || (p == first_a && q < first_c)))
                            continue;
                        if (!cross_pair(*this, p, q, nullptr)) continue;
                        first_a = p;
                        first_c = q;
                    }
                }
                if (first_a != 0) {
                    a = first_a;
                    after = first_c - 1;
                } else {
                    after = c;
                }
                cut = true;
                break;
            }
            if (cut) continue;
            ++a;
            after = a;
        }
        // A joint made at a crossing may lie on a third edge through the same point, which
        // meets it only at the ends of the cut pieces, where no crossing counts: the joint pass
        // must look at the new joints too.
        if (splits == 0 && crossings == 0) return;
        crossed_only = splits == 0;
    }
}

void domain::merge_edges(bcvector &bcs, int32_t variable_count) {
    traced trace("domain::merge_edges");
    int32_t i = 1;
    while (i < edge_list.count) {
        const edgerec &e = edge_list[i];
        int32_t match = 0;
        for (int32_t j = i + 1; j <= edge_list.count && match == 0; ++j) {
            const edgerec &d = edge_list[j];
            if (!same_ends(e, d)) continue;
            bool equal = false;
            switch (e.shape) {
            case edgeshape::line:
            case edgeshape::cubic:
                equal = d.shape == e.shape;
                break;
            case edgeshape::arc:
            case edgeshape::erc:
                equal = d.is_arc() && std::fabs(d.arc.cx - e.arc.cx) <= bounds.fuzz &&
                        std::fabs(d.arc.cy - e.arc.cy) <= bounds.fuzz &&
                        same_side(e, d, joints[e.first].xy(), joints[e.second].xy());
                break;
            default:
                break;
            }
            if (equal) match = e.first == d.first ? j : -j;
        }
        if (match == 0) {
            ++i;
            continue;
        }
        // The kept edge may have more duplicates: it is examined again.
        replace_edge(std::abs(match), match > 0 ? i : -i, bcs, variable_count);
    }
}

void domain::replace_edge(int32_t a, int32_t b, bcvector &bcs, int32_t variable_count) {
    traced trace("domain::replace_edge");
    const int32_t removed_number = std::abs(a), kept_number = std::abs(b);
    if (removed_number == kept_number || removed_number > edge_list.count ||
        kept_number > edge_list.count || kept_number == 0)
        Thrower::internal_error("INVALID EDGE ENTRY");
    edgerec &removed = edge_list[removed_number];
    edgerec &kept = edge_list[kept_number];
    kept.bases.enlist_all(removed.bases);
    kept.bloops.enlist_all(removed.bloops);
    if (removed.bctag != 0 && kept.bctag == 0) {
        kept.bctag = removed.bctag;
    } else if (removed.bctag != 0 && kept.bctag != removed.bctag) {
        nvector row;
        row.assign(bcs.tag(kept.bctag));
        for (int32_t v = row.length() + 1; v <= variable_count; ++v)
            row.append(0);
        if (bcs::merge_tag_lists(bcs, row, bcs.tag(removed.bctag)) > 0) {
            if (FILE *debug = current_context()->debug) {
                fprintf(debug, "BC Conflict Edges (%d,%d) bctag %d::%d  Locator=(%p,%d,%d)\n",
                        kept_number, removed_number, kept.bctag, removed.bctag,
                        static_cast<void *>(removed.where.file), removed.where.column,
                        removed.where.line);
                fflush(debug);
            }
            Thrower::parse_error(removed.where, bc_conflict);
        }
        kept.bctag = bcs::find_tag(bcs, row);
    }
    for (uint16_t s : removed.spaces)
        if (s != 0) kept.spaces.enlist(s);
    renumber_loops(loops, a, b);
    kept.periodic = std::max(kept.periodic, removed.periodic);
    renumber_periodic(periodic_records, removed_number, kept_number);
    edge_list.destroy_edge(removed_number);
}

void domain::delete_edge(int32_t e) {
    traced trace("domain::delete_edge");
    const int32_t number = std::abs(e);
    if (number < 1 || number > edge_list.count) Thrower::internal_error("INVALID EDGE ENTRY");
    renumber_loops(loops, number, 0);
    // The periodic lists name edges by number as the loops do.
    renumber_periodic(periodic_records, number, 0);
    edge_list.destroy_edge(number);
}

void domain::delete_edges() {
    traced trace("domain::delete_edges");
    // The edge that moves into a deleted slot is examined in its turn, the last one too.
    int32_t i = 1;
    while (i <= edge_list.count) {
        const edgerec &e = edge_list[i];
        if (joints[e.first].position.distance(joints[e.second].position) < bounds.fuzz)
            delete_edge(i);
        else
            ++i;
    }
}
