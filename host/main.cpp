// `tarvolo`: the smallest host that drives each operation of the engine.
//
// To see how a host works, read context.cpp (loading the engine), opening.cpp (its callbacks) and then the
// commands that commands.h lists.

#include "context.h"
#include "platform/console.h"
#include "platform/file_system.h"

namespace NHost {
namespace {

enum ExitStatus { kDone = 0, kFailed = 1, kWrongUsage = 2 };

ExitStatus Run(Options options)
{
    Context context(std::move(options));
    try {
        context.LoadEngine();
        context.options.command(context);
    } catch (Failure& failure) {
        // The system says that the disk is full also when this process may not make a file any longer.
        if (failure.status == StatusOf(SystemError::DiskFull) && failure.text.empty() &&
            NPlatform::HasFileSizeLimit())
            failure.text =
                context.TextOf(failure.status) + u" A file-size limit ('ulimit -f') may be the cause.";
        context.Report(failure);
    } catch (const std::bad_alloc&) {
        context.Report({context.options.subject, E_OUTOFMEMORY});
    }
    return context.HasFailed() ? kFailed : kDone;
}

} // namespace
} // namespace NHost

int main(int argc, char** argv)
{
    using namespace NHost;

    NPlatform::CatchInterrupts();
    NPlatform::RaiseLimitOfOpenFiles();
    try {
        std::optional<Options> options = ParseCommandLine(argc, argv);
        return options ? Run(std::move(*options)) : kDone;
    } catch (const UsageError& error) {
        Tell({}, error.text + u" (see 'tarvolo --help')");
        return kWrongUsage;
    } catch (const Failure&) {
        return kFailed; // The help could not be written.
    }
}
