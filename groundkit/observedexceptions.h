// EObservedException: a failure the user should pass on to the developers.
// It carries an identifier ("OEGeneral_FileOpenError"), the unit and method
// where it arose and the data as arguments; its message is the complete
// notification text, so a host that only shows messages shows everything.
#pragma once

#include "groundkit/observedexceptions_notification.h"
#include "platform/exceptions.h"

#include <string>
#include <vector>

class EObservedException : public platform::Exception {
public:
    // Keeps copies of the arguments. Every text an argument points to is
    // copied into the exception, since the raiser's buffers are gone once the
    // exception has left its frame; a string argument is kept as a
    // NUL-terminated string (vtPChar) over the copy.
    EObservedException(std::string id, std::string unitName, std::string methodName, const TVarRecs& args = {});
    EObservedException(const EObservedException& other);
    EObservedException(EObservedException&& other) noexcept;
    EObservedException& operator=(const EObservedException& other);
    EObservedException& operator=(EObservedException&& other) noexcept;
    ~EObservedException() override = default;

    const std::string& ID() const { return id_; }
    const std::string& UnitName() const { return unitName_; }
    const std::string& MethodName() const { return methodName_; }
    const TVarRecs& Args() const { return args_; }

    // Shows the notification for this exception (DoNotifyExceptionObserver).
    void NotifyExceptionObserver() const;

private:
    // Owned copy of a text that args_[arg] points to (VText or VClassName).
    struct OwnedText {
        size_t arg;
        bool className;
        std::string bytes;
    };
    void Repoint();

    std::string id_;
    std::string unitName_;
    std::string methodName_;
    TVarRecs args_;
    std::vector<OwnedText> owned_;
};

// Shows the notification for the given values; raises nothing.
void NotifyExceptionObserver(const std::string& id, const std::string& unitName, const std::string& methodName,
                             const TVarRecs& args) noexcept;
