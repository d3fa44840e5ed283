#include "domain/construction/domainrun.h"

#include <cstdio>

#include "baselib/runtime/threadcontext.h"
#include "domain/records/domain.h"

void quiet_domainrun::pause_quit(const char *message, bool) {
    if (FILE *f = current_context()->debug) {
        fprintf(f, "%s\n", message ? message : "");
        fflush(f);
    }
}

domainrun &domain::host() const {
    // Stateless, so one serves every quiet domain of every thread.
    static quiet_domainrun quiet;
    return run ? *run : quiet;
}
