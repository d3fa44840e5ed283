#pragma once

class Mutex;
class pderec;

// Held by the solver thread while it changes the problem's mesh in place (a regrid, moved
// nodes, the 3D mesh generation). The GUI thread redraws a turned status or plot pane from the
// mesh while it holds the problem's plot mutex, which this takes too. Hold it only while the
// mesh changes, never across a solve or a question to the user: an open rotation keeps the
// mutex, and the solver waits here until it closes, with the wait on the progress line. The
// GUI thread never waits for the mutex, so the solver's drawing and publishing under it cannot
// deadlock with this.
class mesh_change_lock {
public:
    explicit mesh_change_lock(pderec &problem);
    ~mesh_change_lock();
    mesh_change_lock(const mesh_change_lock &) = delete;
    mesh_change_lock &operator=(const mesh_change_lock &) = delete;

private:
    Mutex &mutex_;
};
