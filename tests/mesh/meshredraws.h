#pragma once
// A thread that reads a problem's mesh as a window's redraw of a turned pane does, for the
// tests of code that changes the mesh under the plot mutex.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>

#include "mesh/model/compmesh.h"
#include "problem/pderec.h"

namespace meshtest {

// Takes the plot mutex only when it is free, never waiting, reads every live cell's nodes,
// lets go and pauses before the next read (a window redraws now and then, not back to back:
// a reader that took the mutex again at once could keep the mesh's writer waiting for as long
// as the scheduler let it). Counts its reads and the node numbers it met outside the mesh.
// The constructor returns once the first read is done; the reading stops with stop() or the
// destructor.
class mesh_redraws {
public:
    explicit mesh_redraws(pderec &problem) : thread_([this, &problem] { run(problem); }) {
        while (reads_.load() == 0)
            std::this_thread::yield();
    }
    ~mesh_redraws() { stop(); }
    mesh_redraws(const mesh_redraws &) = delete;
    mesh_redraws &operator=(const mesh_redraws &) = delete;

    void stop() {
        done_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    int32_t reads() const { return reads_.load(); }
    int32_t faults() const { return faults_.load(); }

private:
    void run(pderec &problem) {
        while (!done_.load()) {
            if (!problem.plot_mutex.tryLock("Pane0")) {
                std::this_thread::yield();
                continue;
            }
            const compmesh &m = *problem.mesh;
            double sum = 0;
            for (int32_t c = 1; c <= m.NCELLS; ++c) {
                if (!m.cell_live(c)) continue;
                for (int32_t k = 1; k <= m.nodes_per_cell; ++k) {
                    const int32_t n = m.NODIX(c, k);
                    if (n < 1 || n > m.NODES) {
                        ++faults_;
                        continue;
                    }
                    sum += m.POS[n].x;
                }
            }
            problem.plot_mutex.unlock();
            if (std::isfinite(sum)) ++reads_;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    std::atomic<bool> done_{false};
    std::atomic<int32_t> reads_{0}, faults_{0};
    std::thread thread_;
};

} // namespace meshtest
