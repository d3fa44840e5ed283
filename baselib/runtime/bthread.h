#pragma once
#include <QThread>
#include <cstdint>
#include <cstdio>

struct ThreadContext;

// The base of every thread the system starts. The object takes a slot of the thread table
// when it is made, with a context of its own and a copy of its creator's trace table, so
// that the new thread's tracebacks continue the chain of calls that created it. Started and
// joined through QThread (start, wait); the owner waits for the thread before deleting it.
class BThread : public QThread {
public:
    // The streams are lent: the thread writes to them and never closes them. Refuses with an
    // error, leaving the table as it was, when all slots are taken.
    BThread(FILE *debug_stream, FILE *log_stream);
    ~BThread() override;

    int32_t slot = 0;
    ThreadContext *context = nullptr;

    // The toolkit's join and end test. Once either says the thread has ended, everything
    // the thread did is known to come first (ThreadSanitizer is told, as it cannot see the
    // toolkit's own join).
    bool wait(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    bool wait(unsigned long milliseconds);
    bool isFinished() const;

protected:
    // On the new thread: records the thread in its slot, installs the signal handlers, runs
    // the body.
    void run() override;
    // The thread's body.
    virtual void xrun() = 0;
};
