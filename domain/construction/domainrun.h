#pragma once
#include <cstdint>

#include "domain/views/domainviews.h"

class Progress;
class fdrawing;

// What building a domain asks of the run that owns it: messages that pause the run with the
// Continue/Edit question, polls of the run's interrupt word, the progress display, and the
// pictures of a domain review. Run control implements it over its problem record and hands
// it to the domain when the run is defined.
class domainrun {
public:
    virtual ~domainrun() = default;

    // Shows the message and waits for the answer; a run without a user to answer writes it
    // to the run log, and goes on only when go_on is set.
    virtual void pause_quit(const char *message, bool go_on) = 0;
    // Ends the work by the interrupt or close exception when the user asked for it.
    virtual void poll_interrupt() = 0;
    // The run's progress display; null when it has none.
    virtual Progress *progress() = 0;
    // The picture of a domain review; null when the run draws none.
    virtual fdrawing *domain_picture() = 0;
    virtual domainviews &views() = 0;
};

// The run of a domain built on its own: messages go to the thread's debug file, nothing is
// drawn and nothing interrupts it.
class quiet_domainrun : public domainrun {
public:
    void pause_quit(const char *message, bool go_on) override;
    void poll_interrupt() override {}
    Progress *progress() override { return nullptr; }
    fdrawing *domain_picture() override { return nullptr; }
    domainviews &views() override { return views_; }

private:
    quiet_domainviews views_;
};
