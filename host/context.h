// What one run of a command works with: its options, the loaded engine, its password and its failures.
#pragma once

#include "console.h"
#include "failure.h"
#include "options.h"
#include "platform/library.h"
#include "tarvolo/tarvolo.h"

namespace NHost {

/// What a status that says little most likely means, where it is checked. It follows the engine's text.
struct Hint {
    HRESULT status = S_OK;
    StringView text;
};

inline constexpr Hint kVolumeSizeHint{E_INVALIDARG,
                                      u"A file system comes only in some sizes: FAT32 of 64 MiB to "
                                      u"32 GiB, NTFS of 512 MiB, 1, 2, 4, 8, 16 or 32 GiB."};

/// It must outlive every object of the engine.
class Context {
public:
    explicit Context(Options parsed);

    /// Loads the engine from the folder "lib" beside the program's own.
    void LoadEngine();

    const Options options;
    Progress progress;

    NDVModule::IFormatFactory& Factory() const { return *factory_; }

    /// Throws a failure of the engine, or rather the failure of a callback that caused it.
    void Check(HRESULT status, const Hint& hint = {});

    /// Runs the body of a callback, on any thread. A `Failure` cannot cross the engine: it is kept for
    /// `Check`.
    template <class Body>
    HRESULT InCallback(Body&& body) noexcept
    {
        return Guarded([&] {
            try {
                return body();
            } catch (Failure& failure) {
                return Keep(std::move(failure));
            }
        });
    }

    /// Answers the engine's request for the password. The user is asked once at most.
    HRESULT GivePassword(BSTR* password) noexcept;
    bool HasPassword() const { return static_cast<bool>(password_); }

    /// Tells the user, and makes the command end as failed even if it goes on.
    void Report(const Failure& failure);
    bool HasFailed() const { return failed_; }

    /// Empty for a status that has no text.
    String TextOf(HRESULT status, uint32_t* isWarning = nullptr) const;

    /// From then on, a failure with that status is one of the file at `path`, rather than of the subject: a
    /// volume that is not found, or a file that an image names and may not use.
    void NoteFileAtFault(String path, HRESULT status) { fileAtFault_ = {std::move(path), status}; }

private:
    HRESULT Keep(Failure failure);

    NPlatform::Library engine_;
    ComPtr<NDVModule::IFormatFactory> factory_;
    Bstr password_;
    std::mutex causeLock_;
    std::optional<Failure> cause_;
    std::optional<std::pair<String, HRESULT>> fileAtFault_;
    bool failed_ = false;
};

} // namespace NHost
