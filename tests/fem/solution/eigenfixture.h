#pragma once
// Eigenvalue problems made by hand: -div(grad(u)) + shift u = lambda u with u = 0 on the
// boundary of the unit square, on structured meshes of quadratic triangles, with starting
// vectors of a chosen kind and a thread that keeps the run log.
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "baselib/text/datetime.h"
#include "fem/measures/measurefixture.h"
#include "fem/solution/eigensol.h"
#include "fem/solution/solutionrec.h"
#include "fem/solution/solutionviews.h"
#include "problem/runthread.h"

namespace eigtest {

using namespace meastest;

// A solver thread that only keeps what the run log receives.
class log_thread : public run_thread {
public:
    std::string log;
    void now(datetime &) const override {}
    void log_elapsed_time(const char *text, const char *text2) override {
        if (text) log += text;
        if (text2) log += text2;
    }
    PDEPanel *plot_panel() override { return nullptr; }
    SidePanel *side_panel() override { return nullptr; }
    Progress *progress() override { return nullptr; }
    void status_changed(pderec &, int32_t) override {}
    void export_not_written(const char *, int) override {}
    void show_threads(int32_t) override {}
    void clear_status_plots() override {}
    void save_modified(const char *) override {}
    bool scalar_notice() override { return false; }
    bool finish_notice() override { return false; }
};

// The eigenfunction of variable v as the expressions of an eigenvalue problem read it.
inline tree *eigvec(int32_t v, uint8_t along = 0) {
    tree *t = new tree(treeops::eigvec, int16_t(v));
    t->slot(1) = along;
    return t;
}

// How the starting vectors are filled.
enum class start { trig, random, constant };

struct eigen_problem : measure_problem {
    log_thread thread_log;
    recording_views views;

    eigen_problem() : measure_problem(2, basisfun::tri3) {
        pd.thread = &thread_log;
        pd.eigen = 1;
        pd.select.overshoot = 1e-6;
        pd.select.regrid = 0;
        pd.select.gridlimit = 10;
        solution_of(pd).views = &views;
    }
    ~eigen_problem() { pd.thread = nullptr; }

    // The unit square in n x n squares of tri6 cells, u = 0 on its whole boundary, and
    // -div(grad(u)) + shift u = lambda u in it; `modes` wanted (subspace q, or the preset).
    // A given eigenvalue term (the source) takes the place of integral(u).
    void square(int32_t n, int32_t modes, double shift = 0, int32_t q = 0, tree *term = nullptr) {
        unit_square(*this);
        variables(1);
        femtest::grid(mesh(), 1, 1, n, n, [](double, double) { return 1; });
        to_tri6(mesh());
        meshtest::tag_plane(mesh());
        mesh().find_bounds();
        pd.solution_basis = basisfun::tri6;
        const int32_t b = condition(bckind::value, 1, {{1, num(0)}});
        form().bcs[b].bc_form[1] = num(0);
        tag_all(*this, tag({b}));
        tree *galerkin = stiffness(1, 2);
        tree *jac = stiffness_jacobian(mesh().basis, 2);
        if (shift != 0) {
            galerkin = add(galerkin, integral(mul(num(shift), var(1))));
            jac = add(jac, integral(mul(num(shift), beta(mesh().basis, 0))));
        }
        residual(1, 1, galerkin, term ? term : integral(eigvec(1)));
        jacobian(1, 1, 1, jac);
        set_modes(modes, q);
    }

    void set_modes(int32_t modes, int32_t q) {
        pd.select.modes = modes;
        const int32_t wanted = modes + 8 < 2 * modes ? modes + 8 : 2 * modes;
        pd.subspace = q > 0 ? q : wanted;
        pd.eigenvalues.resize(modes, modes);
    }

    // The error limit of the run (ERRLIM and XERRLIM, as a script without them gets).
    void limit(double errlim) {
        pd.data->default_errlim = errlim;
        pd.data->errlim = errlim;
        pd.data->xerrlim = errlim;
    }

    // Subspace vectors 1..q over the current mesh, filled as asked; estimates 1.0.
    void start_vectors(start kind, uint32_t seed = 1) {
        solutionrec &s = solution_of(pd);
        const int32_t q = pd.subspace;
        s.subspace.clear();
        s.subspace.resize(size_t(q) + 1);
        s.subspace_slots.assign(size_t(q) + 1, nullptr);
        s.subspace_values.resize(q, q);
        compmesh &m = mesh();
        uint32_t state = seed;
        for (int32_t i = 1; i <= q; ++i) {
            s.subspace[size_t(i)] = std::make_unique<dvector2>();
            dvector2 &v = *s.subspace[size_t(i)];
            v.Resize(1, 1);
            v[1].resize(m.NODES, m.NODES);
            for (int32_t n = 1; n <= m.NODES; ++n) {
                const dpoint3 &x = m.POS[n];
                switch (kind) {
                case start::trig:
                    v[1][n] = std::sin(x.x * i * M_PI / 2) * std::sin(x.y * i * M_PI / 2);
                    break;
                case start::random:
                    state = state * 1664525u + 1013904223u;
                    v[1][n] = double(state >> 8) / double(1u << 24);
                    break;
                case start::constant:
                    v[1][n] = 1.0;
                    break;
                }
            }
            s.subspace_slots[size_t(i)] = &v;
            s.subspace_values[i] = 1.0;
        }
        pd.data->eigenvectors = s.subspace_slots.data();
        pd.data->eigenvector_count = q;
    }

    int32_t run() { return eigensol::do_eigen(&pd); }
    double lambda(int32_t i) { return solution_of(pd).subspace_values[i]; }
    // How many times the text occurs in the run log.
    int32_t log_count(const std::string &text) const {
        int32_t n = 0;
        for (size_t at = thread_log.log.find(text); at != std::string::npos;
             at = thread_log.log.find(text, at + 1))
            ++n;
        return n;
    }
};

} // namespace eigtest
