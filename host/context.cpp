/*
 * Loads the engine and turns its statuses, and the failures of callbacks, into one `Failure` to
 * throw or a message to show. A callback's failure is kept while the engine unwinds, and the next
 * `Check` throws it in place of the engine's own status. `LoadEngine` must succeed before the
 * factory is used, but texts can be looked up without it.
 */
#include "context.h"

#include "password.h"
#include "platform/error.h"
#include "platform/text.h"

#include <iomanip>
#include <sstream>

using namespace NDVModule;

namespace NHost {
namespace {

/// The statuses that the engine leaves to its host to put into words.
StringView OwnTextOf(HRESULT status)
{
    switch (status) {
    case S_OK: return u"The operation succeeded.";
    case ERR_NOT_THIS_FORMAT: return u"The file is not of this format.";
    case ERR_ITEM_FAILED: return u"The item could not be extracted.";
    case ERR_ITEM_CRC: return u"The item fails its checksum: it is damaged, or the password is wrong.";
    case ERR_ITEM_DATA: return u"The item cannot be decoded: it is damaged, or the password is wrong.";
    case ERR_ITEM_PASSWORD: return u"The password is wrong.";
    default: return NPlatform::SystemMessage(status);
    }
}

String InHexadecimal(HRESULT status)
{
    std::ostringstream text;
    text << "0x" << std::hex << std::uppercase << std::setfill('0') << std::setw(8)
         << static_cast<uint32_t>(status);
    return NPlatform::FromUtf8(text.str());
}

} // namespace

Context::Context(Options parsed) : options(std::move(parsed)) {}

void Context::LoadEngine()
{
    // Built from the program's own folder, so the working directory does not matter.
    const String path =
        NPlatform::ExecutableFolder() + u"../lib/libdvmodule" + String(NPlatform::kLibrarySuffix);
    ThrowIfFailed(engine_.Load(path), path);
    const auto getFactory = engine_.Find<decltype(GetFactory)>("GetFactory");
    ThrowIfFailed(getFactory ? getFactory(factory_.Put()) : E_NOTIMPL, path);
}

// Blame goes to a kept cause first, then to Ctrl-C, then to the status itself. Throwing the cause
// also clears it, so that a later check does not meet it again.
void Context::Check(HRESULT status, const Hint& hint)
{
    // The engine passes over the failure of some callbacks, so a cause counts even after a success.
    if (cause_)
        throw *std::exchange(cause_, std::nullopt);
    if (Succeeded(status))
        return;
    ThrowIfFailed(Cancellation(), options.subject);
    const bool ofAnotherFile = fileAtFault_ && status == fileAtFault_->second;
    // The default hint never matches here, since its S_OK has already returned above.
    throw Failure{ofAnotherFile ? fileAtFault_->first : options.subject, status,
                  status == hint.status ? TextOf(status) + u' ' + String(hint.text) : String()};
}

HRESULT Context::Keep(Failure failure)
{
    // Callbacks may fail on several threads. The first failure wins, and later ones answer with
    // its status.
    const std::scoped_lock lock(causeLock_);
    if (!cause_)
        cause_ = std::move(failure);
    return cause_->status;
}

HRESULT Context::GivePassword(BSTR* password) noexcept
{
    return InCallback([&] {
        // The engine gets a copy of its own through `Detach`, while the kept password serves later
        // requests.
        if (!password_)
            password_ = ObtainPassword(options.passwordFile, options.subject);
        *password = Bstr(password_.View()).Detach();
        return S_OK;
    });
}

void Context::Report(const Failure& failure)
{
    failed_ = true;
    String text = failure.text.empty() ? TextOf(failure.status) : failure.text;
    if (text.empty())
        text = TextOf(E_FAIL);
    Tell(failure.subject, text + u" (" + InHexadecimal(failure.status) + u")");
}

String Context::TextOf(HRESULT status, uint32_t* isWarning) const
{
    ComPtr<IDVModuleErrorLookup> lookup;
    Bstr text;
    uint32_t warning = 0;
    // Without a factory, or when the engine has no text, `OwnTextOf` answers and the warning stays
    // 0.
    if (factory_ && Succeeded(factory_->CreateErrorLookup(lookup.Put())))
        std::ignore = lookup->GetErrorMessage(status, text.Put(), &warning);
    SetOptional(isWarning, warning);
    return String(text ? text.View() : OwnTextOf(status));
}

} // namespace NHost
