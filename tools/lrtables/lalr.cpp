/*
 * Builds the packed parse tables from a checked grammar. builder::build() runs its steps once and
 * in a fixed order, each reading the vectors that the earlier ones filled: items are numbered,
 * closures prepared, states found, follow sets computed for the nonterminal transitions, and the
 * result is packed. Conflicts do not stop the work; they are added to the caller's list as text,
 * so one run can report several, and the tables are usable only when no error was added.
 */
#include "tools/lrtables/lalr.h"

#include <algorithm>
#include <map>
#include <sstream>

// LALR(1) tables by the LR(0) automaton and the lookahead relations of DeRemer and
// Pennello (direct reads, includes, lookback), then packed for the parser driver:
// - a state that can only reduce, by one production, disappears: every transition into it
//   becomes a shift-reduce entry, so that the action runs before the next token is read;
// - every other state gets at most one default reduction, guarded by its lookahead set;
// - the transition on the start symbol from state 1 becomes the accepting entry. There is
//   no end marker: the parse ends as soon as the start symbol is reduced.
// Productions never have an empty right-hand side, so no symbol is nullable and the reads
// relation is empty.

namespace {

using termset = std::array<uint64_t, 4>; // terminals 0..255

// Terminal 70 lands in word 1, bit 6. The set has no room above 255, a limit that the grammar
// reader enforces.
void add(termset &set, int t) {
    set[t >> 6] |= uint64_t{1} << (t & 63);
}
bool has(const termset &set, int t) {
    return (set[t >> 6] >> (t & 63)) & 1;
}
void merge(termset &into, const termset &from) {
    for (int i = 0; i < 4; ++i)
        into[i] |= from[i];
}
termset common(const termset &a, const termset &b) {
    return {a[0] & b[0], a[1] & b[1], a[2] & b[2], a[3] & b[3]};
}
termset without(const termset &a, const termset &b) {
    return {a[0] & ~b[0], a[1] & ~b[1], a[2] & ~b[2], a[3] & ~b[3]};
}
bool empty(const termset &set) {
    return (set[0] | set[1] | set[2] | set[3]) == 0;
}

struct lr0_state {
    std::vector<int> kernel;                      // item ids, sorted
    std::vector<std::pair<int, int>> transitions; // (symbol, target state), by symbol
    std::vector<int> nonterminal_ids; // per transition: its nonterminal transition, or -1
};

struct reduction {
    int production = 0;
    termset lookahead{};
};

// Serves one build: the steps append to members without clearing them. It keeps references to the
// grammar and the error list, so both must outlive it.
class builder {
public:
    builder(const grammar &g, std::vector<std::string> &errors) : g_(g), errors_(errors) {}
    lr_tables build();

private:
    const grammar &g_;
    std::vector<std::string> &errors_;
    int symbol_count_ = 0; // the grammar's symbols and $accept
    // Item ids run through all the productions, one for each dot position: item_base_[p] + d is
    // production p with d symbols before the dot.
    std::vector<int> item_base_, item_production_, item_dot_;
    std::vector<std::vector<int>> productions_of_;
    std::vector<std::vector<int>> left_closure_;
    std::vector<lr0_state> states_;
    // Each transition on a nonterminal gets an id; these two vectors, follow_, includes_ and
    // depth_ are indexed by it.
    std::vector<int> nt_state_, nt_symbol_;
    std::vector<termset> follow_;
    std::vector<std::vector<int>> includes_;
    std::vector<std::vector<std::pair<int, int>>> lookback_; // by state: (production, nt)
    std::vector<int> depth_;
    std::vector<int> stack_;

    const std::vector<int> &rhs(int p) const { return g_.productions[p].rhs; }
    bool nonterminal(int symbol) const { return symbol > g_.last_terminal; }

