// vireloop-cli: converts animated GIF files to APNG files, and makes PNG and
// APNG files smaller, from the command line.
#include <cstdio>
#include <malloc.h>
#include <new>
#include <sys/resource.h>

#include "cli/batch_run.h"
#include "cli/info_report.h"
#include "cli/options.h"
#include "cli/standard_streams.h"
#include "tools_common/stop_signals.h"

namespace {

using namespace vireloop;
using namespace vireloop::cli;

// The allocator, so that what the process holds is what its conversions
// reserve. Buffers of a mebibyte or more are mapped and unmapped for
// themselves: freed, they go back to the system at once instead of staying
// with the thread that freed them, which glibc's moving threshold would do
// for buffers up to 32 MiB. Under an address-space limit, every further
// malloc arena (one per thread that allocates, up to eight per core)
// reserves 64 MiB of address space, which no estimate can count: all
// threads then share one arena.
void setUpAllocator() {
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    rlimit r{};
    if (getrlimit(RLIMIT_AS, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
        mallopt(M_ARENA_MAX, 1);
}

// Parses the command line and runs what it asks for.
int runTool(int argc, char** argv) {
    Options o;
    if (int rc = parseArguments(argc, argv, o); rc >= 0)
        return finishStandardOutput(rc);
    installStopSignals(StopStyle::StopConversions);
    if (int rc = refuseStandardStreamConflicts(o); rc >= 0)
        return endRun(rc);
    if (o.info)
        return endRun(finishStandardOutput(printInfo(o)));
    if (int rc = refuseInputKinds(o); rc >= 0)
        return endRun(rc);
    if (int rc = refuseCollisions(o); rc >= 0)
        return endRun(rc);
    return endRun(finishStandardOutput(convertAll(o)));
}

} // namespace

int main(int argc, char** argv) {
    holdClosedStandardStreams();
    setUpAllocator();
    // A failed allocation outside a conversion (which reports its own)
    // ends the run with the memory message, never with an abort.
    try {
        return runTool(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("vireloop-cli: not enough memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vireloop-cli: %s\n", e.what());
    }
    return 1;
}
