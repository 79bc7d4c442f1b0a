/*
 * Builds an exception that can outlive the frame raising it, by holding its own copies of the
 * narrow texts and class names its arguments point to. args_ holds the records and owned_ the
 * bytes; Repoint joins the two and has to run once both are in place. The constructor composes the
 * message, and the observer functions compose the text anew for a message box.
 */
#include "groundkit/observedexceptions.h"

EObservedException::EObservedException(std::string id, std::string unitName, std::string methodName,
                                       const TVarRecs& args)
    : platform::Exception({}), id_(std::move(id)), unitName_(std::move(unitName)),
      methodName_(std::move(methodName)), args_(args)
{
    for (size_t i = 0; i < args_.size(); ++i) {
        TVarRec& a = args_[i];
        if (a.VType == TVarRec::vtAnsiString) a.VType = TVarRec::vtPChar;
        const bool text = a.VType == TVarRec::vtString || a.VType == TVarRec::vtPChar;
        // a already reads vtPChar here, so the caller's record has to tell whether it was a
        // string: a string with a null pointer becomes empty text, while a null vtPChar stays
        // null.
        if (text && !a.VText && args[i].VType == TVarRec::vtAnsiString) a.VText = "";
        if (text && a.VText) owned_.push_back({i, false, a.VText});
        if ((a.VType == TVarRec::vtObject || a.VType == TVarRec::vtClass) && a.VClassName)
            owned_.push_back({i, true, a.VClassName});
    }
    // Waits for the end of the loop: a growing owned_ moves its strings, and short ones may keep
    // their bytes inside the string object, so pointers taken earlier could dangle.
    Repoint();
    SetMessage(DefaultNotificationMessage(id_, unitName_, methodName_, args_));
}

EObservedException::EObservedException(const EObservedException& other)
    : platform::Exception(other), id_(other.id_), unitName_(other.unitName_), methodName_(other.methodName_),
      args_(other.args_), owned_(other.owned_)
{
    // Until this call the copied records still point into other's strings, which may be destroyed
    // first.
    Repoint();
}

EObservedException::EObservedException(EObservedException&& other) noexcept
    : platform::Exception(std::move(other)), id_(std::move(other.id_)), unitName_(std::move(other.unitName_)),
      methodName_(std::move(other.methodName_)), args_(std::move(other.args_)), owned_(std::move(other.owned_))
{
    Repoint();
}

EObservedException& EObservedException::operator=(const EObservedException& other)
{
    // The copy is complete before this object changes, so a failed allocation leaves it as it was.
    if (this != &other) *this = EObservedException(other);
    return *this;
}

EObservedException& EObservedException::operator=(EObservedException&& other) noexcept
{
    platform::Exception::operator=(std::move(other));
    id_ = std::move(other.id_);
    unitName_ = std::move(other.unitName_);
    methodName_ = std::move(other.methodName_);
    args_ = std::move(other.args_);
    owned_ = std::move(other.owned_);
    Repoint();
    return *this;
}

void EObservedException::Repoint()
{
    for (const OwnedText& o : owned_) (o.className ? args_[o.arg].VClassName : args_[o.arg].VText) = o.bytes.c_str();
}

void EObservedException::NotifyExceptionObserver() const
{
    DoNotifyExceptionObserver(id_, unitName_, methodName_, args_);
}

void NotifyExceptionObserver(const std::string& id, const std::string& unitName, const std::string& methodName,
                             const TVarRecs& args) noexcept
{
    try {
        // An exception leaving a noexcept function would end the program, so a failure to build or
        // show the text is dropped.
        DoNotifyExceptionObserver(id, unitName, methodName, args);
    } catch (...) {
    }
}