    void number_items();
    void close_left();
    void build_states();
    int transition_index(int state, int symbol) const;
    int goto_state(int state, int symbol) const;
    void compute_follow();
    void traverse(int x);
    std::vector<reduction> reductions(int state) const;
    std::string describe(int state, int number) const;
    lr_tables pack();
};

void builder::number_items() {
    symbol_count_ = g_.symbol_count() + 1;
    productions_of_.assign(symbol_count_, {});
    int items = 0;
    for (size_t p = 0; p < g_.productions.size(); ++p) {
        item_base_.push_back(items);
        productions_of_[g_.productions[p].lhs].push_back(static_cast<int>(p));
        // A right-hand side of n symbols takes n + 1 ids. Production 0 has one symbol and owns
        // items 0 and 1; a production 1 with two symbols then owns 2, 3 and 4. Within a
        // production, item + 1 moves the dot past one symbol.
        for (size_t d = 0; d <= rhs(p).size(); ++d) {
            item_production_.push_back(static_cast<int>(p));
            item_dot_.push_back(static_cast<int>(d));
        }
        items += static_cast<int>(rhs(p).size()) + 1;
    }
}

// left_closure_[A]: A and every nonterminal that can begin a string A derives; their
// productions with the dot at the start make up the closure of an item before A.
void builder::close_left() {
    left_closure_.assign(symbol_count_, {});
    std::vector<int> seen(symbol_count_, -1);
    for (int a = g_.last_terminal + 1; a < symbol_count_; ++a) {
        std::vector<int> &closure = left_closure_[a];
        closure.push_back(a);
        seen[a] = a;
        for (size_t i = 0; i < closure.size(); ++i) {
            for (int p : productions_of_[closure[i]]) {
                // Only the first symbol counts, since no symbol derives the empty string; the
                // index relies on right-hand sides not being empty.
                int first = rhs(p)[0];
                if (nonterminal(first) && seen[first] != a) {
                    seen[first] = a;
                    closure.push_back(first);
                }
            }
        }
    }
}

// Works through states_ as a queue: state i is expanded and unseen kernels are appended, until
// none is left. Two states are the same exactly when their sorted kernels are equal.
void builder::build_states() {
    std::map<std::vector<int>, int> index;
    states_.push_back({{item_base_[0]}, {}, {}});
    index[states_[0].kernel] = 0;
    std::vector<int> marked(symbol_count_, -1);
    std::vector<std::vector<int>> advanced(symbol_count_);
    std::vector<int> touched;
    for (size_t i = 0; i < states_.size(); ++i) {
        int stamp = static_cast<int>(i);
        std::vector<int> items = states_[i].kernel;
        for (int item : states_[i].kernel) {
            int p = item_production_[item];
            int d = item_dot_[item];
            if (d == static_cast<int>(rhs(p).size()) || !nonterminal(rhs(p)[d])) continue;
            for (int b : left_closure_[rhs(p)[d]]) {
                if (marked[b] == stamp) continue;
                marked[b] = stamp;
                for (int q : productions_of_[b])
                    items.push_back(item_base_[q]);
            }
        }
        for (int item : items) {
            int p = item_production_[item];
            int d = item_dot_[item];
            if (d == static_cast<int>(rhs(p).size())) continue;
            int x = rhs(p)[d];
            if (advanced[x].empty()) touched.push_back(x);
            advanced[x].push_back(item + 1);
        }
        // Puts the transitions in symbol order, which transition_index() needs for its binary
        // search.
        std::sort(touched.begin(), touched.end());
        std::vector<std::pair<int, int>> transitions;
        for (int x : touched) {
            std::vector<int> &kernel = advanced[x];
            std::sort(kernel.begin(), kernel.end());
            auto [at, added] = index.try_emplace(kernel, static_cast<int>(states_.size()));
            if (added) states_.push_back({kernel, {}, {}});
            transitions.emplace_back(x, at->second);
            // An empty list is how the loop above recognises the first use of a symbol, so it must
            // be emptied before the next state.
            kernel.clear();
        }
        touched.clear();
        // Stored last and through the index, because push_back above may have moved the states.
        states_[i].transitions = std::move(transitions);
    }
}

int builder::transition_index(int state, int symbol) const {
    const auto &t = states_[state].transitions;
    auto at = std::lower_bound(t.begin(), t.end(), std::make_pair(symbol, -1));
    if (at == t.end() || at->first != symbol) return -1;
    return static_cast<int>(at - t.begin());
}

// The transition must exist, as the index is not checked. compute_follow() walks a production from
// a state whose closure contains it, which ensures this.
int builder::goto_state(int state, int symbol) const {
    return states_[state].transitions[transition_index(state, symbol)].second;
}

void builder::compute_follow() {
    // Gives out the ids and the direct reads, the terminals that can be shifted right after the
    // nonterminal. All ids must exist before the next loop links them.
    for (size_t s = 0; s < states_.size(); ++s) {
        lr0_state &state = states_[s];
        state.nonterminal_ids.assign(state.transitions.size(), -1);
        for (size_t j = 0; j < state.transitions.size(); ++j) {
            auto [symbol, target] = state.transitions[j];
            if (!nonterminal(symbol)) continue;
            state.nonterminal_ids[j] = static_cast<int>(nt_state_.size());
            nt_state_.push_back(static_cast<int>(s));
            nt_symbol_.push_back(symbol);
            termset direct{};
            for (auto [next, unused] : states_[target].transitions)
                if (!nonterminal(next)) add(direct, next);
            follow_.push_back(direct);
        }
    }
    includes_.assign(nt_state_.size(), {});
    lookback_.assign(states_.size(), {});
    for (size_t t = 0; t < nt_state_.size(); ++t) {
        // Follows p from the state of transition t. A nonterminal at the very end can be followed
        // by whatever follows the symbol of t, so its transition includes t; in 'a ::= b c' with
        // both nonterminals only c is linked. The state where the walk ends is where p is reduced,
        // and lookback_ notes t there.
        for (int p : productions_of_[nt_symbol_[t]]) {
            int s = nt_state_[t];
            const std::vector<int> &symbols = rhs(p);
            for (size_t i = 0; i < symbols.size(); ++i) {
                if (i + 1 == symbols.size() && nonterminal(symbols[i])) {
                    int j = transition_index(s, symbols[i]);
                    includes_[states_[s].nonterminal_ids[j]].push_back(static_cast<int>(t));
                }
                s = goto_state(s, symbols[i]);
            }
            lookback_[s].emplace_back(p, static_cast<int>(t));
        }
    }
    depth_.assign(nt_state_.size(), 0);
    for (size_t t = 0; t < nt_state_.size(); ++t)
        if (depth_[t] == 0) traverse(static_cast<int>(t));
}

// Unions the follow sets along the includes relation, one strongly connected component at
// a time (DeRemer and Pennello's digraph).
void builder::traverse(int x) {
    // Above any stack depth, so std::min ignores finished components.
    constexpr int done = 1 << 30;
    stack_.push_back(x);
    int d = static_cast<int>(stack_.size());
    depth_[x] = d;
    // An unvisited y is traversed first; one still on the stack can lower depth_[x], which shows
    // that x lies on a cycle with it. The follow set is merged in either case.
    for (int y : includes_[x]) {
        if (depth_[y] == 0) traverse(y);
        depth_[x] = std::min(depth_[x], depth_[y]);
        merge(follow_[x], follow_[y]);
    }
    if (depth_[x] != d) return;
    for (;;) {
        int top = stack_.back();
        stack_.pop_back();
        depth_[top] = done;
        if (top == x) break;
        // Members of a cycle include each other, directly or through others, so all get the set of
        // the root, which is complete by now. If x at depth 1 and y include each other, y stays on
        // the stack with depth 1 and receives the set of x here.
        follow_[top] = follow_[x];
    }
}

std::vector<reduction> builder::reductions(int state) const {
    std::vector<reduction> result;
    for (int item : states_[state].kernel) {
        int p = item_production_[item];
        if (item_dot_[item] != static_cast<int>(rhs(p).size())) continue;
        reduction r;
        r.production = p;
        // Several transitions can lead to the same reduction here; the lookahead is the union of
        // their follow sets. The accepting production has no lookback entry, so its set stays
        // empty.
        for (auto [q, t] : lookback_[state])
            if (q == p) merge(r.lookahead, follow_[t]);
        result.push_back(r);
    }
    return result;
}

std::string builder::describe(int state, int number) const {
    std::ostringstream out;
    out << "  state " << number << ":\n";
    for (int item : states_[state].kernel)
        out << "    " << g_.production_text(item_production_[item], item_dot_[item]) << "\n";
    return out.str();
}

lr_tables builder::pack() {
    const int count = static_cast<int>(states_.size());
    // Minus one marks a kept state, since 0 is a valid production: the state after the start
    // symbol reduces by production 0, which makes the entry leading there the accepting one.
    std::vector<int> reduce_only(count, -1);
    std::vector<int> number(count, 0);
    int kept = 0;
    // Numbers are settled in a pass of their own, because transitions can lead to states further
    // on. Kept states count from 1, and state 0, which has transitions, becomes state 1.
    for (int s = 0; s < count; ++s) {
        std::vector<reduction> r = reductions(s);
        if (states_[s].transitions.empty() && r.size() == 1)
            reduce_only[s] = r[0].production;
        else
            number[s] = ++kept;
    }

    lr_tables tables;
    tables.entry_symbols.push_back(0);
    tables.entry_targets.push_back(0);
    std::map<termset, int> set_numbers;
    std::vector<bool> used(g_.expected.size(), false);
    for (int s = 0; s < count; ++s) {
        if (reduce_only[s] >= 0) continue;
        termset shifts{};
        for (auto [symbol, target] : states_[s].transitions)
            if (!nonterminal(symbol)) add(shifts, symbol);

        std::vector<reduction> candidates = reductions(s);
        for (reduction &r : candidates) {
            termset clash = common(r.lookahead, shifts);
            for (int t = 0; t <= g_.last_terminal; ++t) {
                if (!has(clash, t)) continue;
                bool expected = false;
                for (size_t e = 0; e < g_.expected.size(); ++e) {
                    if (g_.expected[e].terminal == t && g_.expected[e].production == r.production)
                        expected = used[e] = true;
                }
                if (expected) continue;
                std::ostringstream out;
                out << g_.file << ": shift/reduce conflict on " << g_.texts[t]
                    << ": shift it, or reduce by " << g_.production_text(r.production) << " (line "
                    << g_.productions[r.production].line << ")\n"
                    << describe(s, number[s]) << "  to resolve it by shifting, add: %expect "
                    << g_.texts[t] << " " << g_.production_text(r.production);
                errors_.push_back(out.str());
            }
            // With lookahead {x, y} and y shifted, {x} remains. Clashes already reported are taken
            // out too, so they do not come up again as reduce/reduce conflicts.
            r.lookahead = without(r.lookahead, shifts);
        }

        bool clashed = false;
        for (size_t a = 0; a < candidates.size(); ++a) {
            for (size_t b = a + 1; b < candidates.size(); ++b) {
                termset clash = common(candidates[a].lookahead, candidates[b].lookahead);
                for (int t = 0; t <= g_.last_terminal; ++t) {
                    if (!has(clash, t)) continue;
                    clashed = true;
                    std::ostringstream out;
                    out << g_.file << ": reduce/reduce conflict on " << g_.texts[t]
                        << ": reduce by " << g_.production_text(candidates[a].production)
                        << " (line " << g_.productions[candidates[a].production].line << ") or by "
                        << g_.production_text(candidates[b].production) << " (line "
                        << g_.productions[candidates[b].production].line << ")\n"
                        << describe(s, number[s]);
                    errors_.push_back(out.str());
                }
            }
        }

        std::vector<reduction> live;
        for (const reduction &r : candidates)
            if (!empty(r.lookahead)) live.push_back(r);
        // Disjoint lookaheads are no conflict in themselves, but a state record has room for one
        // reduction only.
        if (live.size() > 1 && !clashed) {
            std::ostringstream out;
            out << g_.file << ": state " << number[s]
                << " needs more than one reduction, and a state has one default reduction:\n";
            for (const reduction &r : live) {
                out << "    " << g_.production_text(r.production) << " on";
                for (int t = 0; t <= g_.last_terminal; ++t)
                    if (has(r.lookahead, t)) out << " " << g_.texts[t];
                out << "\n";
            }
            out << describe(s, number[s]);
            errors_.push_back(out.str());
        }

        std::array<uint16_t, 5> record{};
        record[4] = static_cast<uint16_t>(tables.entry_symbols.size());
        // Checked before the entries are added, since a first position beyond 65535 does not fit
        // the 16-bit field.
        if (tables.entry_symbols.size() > 65535) {
            errors_.push_back(g_.file + ": more than 65535 table entries");
            return tables;
        }
        // Entries that reduce come first, then those that go to a state, because a target is a
        // production in one group and a state number in the other; record[1] tells where the first
        // group ends. With transitions on 2, 5 and 7, of which only 5 leads to a reduce-only
        // state, the order is 5, 2, 7 and the counts are 3 and 1.
        for (auto [symbol, target] : states_[s].transitions) {
            if (reduce_only[target] < 0) continue;
            tables.entry_symbols.push_back(static_cast<uint16_t>(symbol));
            tables.entry_targets.push_back(static_cast<uint16_t>(reduce_only[target]));
            ++record[1];
        }
        for (auto [symbol, target] : states_[s].transitions) {
            if (reduce_only[target] >= 0) continue;
            tables.entry_symbols.push_back(static_cast<uint16_t>(symbol));
            tables.entry_targets.push_back(static_cast<uint16_t>(number[target]));
        }
        record[0] = static_cast<uint16_t>(states_[s].transitions.size());
        tables.reduce_entry_count += record[1];
        if (live.size() == 1) {
            // Equal sets are stored once. Numbers start at 1, so set k stands at index k - 1, and
            // 0 in the record means no default reduction.
            auto [at, added] = set_numbers.try_emplace(live[0].lookahead,
                                                       static_cast<int>(set_numbers.size()) + 1);
            if (added) {
                std::array<uint32_t, 8> words{};
                // The output counts bits from the top of 32-bit words, unlike termset: terminal 33
                // sets 0x40000000 in word 1.
                for (int t = 0; t <= g_.last_terminal; ++t)
                    if (has(live[0].lookahead, t)) words[t / 32] |= 0x80000000u >> (t % 32);
                tables.lookahead_sets.push_back(words);
            }
            record[2] = static_cast<uint16_t>(at->second);
            record[3] = static_cast<uint16_t>(live[0].production);
        }
        tables.states.push_back(record);
    }
    // Position 0 holds no entry, hence 65536 here. The check inside the loop runs before a state
    // adds its entries, so it cannot cover the last state.
    if (tables.entry_symbols.size() > 65536)
        errors_.push_back(g_.file + ": more than 65535 table entries");
    if (kept > 65535) errors_.push_back(g_.file + ": more than 65535 states");

    for (size_t e = 0; e < g_.expected.size(); ++e) {
        if (used[e]) continue;
        const expected_conflict &x = g_.expected[e];
        errors_.push_back(g_.file + ":" + std::to_string(x.line) + ": the expected conflict on " +
                          g_.texts[x.terminal] + " with " + g_.production_text(x.production) +
                          " does not occur");
    }
    // The result is the highest action code, not how many codes are in use.
    for (size_t p = 1; p < g_.productions.size(); ++p)
        tables.action_count = std::max(tables.action_count, g_.productions[p].action);
    return tables;
}

lr_tables builder::build() {
    number_items();
    close_left();
    build_states();
    compute_follow();
    return pack();
}

} // namespace

lr_tables build_tables(const grammar &g, std::vector<std::string> &errors) {
    return builder(g, errors).build();
}
